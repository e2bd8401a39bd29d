/*
 * Holds a linear model of sky parameter vectors, a mean with a basis around it, and a library of
 * named skies stored one per column. Reading checks a stream and derives the projector from the
 * basis; writing puts out the same sequence of mean, basis, library and names. The model then
 * serves to blend library skies into a vector and to score how near a vector lies to the mean,
 * while estimation is handed to estimate_layers and its parameters are kept.
 */
#include "operations/sky/SkiesModel.h"

#include "foundation/errors/ZException.h"
#include "foundation/math/ZShortMatrixMN.h"
#include "foundation/math/ZShortVector.h"
#include "foundation/streams/ZPendingFile.h"
#include "foundation/streams/ZRFile.h"
#include "foundation/streams/ZWFile.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Reading and writing must use the same exponents: changing one alters how files already written
// are understood.
constexpr int mean_exponent = 5;
constexpr int basis_exponent = 5;
constexpr int library_exponent = 3;
// The limits of the stored vector and matrix forms.
constexpr int32_t max_vector_count = 9999999;
constexpr int64_t max_matrix_size = 100000000;

// Reads "int32 count, count int16" within the byte budget; the count must be
// the expected one.
void read_short_vector(ZRStream& stream, int64_t& budget, int expected, ZShortVector& out, const char* damaged,
                       const char* truncated)
{
    int32_t count = 0;
    if (!stream.read_int32(count))
        throw ZException(truncated);
    budget -= 4;
    if (count < 0 || count > max_vector_count || count != expected)
        throw ZException(damaged);
    // Tested before the resize, so a short stream cannot cause a large allocation. A vector of 30
    // values uses 4 + 60 bytes of the budget; a budget already below zero fails here even at count
    // 0.
    if (int64_t(count) * 2 > budget)
        throw ZException(truncated);
    out.resize(count);
    for (int i = 0; i < count; ++i)
        if (!stream.read_int16(out[i]))
            throw ZException(truncated);
    budget -= int64_t(count) * 2;
}

// Reads "int32 rows, int32 columns, rows x columns int16" within the byte
// budget; the row count must be the expected one.
void read_short_matrix(ZRStream& stream, int64_t& budget, int expected_rows, ZShortMatrixMN& out,
                       const char* damaged, const char* truncated)
{
    int32_t rows = 0, columns = 0;
    if (!stream.read_int32(rows) || !stream.read_int32(columns))
        throw ZException(truncated);
    budget -= 8;
    // Each factor is below 10^8, so the 64-bit product cannot overflow. With 30 rows at most
    // 3333333 columns pass; zero columns are accepted.
    if (rows < 0 || columns < 0 || rows >= max_matrix_size || columns >= max_matrix_size ||
        int64_t(rows) * columns >= max_matrix_size || rows != expected_rows)
        throw ZException(damaged);
    if (int64_t(rows) * columns * 2 > budget)
        throw ZException(truncated);
    out.resize(rows, columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            if (!stream.read_int16(out.inq_element(r, c)))
                throw ZException(truncated);
    budget -= int64_t(rows) * columns * 2;
}

}  // namespace

SkiesModel::SkiesModel() : mean(SkyParams::n_values)
{
    mean[0] = 255.0;
    mean[1] = 128.0;
    mean[2] = 64.0;
}

SkiesModel::~SkiesModel() = default;

void SkiesModel::read(const ZFilePath& path)
{
    ZRFile file;
    file.open(path);
    // A negative size means the length is not known; a fixed budget then stands in for it.
    read(file, file.inq_size() < 0 ? max_matrix_size : file.inq_size());
}

// Everything is read into locals and moved into the members only at the end, so a throw while
// reading leaves the previous model whole.
void SkiesModel::read(ZRStream& stream, int64_t size_limit)
{
    int64_t budget = size_limit;
    ZShortVector stored_mean;
    read_short_vector(stream, budget, SkyParams::n_values, stored_mean,
                      "The sky model's mean is damaged: it must hold 30 values",
                      "The sky model ends inside its mean");
    ZShortMatrixMN stored_basis;
    read_short_matrix(stream, budget, SkyParams::n_values, stored_basis,
                      "The sky model's basis is damaged: it must have 30 rows",
                      "The sky model ends inside its basis");
    ZShortMatrixMN stored_library;
    read_short_matrix(stream, budget, SkyParams::n_values, stored_library,
                      "The sky model's library is damaged: it must have 30 rows",
                      "The sky model ends inside its library");
    QStringList names;
    // The stream holds no count of names; the library's column count sets it. The writer therefore
    // needs exactly one name per column, or its file is refused here or by the end check below.
    for (int j = 0; j < stored_library.inq_n_columns(); ++j) {
        QString name;
        if (!stream.read_qstring(name))
            throw ZException("The sky model ends inside its sky names: it must hold one per library sky");
        names.append(name);
    }
    if (!stream.is_at_end())
        throw ZException("The sky model is damaged: bytes follow its last sky name");

    ZVector new_mean(stored_mean, mean_exponent);
    ZMatrix new_basis;
    new_basis.set_from_short_matrix(stored_basis, basis_exponent);
    ZMatrix new_projector;
    // Without basis columns the projector stays empty, which score_sky_params answers with 1.0.
    if (new_basis.inq_n_columns() > 0)
        new_basis.inq_normalised_transpose(new_projector, -1);
    ZMatrix new_library;
    new_library.set_from_short_matrix(stored_library, library_exponent);

    mean = std::move(new_mean);
    basis = std::move(new_basis);
    projector = std::move(new_projector);
    library_params = std::move(new_library);
    sky_names = std::move(names);
}

void SkiesModel::write(const ZFilePath& path) const
{
    // The data goes to a pending file that is committed only once writing and closing are done;
    // the inner block ends the ZWFile before that.
    ZPendingFile pending;
    if (!pending.create(path))
        throw ZFileException(path, 2, errno);
    {
        ZWFile file;
        file.open(pending);
        ZShortVector(mean, mean_exponent).write(file);
        ZShortMatrixMN(basis, basis_exponent).write(file);
        ZShortMatrixMN(library_params, library_exponent).write(file);
        for (const QString& name : sky_names)
            file.write_qstring(name);
        file.close(true);
    }
    if (!pending.commit())
        throw ZFileException(path, 5, errno);
}

void SkiesModel::mix_skies(ZVector& v, const ZVector& weights) const
{
    // Surplus weights are ignored and do not enter sum either. A weight of 0.25 on a library value
    // of 20 turns a 10 in v into 0.75 * 10 + 5 = 12.5.
    const int n = std::min(weights.inq_count(), library_params.inq_n_columns());
    double sum = 0.0;
    ZVector mixed(v.inq_count());
    for (int j = 0; j < n; ++j) {
        const double w = weights[j];
        sum += w;
        for (int r = 0; r < v.inq_count() && r < library_params.inq_n_rows(); ++r)
            mixed[r] += library_params.inq_value(r, j) * w;
    }
    // (1 - sum) v + mixed rather than v + mixed - sum v: a single weight of 1
    // then gives the library sky exactly and zero weights leave v alone.
    for (int r = 0; r < v.inq_count(); ++r)
        v[r] = (1.0 - sum) * v[r] + mixed[r];
}

double SkiesModel::score_sky_params(const SkyParams& p) const
{
    const int k = projector.inq_n_rows();
    if (k == 0 || projector.inq_n_columns() != SkyParams::n_values)
        return 1.0;
    // The mean itself scores 1, and the score falls towards 0 with distance. Dividing by k
    // averages the squares over the projected components: a squared length of 8 with k = 4 gives
    // exp(-2), about 0.135.
    const ZVector d = projector * (p.inq_vector() - mean);
    return std::exp(-d.inq_length_squared() / k);
}

void SkiesModel::set_source(const ZFilePath& path)
{
    source_path = path;
}

void SkiesModel::adjust_sky_params(SkyParams&) {}

void SkiesModel::estimate(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask, ZGeneralPixelMap* layers,
                          ZGeneralPixelMap* masks)
{
    // Without a mask the layers, the masks and the last estimated_params all stay as they were.
    // Otherwise both arrays need two elements, and masks[0] is left alone, as recombine starts at
    // mask 1.
    if (!mask)
        return;
    estimated_params = estimate_layers(image, mask, layers[0], layers[1], masks[1]).inq_vector();
}
