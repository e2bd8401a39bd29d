// De Noiser, Quantiser and Direction Finder together in a net on a real
// photo: the de-noised picture split into areas and mapped for direction;
// undo and a net file keep every pixel.
#include "operations/advanced/DirectionFinderOp.h"
#include "operations/advanced/QuantiserOp.h"
#include "operations/advanced/denoise/DeNoiserOp.h"

#include "foundation/files/ZFilePath.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "tests/operations/advanced/AdvancedTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

struct Results {
    std::unique_ptr<ZGeneralPixelMap> denoised;
    std::vector<std::unique_ptr<ZGeneralPixelMap>> areas;
    std::unique_ptr<ZGeneralPixelMap> cos_map, sin_map;
};

Results render_all(OperationNet& net, DeNoiserOp* denoiser, QuantiserOp* quantiser, DirectionFinderOp* finder)
{
    Results r;
    r.denoised = render(net, denoiser);
    for (int i = 0; i < quantiser->inq_max_n_outputs(); ++i)
        r.areas.push_back(render_output_image(net, quantiser, i));
    r.cos_map = render_output_image(net, finder, 0);
    r.sin_map = render_output_image(net, finder, 1);
    return r;
}

// The largest channel difference of two maps of one size.
int largest_difference(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b)
{
    int worst = 0;
    const int channels = a.inq_n_channels_of_map();
    for (int y = 0; y < a.inq_height(); ++y)
        for (int x = 0; x < a.inq_width(); ++x)
            for (int c = 0; c < channels; ++c)
                worst = std::max(worst, std::abs(sample(a, x, y, c) - sample(b, x, y, c)));
    return worst;
}

// The share of pixels that differ.
double differing_share(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b)
{
    int n = 0;
    for (int y = 0; y < a.inq_height(); ++y)
        for (int x = 0; x < a.inq_width(); ++x)
            n += sample(a, x, y) != sample(b, x, y);
    return static_cast<double>(n) / (static_cast<double>(a.inq_width()) * a.inq_height());
}

// The same results. The filter's vectorised sums may differ in the last bit
// with where its working images lie, so a de-noised value may move by one
// and, rarely, a pixel next to it cross a limit.
void expect_same(const Results& a, const Results& b)
{
    ASSERT_TRUE(a.denoised && b.denoised && a.cos_map && b.cos_map && a.sin_map && b.sin_map);
    EXPECT_LE(largest_difference(*a.denoised, *b.denoised), 1);
    ASSERT_EQ(a.areas.size(), b.areas.size());
    for (size_t i = 0; i < a.areas.size(); ++i) {
        ASSERT_TRUE(a.areas[i] && b.areas[i]);
        EXPECT_LT(differing_share(*a.areas[i], *b.areas[i]), 0.002) << i;
    }
    EXPECT_LT(differing_share(*a.cos_map, *b.cos_map), 0.002);
    EXPECT_LT(differing_share(*a.sin_map, *b.sin_map), 0.002);
}

} // namespace

TEST(AnalysisOpsNetTest, DenoisedPhotoSplitAndMappedSurvivesUndoAndANetFile)
{
    register_advanced_test_kinds();
    auto photo = load_test_photo(240);
    if (!photo)
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    const ZGeneralPixelMap original(*photo);
    OperationNet net("Analysis", 100);
    PixelMapOperation* source = add_map_source(net, photo.release());
    auto* denoiser = static_cast<DeNoiserOp*>(net.add_operation(OpTypeIds::de_noiser, 1, 0, nullptr));
    denoiser->set_input(source, 0, 0);
    auto* quantiser = static_cast<QuantiserOp*>(net.add_operation(OpTypeIds::quantiser, 2, 0, nullptr));
    quantiser->set_input(denoiser, 0, 0);
    auto* finder = static_cast<DirectionFinderOp*>(net.add_operation(OpTypeIds::direction_finder, 2, 1, nullptr));
    finder->set_input(denoiser, 0, 0);
    net.set_parameter(quantiser->areas_parameter(), 3);
    net.set_parameter(denoiser->luminance_parameter(), 0.3f);

    const Results first = render_all(net, denoiser, quantiser, finder);
    ASSERT_TRUE(first.denoised);
    EXPECT_FALSE(same_pixels(*first.denoised, original));
    ASSERT_EQ(first.areas.size(), 3u);
    // Each area holds part of the photo; together they hold all of it.
    const int w = original.inq_width(), h = original.inq_height();
    std::vector<int> counts(3, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int n = 0;
            for (int i = 0; i < 3; ++i)
                if (sample(*first.areas[static_cast<size_t>(i)], x, y) == 255) {
                    ++n;
                    ++counts[static_cast<size_t>(i)];
                }
            ASSERT_EQ(n, 1);
        }
    for (int c : counts)
        EXPECT_GT(c, w * h / 50);

    // A change and its undo: the pixels come back.
    net.set_parameter(denoiser->search_radius_parameter(), 5);
    net.set_parameter(quantiser->tweak_parameter(), 0.7f);
    net.set_parameter(finder->scale_parameter(), 0.9f);
    const Results changed = render_all(net, denoiser, quantiser, finder);
    ASSERT_TRUE(changed.denoised);
    EXPECT_FALSE(same_pixels(*changed.denoised, *first.denoised));
    net.undo();
    net.undo();
    net.undo();
    expect_same(render_all(net, denoiser, quantiser, finder), first);

    // Through a net file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("analysis.net"));
    save_operation_net(net, ZFilePath(path));
    OperationNetSet loaded = load_operation_net(ZFilePath(path));
    ASSERT_TRUE(loaded.main);
    DeNoiserOp* d = nullptr;
    QuantiserOp* q = nullptr;
    DirectionFinderOp* f = nullptr;
    for (PixelMapOperation* o : loaded.main->inq_operations()) {
        if (auto* x = dynamic_cast<DeNoiserOp*>(o))
            d = x;
        else if (auto* y = dynamic_cast<QuantiserOp*>(o))
            q = y;
        else if (auto* z = dynamic_cast<DirectionFinderOp*>(o))
            f = z;
        else if (o->inq_meta()->inq_n_inputs() == 0)
            set_map_source(o, original.clone());
    }
    ASSERT_TRUE(d && q && f);
    EXPECT_EQ(q->areas_parameter()->inq_value(), 3);
    EXPECT_FLOAT_EQ(d->luminance_parameter()->inq_value(), 0.3f);
    expect_same(render_all(*loaded.main, d, q, f), first);
}
