// Recolor on a real photo: the committed summer_1am with our "water" style,
// the label file's water as the Area. Outside the water the photo stays,
// inside the style's slider moves it, undo gives the bytes back, and the
// net read back from its file renders the same picture. A small part of a
// photo painted away restyles the picture only near it.
#include "operations/recolour/SwatchOp.h"

#include "foundation/files/ZFilePath.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/source/SourceOpsRegistration.h"
#include "tests/operations/recolour/support/RecolourSceneSupport.h"
#include "tests/operations/recolour/support/RecolourTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"
#include "tests/support/SourceFolder.h"

#include <QImage>
#include <QTemporaryDir>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

namespace {

using namespace recolour_scene;

const QString source_dir = inq_source_path("");

class SwatchOpSceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_general_test_kinds();
        register_recolour_test_kind();
        static std::once_flag once;
        std::call_once(once, [] { register_source_ops(); });
        saved_data = inq_data_directory();
        set_data_directory(ZFilePath(source_dir + QStringLiteral("/data"), true));
        QString error;
        ASSERT_TRUE(write_water_mask(folder.filePath(QStringLiteral("water.png")), error)) << error.toStdString();
    }
    void TearDown() override { set_data_directory(saved_data); }

    QTemporaryDir folder;
    ZFilePath saved_data;
};

}  // namespace

TEST_F(SwatchOpSceneTest, WaterStyleChangesOnlyTheWaterAndUndoAndFilesKeepThePicture)
{
    OperationNet net("Lake", 100);
    const Scene scene = build_scene(net, folder.filePath(QStringLiteral("water.png")));
    SwatchOp* op = scene.recolour;
    ASSERT_EQ(op->inq_n_presets(), 9);  // the average and eight photos
    EXPECT_EQ(op->inq_parameter(1)->inq_name(), QStringLiteral("BytheWater"));
    ASSERT_EQ(op->inq_n_inputs(), 2);

    net.set_parameter(op->weight_parameter(1), 1.0f);
    auto first = render(net, op);
    auto photo = render(net, scene.photo);
    auto mask = render(net, scene.mask);
    ASSERT_TRUE(first && photo && mask);
    ASSERT_EQ(first->inq_width(), photo->inq_width());
    int64_t inside = 0;
    int64_t changed = 0;
    for (int y = 0; y < photo->inq_height(); ++y)
        for (int x = 0; x < photo->inq_width(); ++x) {
            const bool water = sample(*mask, x, y, 0) != 0;
            inside += water;
            int difference = 0;
            for (int k = 0; k < 3; ++k)
                difference = std::max(difference, std::abs(sample(*first, x, y, k) - sample(*photo, x, y, k)));
            if (!water)
                ASSERT_LE(difference, 1) << x << "," << y;
            else
                changed += difference > 2;
            ASSERT_EQ(sample(*first, x, y, 3), sample(*photo, x, y, 3));
        }
    ASSERT_GT(inside, 10000);
    EXPECT_GT(changed, inside / 4);

    // A second slider, undone: the first picture byte for byte.
    net.set_parameter(op->weight_parameter(3), 0.8f);
    auto second = render(net, op);
    ASSERT_TRUE(second);
    EXPECT_FALSE(same_pixels(*second, *first));
    net.inq_undo_stack()->undo();
    EXPECT_EQ(op->weight_parameter(3)->inq_value(), 0.0f);
    auto undone = render(net, op);
    ASSERT_TRUE(undone);
    EXPECT_TRUE(same_pixels(*undone, *first));

    // The net written and read back renders the same picture.
    OperationNet loaded("Loaded", 100);
    SwatchOp* again = reload_net(net, loaded, true);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->inq_n_presets(), 9);
    auto reloaded = render(loaded, again);
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(same_pixels(*reloaded, *first));
}

namespace {

// A committed photo at 800 pixels wide as an 8-bit picture; the rows from
// top to bottom of a strip are painted over with the row just above it, as
// a removal fills a thin object with what lies beside it.
std::unique_ptr<ZGeneralPixelMap> photo_painted(const QString& name, const QRectF& strip)
{
    QImage read(source_dir + QStringLiteral("/data/training/photos/") + name + QStringLiteral(".jpg"));
    if (read.isNull())
        return nullptr;
    std::unique_ptr<ZGeneralPixelMap> map = map_of_image(read.scaledToWidth(800, Qt::SmoothTransformation));
    const int w = map->inq_width(), h = map->inq_height();
    if (!strip.isEmpty()) {
        const int x0 = int(strip.left() * w), x1 = int(strip.right() * w);
        const int y0 = int(strip.top() * h), y1 = int(strip.bottom() * h);
        for (int y = y0; y < y1; ++y)
            std::memcpy(map->inq_row(y) + 4 * x0, map->inq_row(y0 - 1) + 4 * x0, size_t(4 * (x1 - x0)));
    }
    return map;
}

}  // namespace

TEST_F(SwatchOpSceneTest, APartPaintedAwayRestylesThePictureOnlyNearIt)
{
    // The dragonfly's wing painted away, as a first session's removal did,
    // with the whole-picture style's first slider moved as the Picture
    // section's is. The palette sampled from the photo moves by a level or
    // two in a few colours. When the palette was paired with the style by
    // exchange passes, that paired it another way and the colours of the
    // sky and leaves far from the wing moved by 3.5 levels on average
    // (more than 8 on 3.4 % of the samples, up to 31).
    std::unique_ptr<ZGeneralPixelMap> pictures[2];
    std::unique_ptr<ZGeneralPixelMap> plain;
    for (int painted = 0; painted < 2; ++painted) {
        std::unique_ptr<ZGeneralPixelMap> photo =
            photo_painted(QStringLiteral("Dragonfly_by_Bolly"), painted ? QRectF(0.62, 0.33, 0.1, 0.04) : QRectF());
        ASSERT_TRUE(photo);
        OperationNet net("Picture", 100);
        auto* op = static_cast<SwatchOp*>(net.add_operation(OpTypeIds::swatch, 5, 0, nullptr));
        PixelMapOperation* source = add_map_source(net, photo.release());
        op->set_input(source, 0, 0);
        net.set_parameter(op->style_parameter(), QStringLiteral("whole picture"));
        ASSERT_GE(op->inq_n_presets(), 2);
        net.set_parameter(op->weight_parameter(0), 0.25f);
        pictures[painted] = render(net, op, 1);
        ASSERT_TRUE(pictures[painted]);
        if (!painted)
            plain = render(net, source, 1);
    }
    ASSERT_TRUE(plain);
    const ZGeneralPixelMap& before = *pictures[0];
    const ZGeneralPixelMap& after = *pictures[1];
    // The top-left two fifths: sky and leaves, far from the wing.
    int64_t styled = 0, off = 0, moved = 0, samples = 0;
    for (int y = 0; y < before.inq_height() * 2 / 5; ++y)
        for (int x = 0; x < before.inq_width() * 2 / 5; ++x)
            for (int k = 0; k < 3; ++k) {
                const int d = std::abs(sample(before, x, y, k) - sample(after, x, y, k));
                moved += d;
                off += d > 8;
                styled += std::abs(sample(before, x, y, k) - sample(*plain, x, y, k)) > 8;
                ++samples;
            }
    EXPECT_GT(styled, samples / 20) << "the style left the photo";
    EXPECT_LT(double(moved) / double(samples), 1.5) << "far colours moved on average";
    EXPECT_LT(off, samples / 100) << off << " of " << samples << " far samples moved by more than 8";
}
