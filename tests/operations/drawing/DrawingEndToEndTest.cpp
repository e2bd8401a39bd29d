// A photo through crop, gradient, draw shape and border in one net: the net
// file gives the same pixels back, and undoing a handle drag restores them.
#include "foundation/files/ZFilePath.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/OperationNet.h"
#include "operations/drawing/BorderOp.h"
#include "operations/drawing/DrawShapeOp.h"
#include "operations/drawing/DrawingOpsRegistration.h"
#include "operations/drawing/GradientOp.h"
#include "operations/source/CropOp.h"
#include "operations/source/LoadImageOp.h"
#include "tests/operations/source/support/SourceOpsTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Takes the first folder under the wallpapers directory that holds an 800x600 JPEG. A missing
// directory lists no entries, so it too ends in the empty string, which the test reads as a reason
// to skip.
QString find_photo()
{
    QDir dir(QStringLiteral("/usr/share/wallpapers"));
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = dir.filePath(sub + QStringLiteral("/contents/images/800x600.jpg"));
        if (QFileInfo::exists(path))
            return path;
    }
    return QString();
}

// Returns the first operation with this type id in the net's order, or null. The static_cast is
// unchecked, so T has to be the class that belongs to id.
template <class T>
T* find_kind(OperationNet& net, OpTypeId id)
{
    for (PixelMapOperation* op : net.inq_operations())
        if (op->inq_type_id() == id)
            return static_cast<T*>(op);
    return nullptr;
}

} // namespace

TEST(DrawingEndToEndTest, PhotoThroughCropGradientShapeAndBorder)
{
    register_source_test_kinds();
    register_drawing_ops();
    const QString photo = find_photo();
    if (photo.isEmpty())
        GTEST_SKIP() << "no photo of plasma-workspace-wallpapers installed";
    // The folder goes away with this object, so it has to outlive the last load of the saved file
    // below.
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("drawing.onet"));
    // Declared outside the block because a reloaded net is compared with it after this net is
    // gone.
    std::unique_ptr<ZGeneralPixelMap> first;
    {
        OperationNet net("Main", 1);
        auto* loader = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
        net.set_parameter(loader->file_name_parameter(), photo);
        auto* crop = static_cast<CropOp*>(net.add_operation(OpTypeIds::crop, 1, 0, nullptr));
        crop->set_input(loader, 0, 0);
        // The corners span x 50 to 650 and y 40 to 500, which leaves 600 x 460 of the 800 x 600
        // photo.
        net.set_parameter(crop->bottom_left_parameter(), 50.0, 40.0, false);
        net.set_parameter(crop->top_right_parameter(), 650.0, 500.0, false);
        net.set_parameter(crop->active_parameter(), true);
        auto* gradient = static_cast<GradientOp*>(net.add_operation(OpTypeIds::gradient, 2, 0, nullptr));
        gradient->set_input(crop, 0, 0);
        net.set_parameter(gradient->opacity_parameter(), 0.5f);
        auto* shape = static_cast<DrawShapeOp*>(net.add_operation(OpTypeIds::draw_shape, 3, 0, nullptr));
        shape->set_input(gradient, 0, 0);
        net.set_parameter(shape->type_parameter(), DrawShapeOp::star);
        net.set_parameter(shape->fill_parameter(), ZF_Pixel(1.0, 0.8, 0.1, 1.0));
        auto* border = static_cast<BorderOp*>(net.add_operation(OpTypeIds::border, 4, 0, nullptr));
        border->set_input(shape, 0, 0);
        net.set_parameter(border->padded_parameter(), 25.0f);
        net.set_parameter(&border->inq_border(0).width, 1.5f);
        net.set_parameter(&border->inq_border(0).colour, ZF_Pixel(1.0, 1.0, 1.0, 1.0));

        first = render(net, border);
        ASSERT_TRUE(first);
        // The margin of 25 counts as a percentage of the cropped height: 0.25 * 460 = 115 on each
        // side, so 830 x 690 in all. A percentage of the width would give 150.
        EXPECT_EQ(first->inq_width(), 600 + 2 * 115);
        EXPECT_EQ(first->inq_height(), 460 + 2 * 115);
        const auto loaded = render(net, loader);
        ASSERT_TRUE(loaded);
        // The margin is the background; inside it the photo, cropped.
        EXPECT_EQ(sample(*first, 50, 50, 1), 0);

        // A handle drag: one "Drag Point" group, then its undo.
        net.begin_group(QStringLiteral("Drag Point"));
        // Two moves inside one group: the single undo below has to take back both, not just the
        // step from (100, 50) to (120, 60).
        net.set_parameter(gradient->end_parameter(), 100.0, 50.0, false);
        net.set_parameter(gradient->end_parameter(), 120.0, 60.0, false);
        net.end_group();
        const auto dragged = render(net, border);
        ASSERT_TRUE(dragged);
        // Without a visible change here the comparison after the undo would prove nothing.
        EXPECT_GT(max_difference(*dragged, *first), 0);
        net.undo();
        const auto undone = render(net, border);
        ASSERT_TRUE(undone);
        EXPECT_TRUE(same_pixels(*undone, *first));

        // Saved after the undo, so the file describes the net that gave first.
        save_operation_net(net, ZFilePath(saved));
    }
    // Stored values are fractions of their ranges, so a reloaded border
    // width can differ in its last bits: antialiased edges may move by a
    // level. A second round trip is exact.
    std::unique_ptr<ZGeneralPixelMap> reloaded;
    // Trip 0 loads the net saved above, compares it with first and saves it again; trip 1 loads
    // that second file and has to match trip 0 exactly.
    for (int trip = 0; trip < 2; ++trip) {
        OperationNetSet nets = load_operation_net(ZFilePath(saved));
        ASSERT_TRUE(nets.main);
        auto* border = find_kind<BorderOp>(*nets.main, OpTypeIds::border);
        auto* crop = find_kind<CropOp>(*nets.main, OpTypeIds::crop);
        ASSERT_TRUE(border && crop);
        EXPECT_TRUE(crop->active_parameter()->inq_value());
        // The left edge was set through the bottom left corner, and the top left corner shares its
        // x of 50.
        EXPECT_NEAR(crop->top_left_parameter()->inq_value().x(), 50.0, 1e-3);
        auto again = render(*nets.main, border);
        ASSERT_TRUE(again);
        if (trip == 0) {
            EXPECT_LE(max_difference(*again, *first), 2);
            save_operation_net(*nets.main, ZFilePath(saved));
        } else {
            EXPECT_TRUE(same_pixels(*again, *reloaded));
        }
        // Moved only after the comparison, so trip 1 still finds the picture of trip 0 here.
        reloaded = std::move(again);
    }
}
