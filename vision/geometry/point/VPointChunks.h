#pragma once
// Long point lists scanned in chunks by an OpenMP team, for the point-list
// searches and bounding rectangles of this folder and rect/. Not for use
// elsewhere.
//
// Chunks are claimed one at a time (dynamic schedule), so a thread that the
// busy machine holds back delays one chunk rather than a fixed share of the
// list; short lists and calls from inside another parallel loop stay on the
// calling thread, where starting a team costs more than it saves.
#include <cstdint>

namespace TavikVisionLib::point_chunks {

// Chunks are at least this many points: below it the hand-over costs more
// than the scan.
constexpr int64_t grain = int64_t(1) << 15;
// At most this many chunks.
constexpr int max_chunks = 16;

// How many chunks a list of n points is cut into; 1 means the calling
// thread scans it alone.
int inq_chunk_count(int64_t n);

// Points [begin, end) of chunk i of n over count points.
inline int64_t chunk_start(int64_t count, int i, int n)
{
    return count * i / n;
}

// Runs job(context, i) for i in 0 .. n - 1 and returns when all are done; the
// first exception a job throws is rethrown afterwards.
void run(int n, void (*job)(void* context, int index), void* context);

} // namespace TavikVisionLib::point_chunks
