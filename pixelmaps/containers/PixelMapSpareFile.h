// PixelMapSpareFile: the one large page file kept after its container went,
// for the next page file to be written over. On the system's file cache, writing over the
// pages of a file costs a fraction of filling a new file of that size, and
// keeping the file saves removing it: opening photo after photo then pays
// neither. Only files of at least min_bytes are kept; the spare is removed
// when another takes its place and when the process ends.
#pragma once

#include <cstdint>
#include <memory>

class ZTempFile;

class PixelMapSpareFile {
public:
    static constexpr int64_t min_bytes = int64_t(16) << 20;

    // The spare, now the caller's (removed when it goes), or null. Its size
    // is whatever it last held: the caller sets the size it needs.
    static std::unique_ptr<ZTempFile> take();
    // Keeps a page file that is no longer wanted, of the given size in
    // bytes, as the spare when it is large enough (the spare before is
    // removed); removes it otherwise. Null does nothing.
    static void give(std::unique_ptr<ZTempFile> file, int64_t bytes);
};
