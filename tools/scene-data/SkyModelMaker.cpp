/*
 * Turns labelled photos into the sky model file's contents: a library of named skies plus a mean
 * and a small basis for plausible skies. The photos are read first into pairs of picture and Sky
 * mask; each library sky is then a least-squares cubic over the masked pixels of its photos. The
 * first three fitted skies, varied by mirroring and exposure, feed a principal component analysis
 * that yields the mean and basis. A separate comparison reads two finished model files back and
 * checks that they agree within storage rounding.
 */
#include "tools/scene-data/SkyModelMaker.h"

#include "foundation/errors/ZException.h"
#include "foundation/math/ZVector.h"
#include "operations/sky/SkiesModel.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tools/vision-data/TrainingLabels.h"
#include "vision/segmentation/pipelines/LabelType.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <cmath>
#include <cstring>

namespace scene_data {

// Built once on first use and handed out by reference. The stems must equal the photos' file names
// without folder and last extension, case included, since make_sky_model looks them up by exact
// match.
const std::vector<LibrarySky>& inq_library_skies()
{
    // The order carries meaning: a sky's position is its column in library_params, and
    // make_sky_model takes the first three entries as the clear days that shape the mean and
    // basis. A new sky put among them would change both.
    static const std::vector<LibrarySky> skies = {
        {"Deep Blue", {"Kite"}},
        {"Clear Day", {"hfs_001", "building", "home"}},
        {"Blue with Clouds", {"hfs_002"}},
        {"Dusk", {"summer_1am"}},
        {"Sunset", {"EveningGlow"}},
        {"Blue Hour", {"DarkestHour"}},
        {"Fog", {"ColdRipple"}},
        {"Overcast", {"BytheWater", "leuvenA", "leuvenB"}},
    };
    return skies;
}

// Takes over the two maps and nulls the source's pointers, because the source is still destroyed
// afterwards. Without that, the push_back in read_sky_photos, or growth of its vector, would free
// the same map twice.
SkyPhoto::SkyPhoto(SkyPhoto&& other) noexcept : stem(other.stem), image(other.image), mask(other.mask)
{
    other.image = nullptr;
    other.mask = nullptr;
}

SkyPhoto::~SkyPhoto()
{
    delete image;
    delete mask;
}

// Photos are appended in label file order. On failure the vector keeps those read so far, so the
// result may be used only after true.
bool read_sky_photos(const QString& labels_file, const QString& root, std::vector<SkyPhoto>& photos,
                     QString& error)
{
    using namespace TavikVisionLib;
    photos.clear();
    const std::vector<LabelledPhoto> labelled = read_label_file(labels_file, &error);
    if (labelled.empty()) {
        if (error.isEmpty())
            error = QString("%1 names no photos").arg(labels_file);
        return false;
    }
    for (const LabelledPhoto& photo : labelled) {
        const QString path = QDir(root).filePath(photo.photo);
        const QImage picture = QImage(path).convertToFormat(QImage::Format_ARGB32);
        // A photo that fails to load gives a null image, so both cases share one message. The size
        // must match because the label regions are drawn at the picture's size and have to fall on
        // the same pixels.
        if (picture.isNull() || picture.width() != photo.width || picture.height() != photo.height) {
            error = QString("cannot read %1 at the label file's size").arg(path);
            return false;
        }
        SkyPhoto p;
        p.stem = QFileInfo(photo.photo).completeBaseName();
        p.image = new ZGeneralPixelMap(picture.width(), picture.height(), bgra8);
        // Copied row by row, so that neither side's row padding matters. ARGB32 lies in memory as
        // blue, green, red, alpha on little-endian machines, which is the bgra8 order.
        for (int y = 0; y < picture.height(); ++y)
            std::memcpy(p.image->inq_row(y), picture.constScanLine(y), size_t(picture.width()) * 4);
        const std::vector<unsigned char> classes = draw_label_regions(photo, picture.width(), picture.height());
        p.mask = new ZGeneralPixelMap(picture.width(), picture.height(), grey8);
        for (int y = 0; y < picture.height(); ++y) {
            uint8_t* m = p.mask->inq_row(y);
            const unsigned char* c = classes.data() + size_t(y) * size_t(picture.width());
            // Void, unlabelled and other classes all become 0, so the fit skips them alike.
            for (int x = 0; x < picture.width(); ++x)
                m[x] = c[x] == LT_SKY ? 255 : 0;
        }
        photos.push_back(std::move(p));
    }
    return true;
}

// Pools all Sky pixels of the photos into one system, so a photo with more sky weighs more than
// one with less. The sums are kept instead of the pixels, so memory does not grow with the number
// of photos.
bool fit_library_sky(const std::vector<const SkyPhoto*>& photos, SkyParams& out)
{
    // The normal equations of all Sky pixels: the ten-by-ten Gram matrix and
    // the right-hand sides of blue, green and red.
    ZMatrix gram(SkyParams::n_terms, SkyParams::n_terms), rhs(SkyParams::n_terms, 3);
    int64_t n = 0;
    for (const SkyPhoto* photo : photos) {
        const int width = photo->image->inq_width(), height = photo->image->inq_height();
        const int level = SkiesModel::inq_fit_level(width);
        if (level != 0)
            return false;  // the committed photos are all fitted whole
        // The vertical scale is where the sky ends, not the picture's height, so skies of
        // different extent line up. With an extent of 400, row 100 has v = 0.25. The few Sky
        // pixels below the bound still count, with v above 1.
        const int extent = photo->mask->calc_mass_bounds(0.999f).y1;
        // A mask without sky would make the division by extent meaningless; the photo adds
        // nothing, and the others may still carry the sky.
        if (extent <= 0)
            continue;
        for (int y = 0; y < height; ++y) {
            const uint8_t* m = photo->mask->inq_row(y);
            const uint8_t* p = photo->image->inq_row(y);
            for (int x = 0; x < width; ++x) {
                if (m[x] != 255)
                    continue;
                double t[SkyParams::n_terms];
                SkyParams::inq_terms(double(x) / width, double(y) / extent, t);
                for (int a = 0; a < SkyParams::n_terms; ++a) {
                    // The Gram matrix is symmetric, so the lower triangle is enough here: 55
                    // products per pixel for ten terms instead of 100. The upper half is filled in
                    // after the loop, before the inversion.
                    for (int b = 0; b <= a; ++b)
                        gram.inq_element(a, b) += t[a] * t[b];
                    for (int k = 0; k < 3; ++k)
                        rhs.inq_element(a, k) += t[a] * p[4 * x + k];
                }
                ++n;
            }
        }
    }
    // Fewer pixels than terms cannot determine the cubic. The count is over all photos together,
    // so one poor photo does not fail the sky.
    if (n < SkyParams::n_terms)
        return false;
    for (int a = 0; a < SkyParams::n_terms; ++a)
        for (int b = a + 1; b < SkyParams::n_terms; ++b)
            gram.inq_element(a, b) = gram.inq_value(b, a);
    ZMatrix inverse;
    if (!gram.pseudo_invert_into(inverse))
        return false;
    const ZMatrix solution = inverse * rhs;
    // The solution has a row per term and a column per colour, the parameters the reverse, hence
    // the swapped indices.
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < SkyParams::n_terms; ++c)
            out.inq_element(k, c) = solution.inq_value(c, k);
    return true;
}

namespace {

// The sky seen in a mirror: p(1 - u, v), refitted exactly on a grid.
SkyParams mirrored(const SkyParams& p)
{
    // A cubic in 1 - u is again a cubic in u, so the same terms can hold the mirrored sky and the
    // fit loses nothing but rounding. The 144 samples far exceed the ten unknowns of a colour.
    constexpr int steps = 12;
    ZMatrix design(steps * steps, SkyParams::n_terms), targets(steps * steps, 3);
    for (int i = 0; i < steps; ++i)
        for (int j = 0; j < steps; ++j) {
            const int row = i * steps + j;
            const double u = double(i) / (steps - 1), v = double(j) / (steps - 1);
            SkyParams::inq_terms(u, v, design.inq_row_data(row));
            for (int k = 0; k < 3; ++k)
                targets.inq_element(row, k) = p.inq_colour(k, 1.0 - u, v);
        }
    SkyParams out;
    SkiesModel::solve_sky_samples(design, targets, out);
    return out;
}

}  // namespace

// Fits the library first, then derives the mean and basis from its clear days. The library and
// names are overwritten before a failure can show, so a model must be discarded after false.
bool make_sky_model(const std::vector<SkyPhoto>& photos, SkiesModel& model, QString& error)
{
    const std::vector<LibrarySky>& skies = inq_library_skies();
    model.library_params.resize(SkyParams::n_values, int(skies.size()));
    model.sky_names.clear();
    std::vector<ZVector> clear_days;
    for (size_t j = 0; j < skies.size(); ++j) {
        std::vector<const SkyPhoto*> own;
        for (const char* stem : skies[j].photos) {
            const SkyPhoto* found = nullptr;
            // The search runs to the end, so of two photos with the same stem the later one is
            // used.
            for (const SkyPhoto& p : photos)
                if (p.stem == QLatin1String(stem))
                    found = &p;
            if (!found) {
                error = QString("the label file has no photo %1 for the sky \"%2\"").arg(stem, skies[j].name);
                return false;
            }
            own.push_back(found);
        }
        SkyParams sky;
        if (!fit_library_sky(own, sky)) {
            error = QString("the photos of the sky \"%1\" hold too little sky").arg(skies[j].name);
            return false;
        }
        model.library_params.set_column(int(j), sky.inq_vector());
        model.sky_names.append(QString::fromUtf8(skies[j].name));
        if (j < 3)
            clear_days.push_back(sky.inq_vector());
    }

    // Plausible skies: the clear days, mirrored and a fifth brighter and
    // darker.
    std::vector<ZVector> examples;
    for (const ZVector& v : clear_days) {
        SkyParams p;
        p.set_from_vector(v);
        const ZVector mirror = mirrored(p).inq_vector();
        // The colour is linear in the coefficients, so scaling the vector scales the whole sky: at
        // 1.2 a blue of 200 becomes 240. Three skies, two orientations and three exposures make
        // the 18 examples.
        for (double exposure : {1.0, 0.8, 1.2}) {
            examples.push_back(v * exposure);
            examples.push_back(mirror * exposure);
        }
    }
    ZVector mean(SkyParams::n_values);
    for (const ZVector& v : examples)
        mean += v;
    mean /= double(examples.size());
    ZMatrix covariance(SkyParams::n_values, SkyParams::n_values);
    for (const ZVector& v : examples) {
        const ZVector d = v - mean;
        // Divided by the number of examples, so an eigenvalue is the variance of the examples
        // along its direction.
        for (int a = 0; a < SkyParams::n_values; ++a)
            for (int b = 0; b < SkyParams::n_values; ++b)
                covariance.inq_element(a, b) += d[a] * d[b] / double(examples.size());
    }
    ZMatrix vectors;
    ZVector values;
    if (!covariance.eigen_symmetric(vectors, values)) {
        error = "the plausible skies have no principal directions";
        return false;
    }
    constexpr int k = 4;
    model.basis.resize(SkyParams::n_values, k);
    // Taking the first four columns relies on eigen_symmetric giving the largest eigenvalues
    // first.
    for (int c = 0; c < k; ++c) {
        // Rounding can push an eigenvalue near zero slightly below it, and the root would then be
        // NaN. With the scaling, a coordinate of 1 means one standard deviation: an eigenvalue of
        // 9 gives a column of length 3.
        const double scale = std::sqrt(std::max(values[c], 0.0));
        // One sign for every run: the largest element of each direction positive.
        int largest = 0;
        for (int r = 0; r < SkyParams::n_values; ++r)
            if (std::abs(vectors.inq_value(r, c)) > std::abs(vectors.inq_value(largest, c)))
                largest = r;
        const double sign = vectors.inq_value(largest, c) < 0 ? -1.0 : 1.0;
        for (int r = 0; r < SkyParams::n_values; ++r)
            model.basis.inq_element(r, c) = vectors.inq_value(r, c) * scale * sign;
    }
    model.mean = mean;
    return true;
}

// Names are compared in order, then shapes, then values. False covers both an unreadable file and
// a real difference; error tells which.
bool same_sky_models(const QString& a, const QString& b, QString& error)
{
    SkiesModel first, second;
    try {
        first.read(ZFilePath(a));
        second.read(ZFilePath(b));
    } catch (const ZException& e) {
        error = e.inq_description().to_qstring();
        return false;
    }
    if (first.sky_names != second.sky_names) {
        error = "the sky names differ";
        return false;
    }
    // One stored unit: 1/32 for the mean and basis, 1/8 for the library.
    auto same = [&](const ZMatrix& x, const ZMatrix& y, double unit, const char* what) {
        if (x.inq_n_rows() != y.inq_n_rows() || x.inq_n_columns() != y.inq_n_columns()) {
            error = QString("the %1 has another shape").arg(what);
            return false;
        }
        // The factor 1.0001 lets a difference of exactly one unit pass despite rounding: for the
        // mean, 0.03125 is accepted and 0.0625 is not.
        for (int r = 0; r < x.inq_n_rows(); ++r)
            for (int c = 0; c < x.inq_n_columns(); ++c)
                if (std::abs(x.inq_value(r, c) - y.inq_value(r, c)) > unit * 1.0001) {
                    error = QString("the %1 differs at (%2, %3): %4 against %5")
                                .arg(what)
                                .arg(r)
                                .arg(c)
                                .arg(x.inq_value(r, c))
                                .arg(y.inq_value(r, c));
                    return false;
                }
        return true;
    };
    // The checks stop at the first that fails, so error describes the first difference found.
    return same(ZMatrix(first.mean), ZMatrix(second.mean), 1.0 / 32, "mean") &&
           same(first.basis, second.basis, 1.0 / 32, "basis") &&
           same(first.library_params, second.library_params, 1.0 / 8, "library");
}

}  // namespace scene_data
