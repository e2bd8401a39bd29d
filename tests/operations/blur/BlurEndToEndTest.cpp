// A photo through the family's kinds in one net: Gaussian blur of the loaded
// photo, noise control guided by the unprocessed photo, depth of field
// driven by a selection; undo, partial redraw and the net file.
#include "foundation/files/ZFilePath.h"
#include "operations/blur/BlurOp.h"
#include "operations/blur/CrossSmartBlurOp.h"
#include "operations/blur/DepthOfFieldOp.h"
#include "operations/blur/DifferentiateOp.h"
#include "operations/blur/DirectedBlurOp.h"
#include "operations/blur/DirectionBlurOp.h"
#include "operations/blur/LocalVarianceOp.h"
#include "operations/blur/NoiseControlOp.h"
#include "operations/blur/SmartBlurOp.h"
#include "operations/blur/SoftMaxOp.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/OperationNet.h"
#include "operations/source/LoadImageOp.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Returns the 800x600 picture of the first wallpaper folder that has one. The result is an empty
// string when the directory is absent or no folder matches, and the caller then skips its test
// instead of failing.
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

class BlurEndToEndTest : public ::testing::Test {
protected:
    // Runs before each test, because add_operation looks kinds up by type id and needs them
    // registered first.
    void SetUp() override { register_blur_test_kinds(); }
};

TEST_F(BlurEndToEndTest, PhotoThroughBlurNoiseControlAndDepthOfField)
{
    const QString photo = find_photo();
    if (photo.isEmpty())
        GTEST_SKIP() << "no photo of plasma-workspace-wallpapers installed";
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("blur.onet"));
    // Declared outside the block below, so the expected pixels outlive the net that rendered them.
    std::unique_ptr<ZGeneralPixelMap> denoised_before;
    {
        // The block ends this net's life before the file is loaded, so the reloaded net has to
        // stand on what was saved.
        OperationNet net("Main", 1);
        auto* loader = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
        net.set_parameter(loader->file_name_parameter(), photo);
        auto* blur = static_cast<BlurOp*>(net.add_operation(OpTypeIds::blur, 1, 0, nullptr));
        blur->set_input(loader, 0, 0);
        // The radius is a percentage of the picture's width: 0.5 on a picture 800 pixels wide is 4
        // pixels.
        net.set_parameter(blur->radius_parameter(), 0.5f);
        auto* noise = static_cast<NoiseControlOp*>(net.add_operation(OpTypeIds::noise_control, 1, 0, nullptr));
        noise->set_input(blur, 0, 0);
        noise->set_input(loader, 1, 0);
        net.set_parameter(noise->amount_parameter(), 0.4f);

        // The reference for both the undo check and the reloaded net. It has to be rendered before
        // the radius changes.
        const auto first = render(net, noise);
        ASSERT_TRUE(first);
        // A Radius change and its undo: the bytes come back.
        net.set_parameter(blur->radius_parameter(), 1.5f);
        // This render has to differ from the first. Without that check, the comparison after the
        // undo would also pass if a changed radius never reached the pixels.
        const auto changed = render(net, noise);
        ASSERT_TRUE(changed);
        EXPECT_GT(max_difference(*changed, *first), 0);
        // Takes back just the latest set_parameter, the step from 0.5 to 1.5. The noise amount set
        // before it stays at 0.4.
        net.undo();
        EXPECT_FLOAT_EQ(blur->radius_parameter()->inq_value(), 0.5f);
        const auto undone = render(net, noise);
        ASSERT_TRUE(undone);
        // The 3 limits the comparison to the colour channels; the fourth channel is not compared.
        EXPECT_TRUE(same_pixels(*undone, *first, 3));
        // A view of part of the picture gives the full render's pixels there.
        OperationNet view_net("View", 1);
        // The partial view gets a net of its own, so nothing already rendered in the first net can
        // supply its pixels.
        auto* loader2 = static_cast<LoadImageOp*>(view_net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
        view_net.set_parameter(loader2->file_name_parameter(), photo);
        auto* blur2 = static_cast<BlurOp*>(view_net.add_operation(OpTypeIds::blur, 1, 0, nullptr));
        blur2->set_input(loader2, 0, 0);
        view_net.set_parameter(blur2->radius_parameter(), 0.5f);
        // Right and bottom edges are exclusive, so this is a block of 256 by 256 pixels inside the
        // photo.
        const ZIntRect area(256, 128, 512, 384);
        const auto part = render_area(view_net, blur2, area);
        // Renders the blur itself, not the noise control behind it. The undo has put its radius
        // back to 0.5, the value blur2 uses; with different radii the comparison would mean
        // nothing.
        const auto whole = render(net, blur);
        ASSERT_TRUE(part && whole);
        EXPECT_TRUE(same_pixels(*crop(*whole, area), *part, 3));

        // A copy, since first goes out of scope with this block.
        denoised_before = std::make_unique<ZGeneralPixelMap>(*first);
        // Saved after the undo, so the file describes the state that produced first: radius 0.5
        // and amount 0.4.
        save_operation_net(net, ZFilePath(saved));
    }
    OperationNetSet nets = load_operation_net(ZFilePath(saved));
    ASSERT_TRUE(nets.main);
    PixelMapOperation* noise = nullptr;
    // The pointers into the old net are gone, so the operation is found again by its type id. The
    // net holds one noise control, which makes the match unambiguous and the cast below valid.
    for (PixelMapOperation* op : nets.main->inq_operations())
        if (op->inq_type_id() == OpTypeIds::noise_control)
            noise = op;
    ASSERT_NE(noise, nullptr);
    EXPECT_FLOAT_EQ(static_cast<NoiseControlOp*>(noise)->amount_parameter()->inq_value(), 0.4f);
    const auto reloaded = render(*nets.main, noise);
    ASSERT_TRUE(reloaded);
    // An exact match can be asked for even with noise control's dither, because both renders cover
    // the whole picture and so the same region.
    EXPECT_TRUE(same_pixels(*reloaded, *denoised_before, 3));

    // Depth of field of the photo, its selection a ramp from sharp (left)
    // to blurred (right).
    auto picture = load_wallpaper(800, bgra8);
    // A null picture is a failure here, not a reason to skip, since find_photo has already found
    // an installed wallpaper.
    ASSERT_TRUE(picture);
    const int w = picture->inq_width();
    const int h = picture->inq_height();
    auto depth = std::make_unique<ZGeneralPixelMap>(w, h, grey8);
    // The ramp runs from 0 in the first column to 255 in the last. With w = 800, column 400 gets
    // 255 * 400 / 799 = 127. The division needs w to be greater than 1.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            set_sample(*depth, x, y, 0, 255 * x / (w - 1));
    OperationNet net("Dof", 1);
    // The source gets a copy of the picture because the original is compared with the output
    // below. The ramp is released to it under component id 4, which leaves depth null.
    auto* source = add_map_source(net, new ZGeneralPixelMap(*picture), {{4, depth.release()}});
    auto* dof = static_cast<DepthOfFieldOp*>(net.add_operation(OpTypeIds::depth_of_field, 1, 0, nullptr));
    dof->set_input(source, 0, 0);
    // Must equal the id under which the ramp was attached to the source, or the operation would
    // not be driven by it.
    net.set_parameter(dof->area_parameter(), 4);
    net.set_parameter(dof->radius_parameter(), 1.0f);
    const auto out = render(net, dof);
    ASSERT_TRUE(out);
    // Compares the outer eighths of the picture, where the ramp is near its ends. With w = 800 the
    // left strip covers ramp values 0 to 31 and the right strip 223 to 255.
    const double left = mean_difference(*crop(*out, ZIntRect(0, 0, w / 8, h)), *crop(*picture, ZIntRect(0, 0, w / 8, h)));
    const double right = mean_difference(*crop(*out, ZIntRect(w - w / 8, 0, w, h)), *crop(*picture, ZIntRect(w - w / 8, 0, w, h)));
    EXPECT_LT(left, right);
    // The comparison above would hold for a tiny difference too. This bound asks for a mean change
    // of more than one level on the blurred side.
    EXPECT_GT(right, 1.0);
}

// Every kind, through a net: a partial redraw gives the pixels of the full
// render (noise control within one level: its dither restarts per region),
// at level 0 and level 1.
TEST_F(BlurEndToEndTest, PartialRedrawMatchesTheFullRenderForEveryKind)
{
    struct Kind {
        const char* name;
        // Adds the operation to the net, connects it and sets its parameters. The three sources
        // are a colour scene, a colour pattern and a grey scene; each kind takes the ones it needs
        // and ignores the rest.
        std::function<PixelMapOperation*(OperationNet&, PixelMapOperation*, PixelMapOperation*, PixelMapOperation*)> make;
        // Largest difference allowed in a sample; 0 asks for identical pixels.
        int tolerance;
    };
    const std::vector<Kind> kinds = {
        {"direction blur",
         [](OperationNet& net, PixelMapOperation* in, PixelMapOperation*, PixelMapOperation*) {
             auto* op = static_cast<DirectionBlurOp*>(net.add_operation(OpTypeIds::direction_blur, 1, 0, nullptr));
             op->set_input(in, 0, 0);
             net.set_parameter(op->distance_parameter(), 3.0f);
             net.set_parameter(op->direction_parameter(), 30.0f);
             return static_cast<PixelMapOperation*>(op);
         },
         0},
        {"smart blur",
         [](OperationNet& net, PixelMapOperation* in, PixelMapOperation*, PixelMapOperation*) {
             auto* op = static_cast<SmartBlurOp*>(net.add_operation(OpTypeIds::smart_blur, 1, 0, nullptr));
             op->set_input(in, 0, 0);
             net.set_parameter(op->radius_parameter(), 3.0f);
             // Component 2 is the mask that build attaches to the first source, so this kind is
             // also checked with a selection.
             net.set_parameter(op->area_parameter(), 2);
             return static_cast<PixelMapOperation*>(op);
         },
         0},
        {"copy shapes",
         [](OperationNet& net, PixelMapOperation* in, PixelMapOperation* other, PixelMapOperation*) {
             auto* op = static_cast<CrossSmartBlurOp*>(net.add_operation(OpTypeIds::cross_smart_blur, 1, 0, nullptr));
             op->set_input(in, 0, 0);
             op->set_input(other, 1, 0);
             net.set_parameter(op->radius_parameter(), 3.0f);
             return static_cast<PixelMapOperation*>(op);
         },
         0},
        {"directed blur",
         [](OperationNet& net, PixelMapOperation* in, PixelMapOperation*, PixelMapOperation* grey) {
             auto* op = static_cast<DirectedBlurOp*>(net.add_operation(OpTypeIds::directed_blur, 1, 0, nullptr));
             op->set_input(in, 0, 0);
             op->set_input(grey, 1, 0);
             // One grey map serves as both the second and the third input. This kind requires all
             // three inputs, and the third accepts one channel only.
             op->set_input(grey, 2, 0);
             net.set_parameter(op->distance_parameter(), 3.0f);
             net.set_parameter(op->distort_parameter(), 0.3f);
             return static_cast<PixelMapOperation*>(op);
         },
         0},
        {"local variance",
         [](OperationNet& net, PixelMapOperation* in, PixelMapOperation*, PixelMapOperation*) {
             auto* op = static_cast<LocalVarianceOp*>(net.add_operation(OpTypeIds::local_variance, 1, 0, nullptr));
             op->set_input(in, 0, 0);
             net.set_parameter(op->radius_parameter(), 2.5f);
             net.set_parameter(op->quality_parameter(), 0.0f);
             return static_cast<PixelMapOperation*>(op);
         },
         0},
        {"differentiate",
         [](OperationNet& net, PixelMapOperation*, PixelMapOperation*, PixelMapOperation* grey) {
             auto* op = static_cast<DifferentiateOp*>(net.add_operation(OpTypeIds::differentiate, 1, 0, nullptr));
             // Uses the grey source because this kind accepts one channel only.
             op->set_input(grey, 0, 0);
             net.set_parameter(op->radius_parameter(), 2.0f);
             return static_cast<PixelMapOperation*>(op);
         },
         0},
        {"noise control",
         [](OperationNet& net, PixelMapOperation* in, PixelMapOperation* other, PixelMapOperation*) {
             auto* op = static_cast<NoiseControlOp*>(net.add_operation(OpTypeIds::noise_control, 1, 0, nullptr));
             op->set_input(in, 0, 0);
             op->set_input(other, 1, 0);
             return static_cast<PixelMapOperation*>(op);
         },
         1},
    };
    for (int type : {bgra8, bgra16}) {
        // The one-channel maps follow the colour maps' depth, so a net never mixes 8 and 16 bits.
        const int grey = type == bgra8 ? grey8 : grey16;
        for (const Kind& kind : kinds) {
            // Called once for each of the four nets below. Every call makes new maps, since
            // release hands them over to the net's sources and they cannot be shared.
            auto build = [&](OperationNet& net) {
                auto* in = add_map_source(net, make_scene(260, 180, type).release(),
                                          {{2, make_mask(260, 180, grey, ZIntRect(60, 40, 200, 150)).release()}});
                auto* other = add_map_source(net, make_pattern(260, 180, type, 8).release());
                auto* g = add_map_source(net, make_scene(260, 180, grey).release());
                return kind.make(net, in, other, g);
            };
            OperationNet full_net("Full", 1);
            PixelMapOperation* full_op = build(full_net);
            OperationNet part_net("Part", 1);
            PixelMapOperation* part_op = build(part_net);
            const auto full = render(full_net, full_op);
            // The edges are even, so they halve exactly at level 1. Rows 32 to 39 lie above the
            // mask and the rest inside it, so the area crosses the selection's edge.
            const ZIntRect area(64, 32, 192, 128);
            const auto part = render_area(part_net, part_op, area);
            ASSERT_TRUE(full && part) << kind.name;
            EXPECT_LE(max_difference(*crop(*full, area), *part), kind.tolerance) << kind.name << " " << type;
            // Level 1 needs new nets: a net that has rendered level 0 could derive the coarser
            // level from it, which is not what the kind computes there.
            OperationNet full_net1("Full1", 1);
            PixelMapOperation* full_op1 = build(full_net1);
            const auto full1 = render(full_net1, full_op1, 1);
            ASSERT_TRUE(full1) << kind.name;
            OperationNet part_net1("Part1", 1);
            PixelMapOperation* part_op1 = build(part_net1);
            // The area is given in level 0 coordinates, but the result has level 1 pixels: 128 by
            // 96 becomes 64 by 48.
            const auto part1 = render_area(part_net1, part_op1, area, 1);
            ASSERT_TRUE(part1) << kind.name;
            // The full render is already at level 1, so the crop uses the halved area: 64, 32,
            // 192, 128 becomes 32, 16, 96, 64.
            EXPECT_LE(max_difference(*crop(*full1, ZIntRect(32, 16, 96, 64)), *part1), kind.tolerance)
                << kind.name << " level 1 " << type;
        }
    }
}

} // namespace
