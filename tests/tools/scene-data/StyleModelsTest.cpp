// The Recolor style models: what STYLES makes of the committed photos is
// the committed data/Zds within one stored unit, and each model has the
// shape the operation relies on.
#include "tools/scene-data/StyleModels.h"

#include "foundation/files/ZFilePath.h"
#include "operations/recolour/SwatchModel.h"
#include "tests/support/SourceFolder.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace scene_data;

namespace {

void expect_near_vectors(const ZVector& a, const ZVector& b, double unit, const char* what)
{
    ASSERT_EQ(a.inq_count(), b.inq_count()) << what;
    for (int i = 0; i < a.inq_count(); ++i)
        ASSERT_LE(std::fabs(a[i] - b[i]), unit * 1.0001) << what << " " << i;
}

// What make_style_model gave for one style. When model is null, error says why; used lists the
// photos in the order of their target sliders.
struct Built {
    std::unique_ptr<SwatchModel> model;
    QStringList used;
    QString error;
};

// Every style made once per test program.
const std::vector<Built>& built_styles()
{
    // The static is filled on the first call and shared by later ones. A style that fails is
    // stored with its error instead of being dropped, so that index s here stays the index in
    // style_specs().
    static const std::vector<Built> built = [] {
        const QString root = inq_source_path("");
        const QString labels = QDir(root).filePath(QStringLiteral("data/training/labels/outdoor.json"));
        std::vector<Built> all;
        for (const StyleSpec& spec : style_specs()) {
            Built b;
            b.model = make_style_model(spec, labels, root, b.used, b.error);
            all.push_back(std::move(b));
        }
        return all;
    }();
    return built;
}

}  // namespace

TEST(StyleModelsTest, StylesOfTheCommittedPhotosAreTheCommittedFiles)
{
    // The new models go to a temporary folder, so the committed files are only read.
    QTemporaryDir out;
    QStringList report;
    QString error;
    ASSERT_TRUE(write_style_models(inq_source_path(""), out.path(), report, error))
        << error.toStdString();
    const std::vector<StyleSpec> specs = style_specs();
    ASSERT_EQ(report.size(), int(specs.size()));
    const QDir committed(inq_source_path("/data/Zds"));
    for (const StyleSpec& spec : specs) {
        SCOPED_TRACE(spec.name.toStdString());
        // Both models are read back from files, so each has been through the same storing and
        // rounding before they are compared.
        SwatchModel made;
        SwatchModel kept;
        QString e;
        ASSERT_TRUE(made.read(ZFilePath(QDir(out.path()).filePath(spec.name + ".zd")), &e)) << e.toStdString();
        ASSERT_TRUE(kept.read(ZFilePath(committed.filePath(spec.name + ".zd")), &e)) << e.toStdString();
        ASSERT_EQ(made.inq_n_styles(), 1);
        ASSERT_EQ(kept.inq_n_styles(), 1);
        ASSERT_EQ(made.inq_n_colours(), 64);
        const SwatchModel::Style& a = made.inq_style(0);
        const SwatchModel::Style& b = kept.inq_style(0);
        expect_near_vectors(ZVector(a.raw, 0), ZVector(b.raw, 0), 1.0, "palette");
        expect_near_vectors(a.mean, b.mean, 1.0 / 128, "mean");
        ASSERT_EQ(a.basis.inq_n_columns(), b.basis.inq_n_columns());
        for (int j = 0; j < a.basis.inq_n_columns(); ++j)
            expect_near_vectors(a.basis.inq_column(j), b.basis.inq_column(j), 1.0 / 512, "basis");
        ASSERT_EQ(made.inq_n_sliders(), kept.inq_n_sliders());
        for (int i = 0; i < made.inq_n_sliders(); ++i) {
            EXPECT_EQ(made.inq_slider_names()[i].to_qstring(), kept.inq_slider_names()[i].to_qstring());
            // The cast gives null for a slider of another kind, such as the average at index 0.
            // Both models must have the same kind at the same place, and only target sliders have
            // a centre to compare.
            const auto* ta = dynamic_cast<const SwatchModelSliderTarget*>(&made.inq_slider(i));
            const auto* tb = dynamic_cast<const SwatchModelSliderTarget*>(&kept.inq_slider(i));
            ASSERT_EQ(ta == nullptr, tb == nullptr);
            if (ta)
                expect_near_vectors(ta->targets[0].centre, tb->targets[0].centre, 1.0 / 1024, "centre");
        }
    }
}

TEST(StyleModelsTest, EachStyleHasOneAverageAndOneTargetSliderPerPhoto)
{
    const QString root = inq_source_path("");
    const QString labels = QDir(root).filePath(QStringLiteral("data/training/labels/outdoor.json"));
    // The order matters: entry s is checked against spec s and built style s. A style added,
    // removed or moved in style_specs() needs the same change here.
    const struct {
        const char* name;
        int photos;
    } expected[] = {{"water", 8},  {"tree", 11}, {"grass", 9},          {"building", 5},
                    {"ground", 6}, {"sky", 16},  {"whole picture", 24}, {"clouds", 7}};
    const std::vector<StyleSpec> specs = style_specs();
    ASSERT_EQ(specs.size(), std::size(expected));
    for (size_t s = 0; s < specs.size(); ++s) {
        SCOPED_TRACE(expected[s].name);
        ASSERT_EQ(specs[s].name, QString::fromLatin1(expected[s].name));
        const Built& b = built_styles()[s];
        const std::unique_ptr<SwatchModel>& model = b.model;
        const QStringList& used = b.used;
        ASSERT_NE(model, nullptr) << b.error.toStdString();
        EXPECT_EQ(used.size(), expected[s].photos);
        // Palettes taken about their mean span at most one direction fewer than there are photos:
        // the 5 building photos allow up to 4 coordinates.
        EXPECT_LE(model->inq_n_coordinates(), expected[s].photos - 1);
        EXPECT_GE(model->inq_n_coordinates(), 1);
        // Slider 0 is the average and slider i belongs to photo used[i - 1], so water has 9
        // sliders for its 8 photos. A slider of the wrong kind makes the reference cast throw,
        // which fails the test.
        ASSERT_EQ(model->inq_n_sliders(), expected[s].photos + 1);
        const auto& average = dynamic_cast<const SwatchModelSliderAverage&>(model->inq_slider(0));
        EXPECT_DOUBLE_EQ(average.limit, 2.5);
        EXPECT_DOUBLE_EQ(average.decay, 0.1);
        for (int i = 1; i < model->inq_n_sliders(); ++i)
            EXPECT_EQ(model->inq_slider_names()[i].to_qstring(), used[i - 1]);
        const ZMatrix& basis = model->inq_style(0).basis;
        // Every entry must stay below 64 in size, which is 32768 steps of the 1/512 used to
        // compare the basis above.
        for (int r = 0; r < basis.inq_n_rows(); ++r)
            for (int c = 0; c < basis.inq_n_columns(); ++c)
                ASSERT_LT(std::fabs(basis.inq_value(r, c)), 64.0);
        // A photo's own target slider at full strength moves its palette
        // towards the photo's palette: its coordinates land on the target.
        ZVector w(model->inq_n_sliders());
        w[1] = 1.0;
        const auto& first = dynamic_cast<const SwatchModelSliderTarget&>(model->inq_slider(1));
        ZVector c(model->inq_n_coordinates());
        ZVector moved = c;
        first.apply(1.0, moved);
        // apply changes moved in place while c keeps the starting point. The distance to the
        // centre may grow by no more than 1e-12, so a start already on the centre does not fail
        // through rounding.
        EXPECT_LT((moved - first.targets[0].centre).inq_length(), (c - first.targets[0].centre).inq_length() + 1e-12);
    }
    QStringList used;
    QString error;
    // A spec that yields no model must give null and an error that names the style. It is made
    // directly, with its own used and error, and leaves the shared styles as they are.
    StyleSpec lone{QStringLiteral("lone"), -1, {QStringLiteral("Kite")}};
    EXPECT_EQ(make_style_model(lone, labels, root, used, error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("lone")));
}
