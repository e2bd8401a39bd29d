// VArray: its binary record (double, float and stream forms), array files
// and diagnostic printing.
#include "vision/core/array/VArray.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VByteOrder.h"
#include "vision/core/files/VFile.h"
#include "vision/core/text/VFileNames.h"
#include "vision/core/text/VString.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"

#include <QByteArray>
#include <QImageWriter>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace TavikVisionLib {

namespace {

constexpr int record_dims = 5;
// The arrays' own limit: 2^29 doubles.
constexpr int64_t max_elements = int64_t(1) << 29;
// Elements are converted in runs of this many, so no conversion buffer
// grows with the array.
constexpr int64_t chunk = 16 * 1024;

const char* const wrong_dims_text = "VArray::Read - maximum number of dimensions does not agree\n";

// The element count of sizes read from outside: none negative, the product
// formed in 64 bits and below the limit, and the data within the bytes left.
// -1 when refused (reported).
int64_t checked_record_count(const int (&sizes)[record_dims], int64_t element_size, int64_t bytes_left)
{
    int64_t n = 1;
    for (int s : sizes) {
        if (s < 0) {
            n = -1;
            break;
        }
        n *= s;
        if (n >= max_elements)
            break;
    }
    if (n < 0 || n >= max_elements || n * element_size > bytes_left) {
        VError("VArray::read -- the sizes in the file are negative, too large or exceed the data\n");
        return -1;
    }
    // A zero among the other sizes would give an array of rows and columns
    // without a buffer behind them, which the first element access reads.
    if (n == 0 && sizes[0] > 0 && sizes[1] > 0) {
        VError("VArray::read -- the sizes in the file give rows and columns but no elements\n");
        return -1;
    }
    return n;
}

}  // namespace

bool VArray::write(VFile& file) const
{
    int header[1 + record_dims] = {record_dims, sizes[0], sizes[1], sizes[2], sizes[3], sizes[4]};
    v_to_little_endian(header, header, 1 + record_dims, 4);
    if (!file.write(header, 4, 1) || !file.write(header + 1, 4, record_dims))
        return false;
    if (count == 0)
        return true;
    if (v_host_is_little_endian)
        return file.write(data, sizeof(double), unsigned(count));
    std::unique_ptr<double[]> run(new double[size_t(std::min<int64_t>(count, chunk))]);
    for (int64_t i = 0; i < count; i += chunk) {
        int64_t n = std::min<int64_t>(chunk, count - i);
        v_to_little_endian(run.get(), data + i, n, 8);
        if (!file.write(run.get(), sizeof(double), unsigned(n)))
            return false;
    }
    return true;
}

bool VArray::write_float(VFile& file) const
{
    int header[1 + record_dims] = {record_dims, sizes[0], sizes[1], sizes[2], sizes[3], sizes[4]};
    v_to_little_endian(header, header, 1 + record_dims, 4);
    if (!file.write(header, 4, 1) || !file.write(header + 1, 4, record_dims))
        return false;
    if (count == 0)
        return true;
    std::unique_ptr<float[]> run(new float[size_t(std::min<int64_t>(count, chunk))]);
    for (int64_t i = 0; i < count; i += chunk) {
        int64_t n = std::min<int64_t>(chunk, count - i);
        for (int64_t k = 0; k < n; ++k)
            run[size_t(k)] = float(data[i + k]);
        v_to_little_endian(run.get(), run.get(), n, 4);
        if (!file.write(run.get(), sizeof(float), unsigned(n)))
            return false;
    }
    return true;
}

namespace {

// Reads the record into a new array; the target takes it only when whole.
bool read_record(VFile& file, bool floats, double*& data_out, int (&sizes_out)[record_dims],
                 int64_t& count_out)
{
    int dims = 0;
    if (!file.read(dims))
        return false;
    if (dims != record_dims) {
        VError(wrong_dims_text);
        return false;
    }
    int sizes[record_dims];
    if (!file.read(sizes, 4, record_dims))
        return false;
    v_from_little_endian(sizes, sizes, record_dims, 4);
    const int64_t element_size = floats ? 4 : 8;
    int64_t n = checked_record_count(sizes, element_size, file.inq_bytes_left());
    if (n < 0)
        return false;
    std::unique_ptr<double[]> values(n > 0 ? new double[size_t(n)] : nullptr);
    if (!floats) {
        if (n > 0 && !file.read(values.get(), 8, unsigned(n)))
            return false;
        v_from_little_endian(values.get(), values.get(), n, 8);
    } else if (n > 0) {
        std::unique_ptr<float[]> run(new float[size_t(std::min<int64_t>(n, chunk))]);
        for (int64_t i = 0; i < n; i += chunk) {
            int64_t k = std::min<int64_t>(chunk, n - i);
            if (!file.read(run.get(), 4, unsigned(k)))
                return false;
            v_from_little_endian(run.get(), run.get(), k, 4);
            for (int64_t j = 0; j < k; ++j)
                values[size_t(i + j)] = double(run[size_t(j)]);
        }
    }
    data_out = values.release();
    std::copy(sizes, sizes + record_dims, sizes_out);
    count_out = n;
    return true;
}

}  // namespace

bool VArray::read(VFile& file)
{
    double* values = nullptr;
    int new_sizes[record_dims];
    int64_t n = 0;
    if (!read_record(file, false, values, new_sizes, n))
        return false;
    delete[] data;
    data = values;
    std::copy(new_sizes, new_sizes + record_dims, sizes);
    count = int(n);
    return true;
}

bool VArray::read_float(VFile& file)
{
    double* values = nullptr;
    int new_sizes[record_dims];
    int64_t n = 0;
    if (!read_record(file, true, values, new_sizes, n))
        return false;
    delete[] data;
    data = values;
    std::copy(new_sizes, new_sizes + record_dims, sizes);
    count = int(n);
    return true;
}

void VArray::write(ZWStream& stream) const
{
    stream.write_int32(record_dims);
    for (int s : sizes)
        stream.write_uint32(uint32_t(s));
    for (int i = 0; i < count; ++i)
        stream.write_float(float(data[i]));
}

bool VArray::read(ZRStream& stream)
{
    int32_t dims = 0;
    if (!stream.read_int32(dims))
        return false;
    if (dims != record_dims) {
        VError(wrong_dims_text);
        return false;
    }
    int new_sizes[record_dims];
    for (int& s : new_sizes) {
        uint32_t u = 0;
        if (!stream.read_uint32(u))
            return false;
        s = u > uint32_t(INT32_MAX) ? -1 : int(u);
    }
    // A stream does not say how much it holds: the elements are kept in a
    // buffer that grows only with the values that actually arrive.
    int64_t n = checked_record_count(new_sizes, 4, INT64_MAX);
    if (n < 0)
        return false;
    std::vector<double> values;
    values.reserve(size_t(std::min<int64_t>(n, chunk)));
    for (int64_t i = 0; i < n; ++i) {
        uint32_t bits = 0;
        if (!stream.read_uint32(bits))
            return false;
        float f;
        std::memcpy(&f, &bits, 4);
        values.push_back(double(f));
    }
    VArray result;
    if (n > 0) {
        result.data = new double[size_t(n)];
        std::copy(values.begin(), values.end(), result.data);
    }
    std::copy(new_sizes, new_sizes + record_dims, result.sizes);
    result.count = int(n);
    *this = std::move(result);
    return true;
}

bool VArray::save(const VString& file_name, bool overwrite) const
{
    if (!overwrite && VFileExists(file_name)) {
        VError("VArray::save - file exists and not allowed to overwrite\n");
        return false;
    }
    VFile file(file_name, 1);
    if (!file.inq_is_open()) {
        VError("VArray:: save -- could not open file\n");
        return false;
    }
    // A record cut short must not replace the previous file.
    if (!write(file)) {
        file.discard();
        return false;
    }
    return file.close();
}

bool VArray::load(const VString& file_name)
{
    clear();
    VFile file(file_name, 0);
    if (!file.inq_is_open()) {
        VError("VArray::load - could not open file\n");
        return false;
    }
    return read(file);
}

void VArray::print() const
{
    VPrint("Array Size: %d %d %d\n", sizes[0], sizes[1], sizes[2]);
    for (int l = 0; l < sizes[2]; ++l) {
        VPrint("Layer %d \n", l);
        for (int r = 0; r < sizes[1]; ++r) {
            const double* row = data + (r + int64_t(l) * sizes[1]) * sizes[0];
            for (int c = 0; c < sizes[0]; ++c)
                std::printf("%3.3f ", row[c]);
            std::printf("\n");
        }
    }
    std::fflush(stdout);
}

void VArray::print(const VString& title) const
{
    // The title is printed as it stands: a '%' in it must not be read as a
    // conversion.
    VPrint(title + VString("\n"));
    print();
}

void VArray::print_image_formats()
{
    for (const QByteArray& format : QImageWriter::supportedImageFormats())
        std::printf("%s\n", format.constData());
    std::fflush(stdout);
}

}  // namespace TavikVisionLib
