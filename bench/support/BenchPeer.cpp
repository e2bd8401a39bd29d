/*
 * Puts the peer libraries on the same footing as the program's own code: equal thread counts, the
 * same page advice on picture memory, and output buffers that are reused. The thread count is
 * settled once for the whole process; the two guard classes then change one global OpenCV setting
 * each and put the former value back when they end. Built without OpenCV, the guards do nothing.
 */
#include "bench/support/BenchPeer.h"

#include "foundation/system/ZProcessor.h"
#include "platform/PlatformMemory.h"

#if __has_include(<opencv2/core.hpp>)
#include <opencv2/core.hpp>
#define ORVENNA_BENCH_OPENCV 1
#endif
#ifdef ORVENNA_HAVE_VIPS
#include <vips/vips.h>
#endif

#include <algorithm>

namespace bench {

int same_threads()
{
    // The initialiser runs on the first call only, so a later call returns the stored count and
    // leaves a PeerThreads limit in force untouched.
    static const int n = [] {
        const int workers = inq_worker_count();
#ifdef ORVENNA_BENCH_OPENCV
        cv::setNumThreads(workers);
#endif
#ifdef ORVENNA_HAVE_VIPS
        vips_concurrency_set(workers);
#endif
        return workers;
    }();
    return n;
}

PeerThreads::PeerThreads(int n)
{
#ifdef ORVENNA_BENCH_OPENCV
    previous = cv::getNumThreads();
    cv::setNumThreads(n);
#else
    (void)n;
#endif
}

PeerThreads::~PeerThreads()
{
#ifdef ORVENNA_BENCH_OPENCV
    cv::setNumThreads(previous);
#endif
}

#ifdef ORVENNA_BENCH_OPENCV
void peer_bands(int height, const std::function<void(int y0, int y1)>& band_job)
{
    // At least one band, even for height 0, and otherwise no more bands than rows. The cuts are
    // computed in 64 bits: 10 rows on 4 threads give 0-2, 2-5, 5-7 and 7-10, so bands meet without
    // gaps.
    const int bands = std::max(1, std::min(cv::getNumThreads(), height));
    cv::parallel_for_(
        cv::Range(0, bands),
        [&](const cv::Range& r) {
            for (int b = r.start; b < r.end; ++b)
                band_job(int(int64_t(height) * b / bands), int(int64_t(height) * (b + 1) / bands));
        },
        bands);
}
#endif

std::unique_ptr<uint8_t[]> new_picture_block(size_t bytes)
{
    std::unique_ptr<uint8_t[]> block(new uint8_t[bytes]);
    platform::advise_large_block(block.get(), bytes);
    return block;
}

#ifdef ORVENNA_BENCH_OPENCV
namespace {

// OpenCV's own allocator, with the advice given to each new block.
class AdvisedAllocator : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override
    {
        cv::UMatData* u = cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
        // With data given, the pixels belong to the caller, so only blocks allocated here get the
        // advice.
        if (u && !data)
            platform::advise_large_block(u->data, u->size);
        return u;
    }
    bool allocate(cv::UMatData* u, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        return cv::Mat::getStdAllocator()->allocate(u, flags, usage);
    }
    void deallocate(cv::UMatData* u) const override { cv::Mat::getStdAllocator()->deallocate(u); }
};

} // namespace

PeerPageAdvice::PeerPageAdvice()
{
    // Static, as matrices allocated under the guard may outlive it.
    static AdvisedAllocator advised;
    previous = cv::Mat::getDefaultAllocator();
    cv::Mat::setDefaultAllocator(&advised);
}

PeerPageAdvice::~PeerPageAdvice()
{
    cv::Mat::setDefaultAllocator(const_cast<cv::MatAllocator*>(static_cast<const cv::MatAllocator*>(previous)));
}
#else
PeerPageAdvice::PeerPageAdvice() = default;
PeerPageAdvice::~PeerPageAdvice() = default;
#endif

#ifdef ORVENNA_HAVE_VIPS
bool vips_write_into(VipsImage* image, std::vector<uint8_t>& buffer)
{
    const size_t bytes = VIPS_IMAGE_SIZEOF_IMAGE(image);
    if (buffer.size() != bytes)
        buffer.assign(bytes, 0);
    // A view of the buffer as an image; libvips writes an image once, so a
    // new view every call (no pixels are allocated for it).
    VipsImage* view = vips_image_new_from_memory(buffer.data(), bytes, image->Xsize, image->Ysize, image->Bands,
                                                 image->BandFmt);
    if (!view)
        return false;
    const bool ok = vips_image_write(image, view) == 0;
    // Dropping the view leaves the pixels in place, since the buffer still owns them.
    g_object_unref(view);
    return ok;
}
#endif

} // namespace bench
