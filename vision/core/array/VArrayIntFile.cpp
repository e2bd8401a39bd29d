// VArrayInt: its binary record and console printing.
#include "vision/core/array/VArrayInt.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VByteOrder.h"
#include "vision/core/files/VFile.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace TavikVisionLib {

namespace {

// Saves an integer array as a little-endian record, loads it back and prints it layer by layer. A
// record is the dimension count, then columns, rows and layers, then the elements as 4-byte
// integers in storage order. Writing and reading must keep this layout in step, as reading refuses
// a dimension count or sizes that do not fit.
constexpr int record_dims = 3;
constexpr int64_t max_elements = int64_t(1) << 30;
// Elements per run on a big-endian host, which keeps the conversion buffer to 64 KB: 40000
// elements go out as 16384, 16384 and 7232.
constexpr int64_t chunk = 16 * 1024;

}  // namespace

bool VArrayInt::write(VFile& file) const
{
    int header[1 + record_dims] = {record_dims, cols, rows, layers};
    v_to_little_endian(header, header, 1 + record_dims, 4);
    if (!file.write(header, 4, 1) || !file.write(header + 1, 4, record_dims))
        return false;
    if (count == 0)
        return true;
    if (v_host_is_little_endian)
        return file.write(data, sizeof(int), unsigned(count));
    std::vector<int> run(size_t(std::min<int64_t>(count, chunk)));
    for (int64_t i = 0; i < count; i += chunk) {
        int64_t n = std::min<int64_t>(chunk, count - i);
        v_to_little_endian(run.data(), data + i, n, 4);
        if (!file.write(run.data(), sizeof(int), unsigned(n)))
            return false;
    }
    return true;
}

// Fills a local array and moves it in as the last step, so a failed read leaves this array as it
// was.
bool VArrayInt::read(VFile& file)
{
    int dims = 0;
    if (!file.read(dims))
        return false;
    if (dims != record_dims) {
        VError("VArray::Read - maximum number of dimensions does not agree\n");
        return false;
    }
    int sizes[record_dims];
    if (!file.read(sizes, 4, record_dims))
        return false;
    v_from_little_endian(sizes, sizes, record_dims, 4);
    // Sizes from a file are outside input: the count is formed in 64 bits and
    // must fit both the limit and the bytes left before anything is allocated.
    int64_t n = 1;
    for (int s : sizes) {
        // With n below 2^30 and s below 2^31 the product cannot overflow. A negative size ends the
        // loop as -1, so two negatives cannot multiply into a plausible count.
        n = s < 0 ? -1 : n * s;
        if (n < 0 || n >= max_elements)
            break;
    }
    if (n < 0 || n >= max_elements || n * 4 > file.inq_bytes_left()) {
        VError("VArrayInt::read -- the sizes in the file are negative, too large or exceed the data\n");
        return false;
    }
    // No layers under rows and columns would give an array without a buffer
    // behind its positions.
    if (n == 0 && sizes[0] > 0 && sizes[1] > 0) {
        VError("VArrayInt::read -- the sizes in the file give rows and columns but no elements\n");
        return false;
    }
    VArrayInt result;
    // The record has columns first, allocate takes rows first: sizes 4, 3, 1 make 3 rows of 4
    // columns.
    result.allocate(sizes[1], sizes[0], sizes[2]);
    if (n > 0) {
        if (!file.read(result.data, 4, unsigned(n)))
            return false;
        v_from_little_endian(result.data, result.data, n, 4);
    }
    *this = std::move(result);
    return true;
}

void VArrayInt::print() const
{
    VPrint("Array Size: %d %d %d\n", cols, rows, layers);
    for (int l = 0; l < layers; ++l) {
        VPrint("Layer %d \n", l);
        for (int r = 0; r < rows; ++r) {
            const int* row = data + inq_index(r, 0, l);
            for (int c = 0; c < cols; ++c)
                std::printf("%d ", row[c]);
            std::printf("\n");
        }
    }
    std::fflush(stdout);
}

}  // namespace TavikVisionLib
