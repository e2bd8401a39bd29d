#pragma once
// Fair measurement of both sides of a benchmark: every step, ours and the
// peer's, runs once untimed before its timed loop (warming caches, thread
// pools and lazy set-ups, and touching every output it writes), and every
// iteration then reuses those outputs, so neither side times page faults of
// memory it never touched. Both sides run on the same number of threads.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#ifdef ORVENNA_HAVE_VIPS
typedef struct _VipsImage VipsImage;
#endif

namespace bench {

// The worker count of the program's pools; OpenCV's and libvips' pools are
// set to the same count on the first call, which the benchmark programs'
// main makes before any benchmark runs (a benchmark may then set a peer to
// one thread where ours runs on one too).
int same_threads();

// OpenCV's pool at n threads while the object lives, then back to the count
// it had: for peers measured on one thread beside our serial kernels.
class PeerThreads {
public:
    explicit PeerThreads(int n);
    ~PeerThreads();
    PeerThreads(const PeerThreads&) = delete;
    PeerThreads& operator=(const PeerThreads&) = delete;

private:
    int previous = 0;
};

// Rows 0 .. height cut into one band per thread of OpenCV's pool and run
// there through cv::parallel_for_: for peers whose OpenCV call runs on one
// thread (cv::transform, cv::addWeighted) beside ours on every worker.
// band_job gets each band's first and end row.
void peer_bands(int height, const std::function<void(int y0, int y1)>& band_job);

// Runs step once untimed, then as the timed loop. Outputs that step writes
// must live outside it, so that every iteration reuses them.
template <class Step>
void run_timed(benchmark::State& state, Step&& step)
{
    step();
    for (auto _ : state) {
        step();
        benchmark::ClobberMemory();
    }
}

// A block for a picture the timed step allocates anew every iteration, as
// ours are: the same allocator and the same huge-page advice as the
// program's pixel maps, so both sides pay the same first touch.
std::unique_ptr<uint8_t[]> new_picture_block(size_t bytes);

// While the object lives, OpenCV's new matrices get the program's page
// advice for pictures (same malloc underneath): for peers that allocate
// their outputs every iteration beside ours allocating maps.
class PeerPageAdvice {
public:
    PeerPageAdvice();
    ~PeerPageAdvice();
    PeerPageAdvice(const PeerPageAdvice&) = delete;
    PeerPageAdvice& operator=(const PeerPageAdvice&) = delete;

private:
    const void* previous = nullptr;
};

#ifdef ORVENNA_HAVE_VIPS
// Computes image into buffer (sized and touched here on the first call,
// then reused) on libvips' own threads, as ours write into a reused map.
// False with vips_error_buffer() set on failure.
bool vips_write_into(VipsImage* image, std::vector<uint8_t>& buffer);
#endif

} // namespace bench
