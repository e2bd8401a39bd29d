// A sparkle of one real photo over another, as a user builds it: the second
// photo scaled down to a small stamp and pasted wherever the first is close
// to a colour of its own. A change and its undo give back the same pixels,
// and the net survives a save and a load.
#include "foundation/files/ZFilePath.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/OperationNet.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/ScaleOp.h"
#include "operations/sparkle/ColourBlurOp.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "tests/operations/blur/support/BlurTestSupport.h"
#include "tests/operations/sparkle/SparkleTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Chain {
    LoadImageOp* first = nullptr;
    LoadImageOp* second = nullptr;
    ScaleOp* stamp = nullptr;
    ColourBlurOp* sparkle = nullptr;
};

Chain build(OperationNet& net, const QStringList& photos, const ZF_Pixel& colour)
{
    Chain c;
    c.first = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
    net.set_parameter(c.first->file_name_parameter(), photos[0]);
    c.second = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 1, nullptr));
    net.set_parameter(c.second->file_name_parameter(), photos[1]);
    // Without a size reference the scale is in per cent of 1000 pixels: a
    // 24 x 18 stamp.
    c.stamp = static_cast<ScaleOp*>(net.add_operation(OpTypeIds::scale, 1, 1, nullptr));
    net.set_input(c.stamp, c.second, 0, 0);
    net.set_parameter(c.stamp->width_parameter(), 2.4f);
    net.set_parameter(c.stamp->height_parameter(), 1.8f);
    c.sparkle = static_cast<ColourBlurOp*>(net.add_operation(OpTypeIds::colour_blur, 2, 0, nullptr));
    net.set_input(c.sparkle, c.first, 0, 0);
    net.set_input(c.sparkle, c.stamp, 1, 0);
    net.set_parameter(c.sparkle->colour_parameter(), colour);
    net.set_parameter(c.sparkle->threshold_parameter(), 0.1f);
    net.set_parameter(c.sparkle->density_parameter(), 0.5f);
    net.set_parameter(c.sparkle->merge_type_parameter(), 4);
    return c;
}

class SparkleEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { register_sparkle_test_kinds(); }
};

TEST_F(SparkleEndToEndTest, OnePhotoSparkledOverAnother)
{
    const QStringList photos = wallpaper_photos(2);
    if (photos.size() < 2)
        GTEST_SKIP() << "two photos of plasma-workspace-wallpapers are needed";
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("sparkle.onet"));
    std::unique_ptr<ZGeneralPixelMap> result;
    {
        OperationNet net("Main", 1);
        // The colour to look for: the first photo's own, at its centre.
        Chain probe = build(net, photos, ZF_Pixel(1.0, 1.0, 1.0, 1.0));
        const auto photo = render(net, probe.first);
        ASSERT_TRUE(photo);
        const int cx = photo->inq_width() / 2;
        const int cy = photo->inq_height() / 2;
        // Half-way values, so that a colour kept in the file to a few decimals
        // still truncates to the same channel values.
        const ZF_Pixel colour((sample(*photo, cx, cy, 2) + 0.5) / 255.0, (sample(*photo, cx, cy, 1) + 0.5) / 255.0,
                              (sample(*photo, cx, cy, 0) + 0.5) / 255.0, 1.0);
        net.set_parameter(probe.sparkle->colour_parameter(), colour);
        const ZVirtualGeneralPixelMap* stamp = probe.stamp->inq_output(0);
        ASSERT_TRUE(stamp);
        EXPECT_EQ(stamp->inq_width(), 24);
        EXPECT_EQ(probe.sparkle->inq_half_width(), 12);

        const auto first = render(net, probe.sparkle);
        ASSERT_TRUE(first);
        EXPECT_GT(max_difference(*first, *photo), 20);

        // A softer threshold, then its undo.
        const int steps = net.inq_undo_stack()->count();
        net.set_parameter(probe.sparkle->threshold_parameter(), 0.02f);
        EXPECT_EQ(net.inq_undo_stack()->count(), steps + 1);
        const auto changed = render(net, probe.sparkle);
        ASSERT_TRUE(changed);
        EXPECT_FALSE(same_pixels(*changed, *first, 3));
        net.undo();
        EXPECT_FLOAT_EQ(probe.sparkle->threshold_parameter()->inq_value(), 0.1f);
        const auto undone = render(net, probe.sparkle);
        ASSERT_TRUE(undone);
        EXPECT_TRUE(same_pixels(*undone, *first, 4));

        // The sequential reference over the photo and the stamp as rendered
        // (the fourth channel the photo's).
        SparkleSettings s;
        s.step = probe.sparkle->inq_step(0);
        s.threshold = 0.1f;
        s.merge_type = 4;
        s.target[0] = colour.blue;
        s.target[1] = colour.green;
        s.target[2] = colour.red;
        const auto stamp_pixels = render(net, probe.stamp);
        ASSERT_TRUE(stamp_pixels);
        EXPECT_TRUE(same_pixels(*undone, *reference_sparkle(*photo, *stamp_pixels, nullptr, s), 4));

        result = std::make_unique<ZGeneralPixelMap>(*undone);
        save_operation_net(net, ZFilePath(saved));
    }
    OperationNetSet nets = load_operation_net(ZFilePath(saved));
    ASSERT_TRUE(nets.main);
    ColourBlurOp* sparkle = nullptr;
    for (PixelMapOperation* op : nets.main->inq_operations())
        if (op->inq_type_id() == OpTypeIds::colour_blur)
            sparkle = static_cast<ColourBlurOp*>(op);
    ASSERT_NE(sparkle, nullptr);
    EXPECT_EQ(sparkle->merge_type_parameter()->inq_value(), 4);
    EXPECT_FLOAT_EQ(sparkle->threshold_parameter()->inq_value(), 0.1f);
    EXPECT_FLOAT_EQ(sparkle->density_parameter()->inq_value(), 0.5f);
    const auto reloaded = render(*nets.main, sparkle);
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(same_pixels(*reloaded, *result, 4));
}

} // namespace
