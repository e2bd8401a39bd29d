// PixelMapPageWriter: writes the page file of a PixelMapContainer row by row
// and hands over a container that starts out paged out on it, so that a
// picture made a few rows at a time (a photo being decoded) never has to be
// in memory as a whole. Rows may come in any order, each row once; the file
// is the container's page file format (PixelMapContainer.h), made in the
// temporary folder the way the container makes its own, and removed when the
// writer goes without having handed it over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class PixelMapContainer;
class ZTempFile;

class PixelMapPageWriter {
public:
    // Creates the file and writes its header; is_ok tells whether that
    // worked (a failure leaves no file behind).
    PixelMapPageWriter(int width, int height, int pixel_type);
    ~PixelMapPageWriter();
    PixelMapPageWriter(const PixelMapPageWriter&) = delete;
    PixelMapPageWriter& operator=(const PixelMapPageWriter&) = delete;

    // No write has failed so far.
    bool is_ok() const { return fd >= 0; }
    // Writes row y (0 .. height - 1) from width x bytes per pixel bytes at
    // pixels. False for a row out of range or written before, and when the
    // bytes do not all reach the file (the writer is then failed).
    bool write_row(int y, const void* pixels);
    // Writes rows y .. y + n - 1 from n rows stride bytes apart starting at
    // first (in one write when they lie back to back). False as write_row
    // when any of them cannot be written.
    bool write_rows(int y, int n, const uint8_t* first, std::ptrdiff_t stride);
    // Once every row is written and the file closed cleanly: a new container
    // paged out on the file, owned by the caller. Null otherwise (the file is
    // then removed with the writer).
    PixelMapContainer* finish();

private:
    void fail();

    int width;
    int height;
    int pixel_type;
    int64_t row_bytes;
    int fd = -1;
    int rows_left = 0;
    std::vector<bool> written;
    std::unique_ptr<ZTempFile> file;
};
