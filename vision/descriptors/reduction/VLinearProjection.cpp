// VLinearProjection: projection onto a basis and back, and the stored form.
#include "vision/descriptors/reduction/VLinearProjection.h"

#include "foundation/system/ZProcessor.h"
#include "vision/framework/components/VSideFile.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/text/VString.h"

#include <omp.h>

#include <algorithm>
#include <vector>

namespace TavikVisionLib {

namespace {

// Columns per block: the centred block (d x block) stays in the second-level
// cache while every direction runs over it.
constexpr int block_columns = 256;

// Maps columns to coordinates along a basis and back, and stores the mean and basis with both
// dimension counts. project centres the data block by block and accumulates the products, using
// threads only when n * d * k reaches a million and no parallel region is already running;
// reconstruct reverses the mapping, and the error measure chains the two. write and read share one
// field order, and the parameter methods wrap them with a side file named in the XML node.
bool worth_threads(int64_t n, int64_t d, int64_t k) { return n * d * k >= 1000000 && !omp_in_parallel(); }

}  // namespace

// Computes basis^T (x - mean) for each column. A mismatch in size, or an untrained model, is
// reported under the caller's name in method and gives an empty array.
VArray VLinearProjection::project(const VArray& data, const char* method) const
{
    const int d = mean.inq_no_rows();
    const int k = basis.inq_no_cols();
    if (inq_is_empty() || basis.inq_no_rows() != d || data.inq_no_rows() != d || !data.inq_is_matrix()) {
        VError("%s -- the data do not match the trained model\n", method);
        return VArray();
    }
    const int n = data.inq_no_cols();
    VArray out(k, n);
    const double* x = data.inq_data_ptr();
    const double* m = mean.inq_data_ptr();
    const double* b = basis.inq_data_ptr();
    double* y = out.inq_data_ptr();
    // Rounds up so that a partial last block is covered: n = 600 gives 3 blocks of 256, 256 and 88
    // columns.
    const int blocks = (n + block_columns - 1) / block_columns;
    // Every block writes only its own columns, summing in the same order
    // whatever the thread count.
#pragma omp parallel num_threads(inq_worker_count()) if (worth_threads(n, d, k))
    {
        // Declared inside the parallel region so that each thread has its own scratch block; a
        // shared one would be overwritten by other threads.
        std::vector<double> centred(size_t(d) * block_columns);
#pragma omp for schedule(static)
        for (int t = 0; t < blocks; ++t) {
            const int c0 = t * block_columns;
            const int w = std::min(block_columns, n - c0);
            for (int i = 0; i < d; ++i) {
                // Row i starts at i * n; the widening to 64 bits keeps that product from
                // overflowing int on large arrays.
                const double* xi = x + int64_t(i) * n + c0;
                double* ci = centred.data() + size_t(i) * block_columns;
                const double mi = m[i];
                for (int c = 0; c < w; ++c)
                    ci[c] = xi[c] - mi;
            }
            for (int j = 0; j < k; ++j) {
                double* yj = y + int64_t(j) * n + c0;
                // Adds one input row at a time, so the innermost loop walks contiguous memory in
                // both ci and yj. The sums build directly in out, which therefore has to start as
                // zeros.
                for (int i = 0; i < d; ++i) {
                    const double bij = b[int64_t(i) * k + j];
                    const double* ci = centred.data() + size_t(i) * block_columns;
                    for (int c = 0; c < w; ++c)
                        yj[c] += bij * ci[c];
                }
            }
        }
    }
    return out;
}

VArray VLinearProjection::reconstruct(const VArray& projection, const char* method) const
{
    if (inq_is_empty() || basis.inq_no_cols() != projection.inq_no_rows() || !projection.inq_is_matrix()) {
        VError("%s -- the projection does not match the trained model\n", method);
        return VArray();
    }
    return (basis * projection).inq_add_to_columns(mean);
}

// A refused projection comes back empty and is then refused by reconstruct too, so the count check
// turns it into 0. A result of 0 can thus mean either a perfect fit or a refusal. For data (1, 2)
// mapped back to (1.5, 2) the sum is 0.25.
double VLinearProjection::inq_reconstruction_error(const VArray& data, const char* method) const
{
    const VArray back = reconstruct(project(data, method), method);
    if (back.inq_count() != data.inq_count())
        return 0.0;
    double sum = 0.0;
    const double* a = back.inq_data_ptr();
    const double* x = data.inq_data_ptr();
    for (int i = 0; i < data.inq_count(); ++i)
        sum += (a[i] - x[i]) * (a[i] - x[i]);
    return sum;
}

bool VLinearProjection::write(VFile& file, int32_t input_dimensions, int32_t output_dimensions) const
{
    // This order is the stored format and must match read; the chain stops at the first write that
    // fails.
    return file.write(int(input_dimensions)) && file.write(int(output_dimensions)) && file.write(mean) &&
           file.write(basis);
}

bool VLinearProjection::read(VFile& file, int32_t& input_dimensions, int32_t& output_dimensions)
{
    // Everything is read into locals first, so a truncated file leaves the caller's dimensions and
    // the current model unchanged.
    int in = 0, out = 0;
    VArray m, b;
    if (!file.read(in) || !file.read(out) || !file.read(m) || !file.read(b))
        return false;
    input_dimensions = in;
    output_dimensions = out;
    mean = std::move(m);
    basis = std::move(b);
    return true;
}

VXmlNode VLinearProjection::write_params(VXmlDoc* destination, const char* element, const VString& file_name,
                                         const char* ending, int32_t input_dimensions,
                                         int32_t output_dimensions) const
{
    VXmlNode node(destination, VString(element));
    node.add_property("input_dimensions", int(input_dimensions));
    const VString side = VSideFilePath(file_name, VString(ending));
    VSideFileAddSource(node, "src", side);
    VFile file(side, 1);
    // Closing is part of the success test, because a write error may surface only then. After a
    // failure the output is discarded and reported, and the node is still returned.
    if (!file.inq_is_open() || !write(file, input_dimensions, output_dimensions) || !file.close()) {
        file.discard();
        VError(VString("VLinearProjection::write_params -- cannot write ") + side + VString("\n"));
    }
    return node;
}

bool VLinearProjection::read_params(const VXmlNode& node, int32_t& input_dimensions, int32_t& output_dimensions)
{
    if (!node.inq_has_prop("src")) {
        // Both reductions report this in the words of the first.
        VError("VDimRedPCA::write_params_to_xml - Cannot read binary filename");
        return false;
    }
    VString side;
    if (!VSideFileInqSource(node, "src", side))
        return false;
    VFile file(side, 0);
    if (!file.inq_is_open())
        return false;
    // The result is held so that the file is closed on success and failure alike.
    const bool ok = read(file, input_dimensions, output_dimensions);
    file.close();
    return ok;
}

}  // namespace TavikVisionLib
