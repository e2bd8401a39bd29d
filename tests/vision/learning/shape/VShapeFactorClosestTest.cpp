// VShapeFactorClosest: the aligned training shapes it keeps, re-training on
// the shapes closest to the point set at hand, the map-count check, the
// nested configuration and its refusals, and the float side file.
#include "vision/learning/shape/VShapeFactorClosest.h"

#include "vision/framework/families/VProcrustes.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/learning/shape/VShapeStarts.h"

#include "vision/core/files/VFile.h"

#include "tests/vision/learning/shape/ShapeTestSupport.h"
#include "tests/vision/support/ReportCapture.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace TavikVisionLib;
using namespace shape_test;

namespace {

// Six points make 12 coordinate rows. The factor limits and the literal 12 in the last test's
// message depend on this value.
constexpr int points = 6;

// The mean of the n columns of data nearest to the column o, restricted to
// the given rows for the distance.
VArray mean_of_closest(const VArray& data, const VArray& o, const std::vector<int>& rows, int n)
{
    // o holds only the chosen rows, packed: its row r belongs to data row rows[r]. With rows 0, 1,
    // 4, 5 its third value is compared with data row 4. Squared distances are enough, since only
    // their order is used.
    std::vector<double> distance(size_t(data.inq_no_cols()), 0.0);
    for (int c = 0; c < data.inq_no_cols(); ++c)
        for (size_t r = 0; r < rows.size(); ++r)
            distance[size_t(c)] += std::pow(data.inq(rows[r], c) - o.inq(int(r)), 2);
    std::vector<int> order(distance.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return distance[size_t(a)] < distance[size_t(b)]; });
    // The mean covers every row, also those left out of the distance, because the model trains on
    // whole shapes. n must not exceed the number of columns.
    VArray mean(data.inq_no_rows(), 1);
    for (int k = 0; k < n; ++k)
        for (int r = 0; r < data.inq_no_rows(); ++r)
            mean.add(r, data.inq(r, order[size_t(k)]) / n);
    return mean;
}

}  // namespace

TEST(VShapeFactorClosestTest, TrainingKeepsTheAlignedShapesAndTheirMean)
{
    const VArray data = training_shapes(points, 50, 31);
    VShapeFactorClosest model;
    EXPECT_TRUE(model.train(data));
    VProcrustes procrustes;
    procrustes.train(data);
    const VArray aligned = procrustes.align(data);
    EXPECT_TRUE(model.inq_data() == aligned);
    EXPECT_TRUE(model.inq_data_mean() == aligned.mean1());
    // The analyser waits for a fit.
    EXPECT_TRUE(model.inq_factor_analyser().inq_mean().inq_is_empty());
    // The point count is 0 until a fit, although the kept data already have 12 rows.
    EXPECT_EQ(model.inq_no_points(), 0);
}

TEST(VShapeFactorClosestTest, PredictionRetrainsOnTheShapesClosestToTheSetPoints)
{
    VShapeFactorClosest model;
    // The same 20 must be passed to mean_of_closest below; out of 60 shapes it leaves a real
    // choice to make.
    model.set_no_closest(20);
    model.set_no_factors(2);
    ASSERT_TRUE(model.train(training_shapes(points, 60, 32, 0.02)));
    const VArray& data = model.inq_data();
    // A training shape, moved: complete, then with two points missing.
    const VTransform2DSim t(0.9, 80.0, 40.0, 60.0);
    const VPoint2DVec shape = t.apply(VShapeColumnToPoints(data.inq_col(7)));
    // A complete shape comes back unchanged, but the call still retrains the analyser, which the
    // loop below detects through its mean.
    EXPECT_EQ(model.predict_missing_points(shape), shape);
    std::vector<int> all_rows(2 * points);
    std::iota(all_rows.begin(), all_rows.end(), 0);
    // Column 7 stands for the moved shape brought back into the frame of the data. It is at
    // distance zero from itself and so counts among the 20.
    const VArray complete_mean = mean_of_closest(data, data.inq_col(7), all_rows, 20);
    for (int r = 0; r < 2 * points; ++r)
        EXPECT_NEAR(model.inq_factor_analyser().inq_mean().inq(r), complete_mean.inq(r), 1e-6);

    VPoint2DVec partial(shape);
    partial[1].set_flag = false;
    partial[4].set_flag = false;
    const VPoint2DVec filled = model.predict_missing_points(partial);
    EXPECT_LT(max_distance(filled, shape), 4.0);  // 5% of the scale
    // The distance used only the set points' rows, in the frame of the data
    // mean restricted to them.
    std::vector<int> rows;
    // from and to collect the set points and their partners in the data mean. Points 1 and 4 are
    // skipped, which leaves rows 0, 1, 4, 5, 6, 7, 10 and 11.
    VPoint2DVec from, to;
    const VPoint2DVec mean = VShapeColumnToPoints(model.inq_data_mean());
    for (int i = 0; i < points; ++i) {
        if (!partial[size_t(i)].set_flag)
            continue;
        rows.push_back(2 * i);
        rows.push_back(2 * i + 1);
        from.push_back(partial[size_t(i)]);
        to.push_back(mean[size_t(i)]);
    }
    // The similarity must be found from the same four pairs; aligning with a guess for the missing
    // points would move the other coordinates and could change which 20 shapes are nearest.
    VTransform2DSim s;
    s.compute(VPoint2D::point_vector_to_array(from), VPoint2D::point_vector_to_array(to));
    // s.apply(from) gives eight values in x, y order, matching rows entry by entry, while the
    // resulting mean has all 12.
    const VArray partial_mean = mean_of_closest(data, s.apply(from).inq_xy_column(), rows, 20);
    for (int r = 0; r < 2 * points; ++r)
        EXPECT_NEAR(model.inq_factor_analyser().inq_mean().inq(r), partial_mean.inq(r), 1e-6);
}

TEST(VShapeFactorClosestTest, FitsAfterRetrainingAndRefusesAWrongMapCount)
{
    VShapeFactorClosest model;
    model.set_no_closest(30);
    model.set_no_factors(2);
    ASSERT_TRUE(model.train(training_shapes(points, 80, 33, 0.02)));
    const VTransform2DSim t(-0.5, 60.0, 100.0, 80.0);
    const VPoint2DVec truth = t.apply(VShapeColumnToPoints(model.inq_data().inq_col(3)));
    MapSet maps = maps_at(truth, 1.0);

    // A prefix of the true points gives too few maps for the six-point model. Both fit overloads
    // have to refuse it, even when a full start shape is passed.
    MapSet fewer = maps_at(VPoint2DVec(truth.inq(0, points - 2)), 1.0);
    {
        ReportCapture reports;
        EXPECT_TRUE(model.fit(fewer.pointers).empty());
        EXPECT_TRUE(model.fit(truth, fewer.pointers).empty());
        EXPECT_EQ(reports.texts(), QStringList({"VShapeFactorClosest::fit -- the number of confidence maps is wrong\n",
                                                "VShapeFactorClosest::fit -- the number of confidence maps is wrong\n"}));
        // The count is checked before retraining, so a refused fit leaves the analyser as
        // untrained as before.
        EXPECT_TRUE(model.inq_factor_analyser().inq_mean().inq_is_empty());
    }
    const VPoint2DVec fitted = model.fit(maps.pointers);
    EXPECT_FALSE(model.inq_factor_analyser().inq_mean().inq_is_empty());
    EXPECT_LT(max_distance(fitted, truth), 0.5);
}

TEST(VShapeFactorClosestTest, TheConfigurationNestsTheFactorModelsAndCopiesOnlyTheCount)
{
    VShapeFactorClosest model;
    model.set_no_closest(42);
    model.set_no_factors(2);
    model.set_constrain_to_subspace_flag(true);
    VXmlDoc doc;
    doc.add_root(model.write_config_to_xml(&doc));
    const VXmlNode root = doc.inq_root();
    EXPECT_EQ(root.inq_name(), VString("VShapeFactorClosest"));
    EXPECT_EQ(root.inq_first_child().inq_name(), VString("VShapeFactor"));
    VShapeFactorClosest read;
    EXPECT_TRUE(read.read_config_from_xml(root));
    EXPECT_EQ(read.inq_no_closest(), 42u);
    EXPECT_EQ(read.inq_no_factors(), 2);
    EXPECT_TRUE(read.inq_constrain_to_subspace_flag());

    // target keeps its own 3 factors and cleared flag: copy_config carries over the number of
    // closest shapes only, whereas the XML above carried all three settings.
    VShapeFactorClosest target;
    target.copy_config(model);
    EXPECT_EQ(target.inq_no_closest(), 42u);
    EXPECT_EQ(target.inq_no_factors(), 3);
    EXPECT_FALSE(target.inq_constrain_to_subspace_flag());

    VShapeFactor factor;
    ReportCapture reports;
    // 5 differs from the 42 copied before, so the last check shows that the refused copy left the
    // value alone.
    target.set_no_closest(5);
    target.copy_config(factor);
    EXPECT_EQ(reports.single(), "VShapeFactorClosest::copy_config -- the pointer is not valid\n");
    EXPECT_EQ(target.inq_no_closest(), 5u);
}

TEST(VShapeFactorClosestTest, TheShapesLiveInAFloatSideFile)
{
    QTemporaryDir dir;
    const VString file(dir.filePath("shape.xml"));
    VShapeFactorClosest model;
    model.set_no_closest(12);
    ASSERT_TRUE(model.train(training_shapes(points, 30, 34)));
    std::unique_ptr<VPipelineComponentBase> read = saved_and_read(model, file);
    // The name is built from the XML file's base name. 360 floats after a 24-byte header make 1464
    // bytes in all.
    const QString side = dir.filePath("shape_FA_CL.bin");
    ASSERT_TRUE(QFileInfo::exists(side));
    // The float record: count 5, five sizes, then 4 bytes per element.
    EXPECT_EQ(QFileInfo(side).size(), 24 + 4 * 2 * points * 30);

    auto* copy = dynamic_cast<VShapeFactorClosest*>(read.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->inq_no_closest(), 12u);
    ASSERT_EQ(copy->inq_data().inq_no_rows(), 2 * points);
    ASSERT_EQ(copy->inq_data().inq_no_cols(), 30);
    // Elements are stored as floats, so the expected value is narrowed and widened again in the
    // same way; then the match is exact. The mean is only compared to 1e-6.
    for (int i = 0; i < copy->inq_data().inq_count(); ++i)
        EXPECT_EQ(copy->inq_data().inq(i), double(float(model.inq_data().inq(i))));
    EXPECT_NEAR(copy->inq_data_mean().inq(0), model.inq_data_mean().inq(0), 1e-6);

    // The constructor reads the same file.
    VShapeFactorClosest built(VString(side), 2, true, true, 0.5, 9);
    // Both objects read the same floats, so this comparison can be exact; against the model in
    // memory it could differ by the narrowing.
    EXPECT_TRUE(built.inq_data() == copy->inq_data());
    EXPECT_EQ(built.inq_max_rand_starts(), 2);
    EXPECT_TRUE(built.inq_project_to_subspace_after());
    EXPECT_EQ(built.inq_no_closest(), 9u);

    // Without its side file the parameters are refused and nothing changes.
    QFile::remove(side);
    VXmlDoc again(file);
    const VXmlNode params = again.inq_root().inq_first_child().inq_next_sibling();
    ReportCapture reports;
    EXPECT_FALSE(copy->read_params_from_xml(params));
    // The path between the two checked ends depends on the temporary directory, so only the start
    // and the end are compared.
    EXPECT_TRUE(reports.single().startsWith("VShapeFactorClosest::read_params_from_xml -- cannot find data file: "));
    EXPECT_TRUE(reports.single().endsWith("shape_FA_CL.bin\n"));
    EXPECT_EQ(copy->inq_data().inq_no_cols(), 30);
}

TEST(VShapeFactorClosestTest, AStoredFactorCountTheAnalyserCannotTrainWithRefusesTheModel)
{
    // The analyser is trained with the stored count at every prediction:
    // with no factors it would fail there, long after the model was read.
    QTemporaryDir dir;
    const VString file(dir.filePath("shape.xml"));
    VShapeFactorClosest model;
    model.set_no_closest(12);
    model.set_no_factors(2);
    ASSERT_TRUE(model.train(training_shapes(points, 30, 35)));
    ASSERT_NE(saved_and_read(model, file), nullptr);
    QFile stored(dir.filePath("shape.xml"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QString good = QString::fromUtf8(stored.readAll());
    stored.close();
    // The replace below changes every occurrence, so the text must hold exactly one, or another
    // component's setting might change as well.
    ASSERT_EQ(good.count(QStringLiteral("no_factors=\"2\"")), 1);

    // 2 x 6 coordinates: from 1 to 11 factors.
    const struct {
        const char* count;
        bool read;
    } cases[] = {{"0", false}, {"-2", false}, {"12", false}, {"400", false}, {"1", true}, {"11", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        // Each case starts from the untouched text, so no earlier count lingers.
        QFile out(dir.filePath("shape.xml"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QString(good).replace(QStringLiteral("no_factors=\"2\""),
                                        QStringLiteral("no_factors=\"%1\"").arg(QLatin1String(c.count)))
                      .toUtf8());
        out.close();
        VXmlDoc loaded(file);
        ReportCapture reports;
        std::unique_ptr<VPipelineComponentBase> read =
            VPipelineComponentBase::read_trained_component_from_xml(loaded.inq_root(), true);
        if (!c.read) {
            EXPECT_EQ(read, nullptr);
            EXPECT_TRUE(reports.texts().contains(
                QStringLiteral("VShapeFactorClosest::read_params_from_xml -- the number of factors must be from 1 "
                               "to below the shape's 12 coordinates, not %1\n")
                    .arg(QLatin1String(c.count))));
            continue;
        }
        auto* copy = dynamic_cast<VShapeFactorClosest*>(read.get());
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(reports.none());
        EXPECT_EQ(copy->inq_no_factors(), QString(QLatin1String(c.count)).toInt());
        // A complete shape is explained by the model unchanged.
        const VPoint2DVec shape = VShapeColumnToPoints(copy->inq_data().inq_col(4));
        // Predicting trains the analyser on the 12 closest shapes with the stored count, so the
        // two accepted limits, 1 and 11, are also shown to be usable.
        EXPECT_LT(max_distance(copy->predict_missing_points(shape), shape), 1e-9);
    }
}
