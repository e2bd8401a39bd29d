#pragma once
// Long point lists scanned in chunks on the program's long-lived band
// runners, for the point-list searches and bounding rectangles of this
// folder and rect/. Not for use elsewhere.
//
// Why not an OpenMP loop: the team's closing barrier waits for every thread,
// so on a machine whose cores are busy with other work one thread that is not
// scheduled holds up the call, and the parallel search ends up slower than a
// plain loop. The runners let the calling thread claim chunks too, and a
// helper that wakes late finds nothing left; short lists, calls from inside
// another parallel loop and calls while the runners serve another thread stay
// on the calling thread.
#include <cstdint>

namespace TavikVisionLib::point_chunks {

// Chunks are at least this many points: below it the hand-over costs more
// than the scan.
constexpr int64_t grain = int64_t(1) << 15;
// At most this many chunks (the runners' job limit).
constexpr int max_chunks = 16;

// How many chunks a list of n points is cut into; 1 means the calling
// thread scans it alone.
int inq_chunk_count(int64_t n);

// Points [begin, end) of chunk i of n over count points.
inline int64_t chunk_start(int64_t count, int i, int n)
{
    return count * i / n;
}

// Runs job(context, i) for i in 0 .. n - 1 and returns when all are done: on
// the runners when they are free, else on the calling thread.
void run(int n, void (*job)(void* context, int index), void* context);

} // namespace TavikVisionLib::point_chunks
