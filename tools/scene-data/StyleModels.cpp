/*
 * Builds a colour model for each entry of a table of styles and writes it to its own .zd file. For
 * each style the labelled photos are reduced to palettes of equal length, brought into a common
 * order and analysed by principal components into a mean and a basis. The model then gets one
 * averaging slider and one target slider per photo, placed at that photo's coordinates. Values are
 * rounded to fixed grids along the way, and later steps work from the rounded ones.
 */
#include "tools/scene-data/StyleModels.h"

#include "foundation/files/ZFilePath.h"
#include "operations/recolour/SwatchModel.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tools/vision-data/TrainingLabels.h"
#include "vision/segmentation/pipelines/LabelType.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace scene_data {
namespace {

// Each palette is a vector of 3 x 64 = 192 numbers.
constexpr int palette_colours = 64;
constexpr double largest_basis_entry = 63.9;
constexpr double target_limit = 0.5;

// The photo top-down as bgra8 and, for a class, its mask (255 inside).
bool load_photo(const TavikVisionLib::LabelledPhoto& photo, const QString& root, int label, ZGeneralPixelMap& image,
                ZGeneralPixelMap& mask, int64_t& marked, QString& error)
{
    const QString path = QDir(root).filePath(photo.photo);
    const QImage argb = QImage(path).convertToFormat(QImage::Format_ARGB32);
    if (argb.isNull()) {
        error = QString("cannot read the photo %1").arg(path);
        return false;
    }
    const int w = argb.width();
    const int h = argb.height();
    image.init(w, h, bgra8);
    for (int y = 0; y < h; ++y)
        std::memcpy(image.inq_row(y), argb.constScanLine(y), size_t(w) * 4);
    // Without a class the whole photo counts as marked and the mask stays uninitialised;
    // make_style_model passes no mask in that case.
    marked = int64_t(w) * h;
    if (label < 0)
        return true;
    const std::vector<unsigned char> classes = TavikVisionLib::draw_label_regions(photo, w, h);
    mask.init(w, h, grey8);
    marked = 0;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = mask.inq_row(y);
        for (int x = 0; x < w; ++x) {
            const bool in = classes[size_t(y) * size_t(w) + size_t(x)] == label;
            row[x] = in ? 255 : 0;
            marked += in;
        }
    }
    return true;
}

// Rounds to the nearest multiple of 1 / scale: 0.3 at a scale of 128 is 38.4 steps, so it becomes
// 38 / 128 = 0.296875.
double quantised(double v, double scale)
{
    return std::nearbyint(v * scale) / scale;
}

}  // namespace

// A negative label means the whole photo, and an empty photo list admits every photo of the label
// file. "clouds" uses the same class as "sky" but is limited to the named photos. The names also
// become the file names.
std::vector<StyleSpec> style_specs()
{
    using namespace TavikVisionLib;
    auto label = [](const char* name) { return int(label_type_from_name(VString(name))); };
    return {
        {"water", label("Water"), {}},
        {"tree", label("Tree"), {}},
        {"grass", label("Grass"), {}},
        {"building", label("Building"), {}},
        {"ground", label("Ground"), {}},
        {"sky", label("Sky"), {}},
        {"whole picture", -1, {}},
        {"clouds", label("Sky"), {"Kite", "EveningGlow", "BytheWater", "hfs_002", "home", "leuvenA", "leuvenB"}},
    };
}

// Returns null with error set on failure. After success, used names the photos that contributed,
// in the order of their palettes.
std::unique_ptr<SwatchModel> make_style_model(const StyleSpec& spec, const QString& labels_file, const QString& root,
                                              QStringList& used, QString& error)
{
    const std::vector<TavikVisionLib::LabelledPhoto> photos = TavikVisionLib::read_label_file(labels_file, &error);
    if (photos.empty()) {
        if (error.isEmpty())
            error = QString("%1 names no photos").arg(labels_file);
        return nullptr;
    }
    used.clear();
    std::vector<ZShortVector> palettes;
    for (const TavikVisionLib::LabelledPhoto& photo : photos) {
        const QString base = QFileInfo(photo.photo).completeBaseName();
        // Checked before loading, so that photos outside the style's list are not decoded.
        if (!spec.photos.isEmpty() && !spec.photos.contains(base))
            continue;
        ZGeneralPixelMap image;
        ZGeneralPixelMap mask;
        int64_t marked = 0;
        if (!load_photo(photo, root, spec.label, image, mask, marked, error))
            return nullptr;
        // A photo without a pixel of the class has no palette to give; it is left out and is not
        // an error.
        if (marked == 0)
            continue;
        ZShortVector palette;
        SwatchModel::sample_palette(palette_colours, image, spec.label < 0 ? nullptr : &mask, palette, 0.5);
        // The mean and deviations compare entry i of one palette with entry i of the next, so the
        // colours must correspond by position. The first palette sets the order for the rest.
        if (!palettes.empty())
            reorder_palette(palette, palettes.front());
        palettes.push_back(palette);
        // Kept in step with palettes: used[r] later names the slider made from palettes[r].
        used << base;
    }
    const int m = int(palettes.size());
    // A single palette equals its own mean and leaves no variation to analyse.
    if (m < 2) {
        error = QString("the style \"%1\" has %2 photos; it needs two or more").arg(spec.name).arg(m);
        return nullptr;
    }
    const int d = 3 * palette_colours;

    // Mean and deviations, the mean on the file's x128 grid.
    ZVector mean(d);
    for (const ZShortVector& p : palettes)
        for (int i = 0; i < d; ++i)
            mean[i] += p[i];
    // Rounded before the deviations are taken, so that the basis and the coordinates refer to the
    // mean the model holds.
    for (int i = 0; i < d; ++i)
        mean[i] = quantised(mean[i] / m, 128.0);
    ZMatrix deviations(m, d);
    for (int r = 0; r < m; ++r)
        for (int i = 0; i < d; ++i)
            deviations.inq_element(r, i) = palettes[size_t(r)][i] - mean[i];

    // Principal components through the m x m Gram matrix.
    const ZMatrix gram = deviations.inq_product_with_transpose() * (1.0 / m);
    ZMatrix vectors;
    ZVector values;
    if (!gram.eigen_symmetric(vectors, values)) {
        error = QString("the style \"%1\": no principal components").arg(spec.name);
        return nullptr;
    }
    std::vector<ZVector> columns;
    // Deviations of m palettes from their mean span at most m - 1 directions, so the last one
    // would hold little but rounding.
    for (int j = 0; j < m - 1 && j < values.inq_count(); ++j) {
        const double lambda = values[j];
        // Ends at directions with a billionth or less of the largest variance, which relies on
        // eigenvalues in falling order. The negated test also stops on NaN, and the tiny floor
        // keeps the bound above zero when all palettes are equal.
        if (!(lambda > 1e-9 * std::max(values[0], 1e-300)))
            break;
        ZVector column(d);
        for (int i = 0; i < d; ++i) {
            double s = 0.0;
            for (int r = 0; r < m; ++r)
                s += deviations.inq_value(r, i) * vectors.inq_value(r, j);
            // The sums form a vector of length sqrt(m * lambda). With m = 4 and lambda = 9 that is
            // 6; dividing by 6 and multiplying by 3 leaves a column of length 3, the standard
            // deviation.
            column[i] = s / std::sqrt(m * lambda) * std::sqrt(lambda);  // unit length, times the spread
        }
        // One sign on every machine: the largest entry is positive.
        int largest = 0;
        for (int i = 1; i < d; ++i)
            if (std::fabs(column[i]) > std::fabs(column[largest]))
                largest = i;
        if (column[largest] < 0)
            column *= -1.0;
        const double top = std::fabs(column[largest]);
        // The whole column is scaled, not just the large entry, so its direction stays: a top
        // entry of 127.8 halves everything. This must come before the rounding, which would
        // otherwise be undone.
        if (top > largest_basis_entry)
            column *= largest_basis_entry / top;
        for (int i = 0; i < d; ++i)
            column[i] = quantised(column[i], 512.0);
        columns.push_back(column);
    }
    const int k = int(columns.size());
    ZMatrix basis(d, k);
    for (int j = 0; j < k; ++j)
        basis.set_column(j, columns[size_t(j)]);

    auto model = std::make_unique<SwatchModel>();
    // The base palette is the one that set the colour order, so its entries match the rows of the
    // mean and basis. The style has to be added before inq_coordinates is asked for style 0 below.
    model->add_style(palettes.front(), mean, basis);
    // The sliders are given the model's address. It stays valid after the return, since moving the
    // unique_ptr does not move the model.
    auto average = std::make_unique<SwatchModelSliderAverage>(model.get());
    average->set_name(ZWideString("Average"));
    model->add_slider(std::move(average));
    ZMatrix identity(k, k);
    identity.set_identity();
    for (int r = 0; r < m; ++r) {
        auto target = std::make_unique<SwatchModelSliderTarget>(model.get());
        target->set_name(ZWideString(used[r]));
        target->limit = target_limit;
        SwatchModelSliderTarget::Target t;
        // Taken from the finished model, so the target's centre reflects the rounded mean and
        // basis.
        const ZVector c = model->inq_coordinates(palettes[size_t(r)], 0);
        t.centre = ZVector(k);
        for (int j = 0; j < k; ++j)
            t.centre[j] = quantised(c[j], 1024.0);
        // Both maps are k x k identities, so the target uses the model's coordinates unchanged, in
        // the same order as its centre.
        t.projection = identity;
        t.back = identity;
        target->targets.push_back(t);
        model->add_slider(std::move(target));
    }
    return model;
}

bool write_style_models(const QString& root, const QString& folder, QStringList& report, QString& error)
{
    const QString labels = QDir(root).filePath("data/training/labels/outdoor.json");
    if (!QDir().mkpath(folder)) {
        error = QString("cannot make the folder %1").arg(folder);
        return false;
    }
    // Stops at the first style that fails; files and report lines of earlier styles remain.
    for (const StyleSpec& spec : style_specs()) {
        QStringList used;
        std::unique_ptr<SwatchModel> model = make_style_model(spec, labels, root, used, error);
        if (!model)
            return false;
        const QString path = QDir(folder).filePath(spec.name + ".zd");
        QString write_error;
        if (!model->write(ZFilePath(path), false, &write_error)) {
            error = write_error;
            return false;
        }
        report << QString("%1.zd: %2 photos (%3), %4 coordinates")
                      .arg(spec.name)
                      .arg(used.size())
                      .arg(used.join(", "))
                      .arg(model->inq_n_coordinates());
    }
    return true;
}

}  // namespace scene_data
