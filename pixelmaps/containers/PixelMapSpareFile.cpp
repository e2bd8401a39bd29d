// PixelMapSpareFile: one page file kept for the next, behind a mutex.
#include "pixelmaps/containers/PixelMapSpareFile.h"

#include "foundation/files/ZTempFile.h"

#include <cstdlib>
#include <mutex>

namespace {

struct spare {
    std::mutex mutex;
    std::unique_ptr<ZTempFile> file;
    // Set once the process has begun to end: files are removed from then on.
    bool closed = false;
};

spare& inq_spare()
{
    // Never destroyed: containers that static objects own still give their
    // files back while the process ends.
    static spare* s = [] {
        auto* made = new spare;
        std::atexit([] {
            std::unique_ptr<ZTempFile> last;
            {
                std::lock_guard<std::mutex> hold(inq_spare().mutex);
                inq_spare().closed = true;
                last = std::move(inq_spare().file);
            }
        });
        return made;
    }();
    return *s;
}

} // namespace

std::unique_ptr<ZTempFile> PixelMapSpareFile::take()
{
    spare& s = inq_spare();
    std::lock_guard<std::mutex> hold(s.mutex);
    return std::move(s.file);
}

void PixelMapSpareFile::give(std::unique_ptr<ZTempFile> file, int64_t bytes)
{
    if (!file)
        return;
    file->set_delete_on_destroy(true);
    if (bytes < min_bytes)
        return;
    spare& s = inq_spare();
    std::unique_ptr<ZTempFile> before;
    std::lock_guard<std::mutex> hold(s.mutex);
    if (s.closed)
        return;
    before = std::move(s.file);
    s.file = std::move(file);
}
