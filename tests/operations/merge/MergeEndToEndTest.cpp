// Two real photos merged as the Sky and Distance sections do: the second
// photo in Overlay over the first, limited to the first photo's sky and
// placed at an offset. An edit of the second photo redraws only where it
// lies and gives the full render's pixels; a dragged Offset is one undo
// step; the net survives a save and a load.
#include "foundation/files/ZFilePath.h"
#include "operations/blur/BlurOp.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/OperationNet.h"
#include "operations/merge/MergeOp.h"
#include "operations/selections/MakeColourSelectionOp.h"
#include "operations/selections/SelectionOpsRegistration.h"
#include "operations/source/LoadImageOp.h"
#include "tests/operations/blur/support/BlurTestSupport.h"
#include "tests/operations/merge/support/MergeTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace {

struct Chain {
    LoadImageOp* first = nullptr;
    LoadImageOp* second = nullptr;
    MakeColourSelectionOp* sky = nullptr;
    MakeColourSelectionOp* sky2 = nullptr;
    BlurOp* blur = nullptr;
    MergeOp* merge = nullptr;
};

// first -> sky selection -> Merge input 0; second -> its own sky -> a blur
// confined to that sky -> Merge input 1.
Chain build(OperationNet& net, const QStringList& photos, float radius)
{
    Chain c;
    c.first = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
    net.set_parameter(c.first->file_name_parameter(), photos[0]);
    c.second = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 1, nullptr));
    net.set_parameter(c.second->file_name_parameter(), photos[1]);
    c.sky = static_cast<MakeColourSelectionOp*>(net.add_operation(OpTypeIds::make_colour_selection, 1, 0, nullptr));
    net.set_input(c.sky, c.first, 0, 0);
    net.set_parameter(c.sky->name_parameter(), QStringLiteral("Sky"));
    net.set_parameter(c.sky->colour_parameter(), ZF_Pixel(0.55, 0.7, 0.9, 1.0));
    net.set_parameter(c.sky->area_parameter(), 0.3f);
    c.sky2 = static_cast<MakeColourSelectionOp*>(net.add_operation(OpTypeIds::make_colour_selection, 1, 1, nullptr));
    net.set_input(c.sky2, c.second, 0, 0);
    net.set_parameter(c.sky2->name_parameter(), QStringLiteral("Far"));
    net.set_parameter(c.sky2->colour_parameter(), ZF_Pixel(0.4, 0.5, 0.4, 1.0));
    net.set_parameter(c.sky2->area_parameter(), 0.3f);
    c.blur = static_cast<BlurOp*>(net.add_operation(OpTypeIds::blur, 2, 1, nullptr));
    net.set_input(c.blur, c.sky2, 0, 0);
    net.set_parameter(c.blur->area_parameter(), c.sky2->id_parameter()->inq_value());
    net.set_parameter(c.blur->radius_parameter(), radius);
    c.merge = static_cast<MergeOp*>(net.add_operation(OpTypeIds::merge, 3, 0, nullptr));
    net.set_input(c.merge, c.sky, 0, 0);
    net.set_input(c.merge, c.blur, 1, 0);
    net.set_parameter(c.merge->merge_type_parameter(), int(merge_overlay));
    net.set_parameter(c.merge->opacity_parameter(), 0.8f);
    net.set_parameter(c.merge->area_parameter(), c.sky->id_parameter()->inq_value());
    net.set_parameter(c.merge->offset_parameter(), 13.5, -7.0, false);
    return c;
}

class MergeEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_merge_test_kinds();
        static std::once_flag once;
        std::call_once(once, [] { register_selection_ops(); });
    }
};

TEST_F(MergeEndToEndTest, PhotosUnderASkySelectionAtAnOffset)
{
    const QStringList photos = wallpaper_photos(2);
    if (photos.size() < 2)
        GTEST_SKIP() << "two photos of plasma-workspace-wallpapers are needed";
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("merge.onet"));
    std::unique_ptr<ZGeneralPixelMap> merged;
    {
        OperationNet net("Main", 1);
        Chain c = build(net, photos, 0.5f);
        ASSERT_EQ(c.merge->inq_area_source(), 0);
        ASSERT_EQ(c.merge->inq_n_inputs(), 3);
        const auto first = render(net, c.merge);
        const auto background = render(net, c.first);
        ASSERT_TRUE(first && background);
        // The sky is blended, the rest is the first photo.
        EXPECT_GT(max_difference(*first, *background), 10);

        // An edit of the second photo's far area, then a redraw.
        net.set_parameter(c.blur->radius_parameter(), 2.0f);
        const auto redrawn = render(net, c.merge);
        ASSERT_TRUE(redrawn);
        EXPECT_GT(max_difference(*redrawn, *first), 0);
        OperationNet fresh("Fresh", 1);
        Chain f = build(fresh, photos, 2.0f);
        const auto full = render(fresh, f.merge);
        ASSERT_TRUE(full);
        EXPECT_TRUE(same_pixels(*redrawn, *full, 3));

        // A drag of the Offset: many moves, one undo step.
        const int steps = net.inq_undo_stack()->count();
        net.begin_group(QStringLiteral("Move Offset"));
        for (int i = 1; i <= 5; ++i)
            net.set_parameter(c.merge->offset_parameter(), 13.5 + 3 * i, -7.0 + i, false);
        net.end_group();
        EXPECT_EQ(net.inq_undo_stack()->count(), steps + 1);
        EXPECT_EQ(c.merge->inq_rounded_offset(), ZIntPoint(28, -2));
        EXPECT_FALSE(same_pixels(*render(net, c.merge), *redrawn, 3));
        net.undo();
        EXPECT_EQ(c.merge->offset_parameter()->inq_value(), QPointF(13.5, -7.0));
        const auto undone = render(net, c.merge);
        ASSERT_TRUE(undone);
        EXPECT_TRUE(same_pixels(*undone, *redrawn, 3));

        merged = std::make_unique<ZGeneralPixelMap>(*undone);
        save_operation_net(net, ZFilePath(saved));
    }
    OperationNetSet nets = load_operation_net(ZFilePath(saved));
    ASSERT_TRUE(nets.main);
    MergeOp* merge = nullptr;
    for (PixelMapOperation* op : nets.main->inq_operations())
        if (op->inq_type_id() == OpTypeIds::merge)
            merge = static_cast<MergeOp*>(op);
    ASSERT_NE(merge, nullptr);
    EXPECT_EQ(merge->merge_type_parameter()->inq_value(), int(merge_overlay));
    EXPECT_FLOAT_EQ(merge->opacity_parameter()->inq_value(), 0.8f);
    // The file keeps the Offset as a fraction of the picture: a hair off,
    // yet the same whole-pixel placement.
    EXPECT_NEAR(merge->offset_parameter()->inq_value().x(), 13.5, 1e-5);
    EXPECT_NEAR(merge->offset_parameter()->inq_value().y(), -7.0, 1e-5);
    EXPECT_EQ(merge->inq_rounded_offset(), ZIntPoint(14, -7));
    EXPECT_NE(merge->area_parameter()->inq_value(), 0);
    EXPECT_EQ(merge->inq_name(), QStringLiteral("Overlay Merge"));
    const auto reloaded = render(*nets.main, merge);
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(same_pixels(*reloaded, *merged, 3));
}

} // namespace
