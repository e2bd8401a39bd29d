// A real photo through each colour kind in a net, limited by a sky
// selection made by colour: the picture outside the selection stays within
// one level, the alpha channel comes through unchanged, a slider change and
// its undo give back the bytes, and the net file brings back the same pixels.
#include "foundation/files/ZFilePath.h"
#include "operations/colour/BrightenOp.h"
#include "operations/colour/GradientMapOp.h"
#include "operations/colour/HSVChangeOp.h"
#include "operations/colour/PosterizeOp.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/selections/MakeColourSelectionOp.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/SourceOpsRegistration.h"
#include "tests/operations/colour/support/ColourTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace {

// Returns the first of the listed files that exists, or an empty string, which the test takes as
// the signal to skip.
QString find_photo()
{
    for (const char* name : {"/usr/share/wallpapers/BytheWater/contents/images/800x600.jpg",
                             "/usr/share/wallpapers/Autumn/contents/images/800x600.jpg"})
        if (QFile::exists(QString::fromLatin1(name)))
            return QString::fromLatin1(name);
    return QString();
}

// One row of the parameter table. The type serves twice, to create the operation and to find it
// again in the reloaded net.
struct Kind {
    const char* name;
    OpTypeId type;
    // Sets the kind's sliders (first edit), then a second edit to undo.
    std::function<void(OperationNet&, PixelMapOperation*)> first;
    // Must make exactly one edit in the net, since the test calls undo once and then expects the
    // bytes from after the first edit. The first function may make several.
    std::function<void(OperationNet&, PixelMapOperation*)> second;
};

// The test parameter is an index into this table. The lambdas cast to the class of their own row
// without a check, so type and lambdas have to change together.
const Kind kinds[] = {
    {"Posterize", OpTypeIds::posterize,
     [](OperationNet& net, PixelMapOperation* op) {
         net.set_parameter(static_cast<PosterizeOp*>(op)->levels_parameter(), 3);
     },
     [](OperationNet& net, PixelMapOperation* op) {
         net.set_parameter(static_cast<PosterizeOp*>(op)->levels_parameter(), 7);
     }},
    {"Tone", OpTypeIds::brighten,
     [](OperationNet& net, PixelMapOperation* op) {
         auto* tone = static_cast<BrightenOp*>(op);
         net.set_parameter(tone->tone_parameter(5), 0.4f);
         net.set_parameter(tone->tone_parameter(13), 0.8f);
     },
     [](OperationNet& net, PixelMapOperation* op) {
         net.set_parameter(static_cast<BrightenOp*>(op)->tone_parameter(3), 0.9f);
     }},
    {"Gradient Map", OpTypeIds::gradient_map,
     [](OperationNet& net, PixelMapOperation* op) {
         auto* map = static_cast<GradientMapOp*>(op);
         QColor deep, warm;
         deep.setRgb(10, 30, 120, 255);
         warm.setRgb(250, 200, 90, 255);
         net.set_parameter(map->gradient_parameter(), ZGradientStops{qMakePair(0.0, deep), qMakePair(1.0, warm)});
         net.set_parameter(map->flatten_parameter(), 0.5f);
     },
     [](OperationNet& net, PixelMapOperation* op) {
         net.set_parameter(static_cast<GradientMapOp*>(op)->opacity_parameter(), 0.4f);
     }},
    {"Hue Saturation Brightness", OpTypeIds::hsv_change,
     [](OperationNet& net, PixelMapOperation* op) {
         auto* hsb = static_cast<HSVChangeOp*>(op);
         net.set_parameter(hsb->global_parameter(6), 0.3f);
         // The count goes up to 1 before the colour and strength at index 0 are set.
         net.set_parameter(hsb->count_parameter(), 1);
         net.set_parameter(hsb->colour_parameter(0), ZF_Pixel(0.2, 0.4, 0.8, 1.0));
         net.set_parameter(hsb->sample_parameter(0, 1), 0.2f);
     },
     [](OperationNet& net, PixelMapOperation* op) {
         net.set_parameter(static_cast<HSVChangeOp*>(op)->global_parameter(7), -0.5f);
     }},
};

class ColourEndToEndTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        register_colour_test_kinds();
        // SetUp runs once for each parameter, but the initializer of a local static runs once per
        // process, so the source operations are registered a single time. The cast to void below
        // only quiets the warning about an unused variable.
        static const bool sources = [] {
            register_source_ops();
            return true;
        }();
        (void)sources;
    }
};

// The chain in the net is photo, colour selection, then the kind under test. The picture and the
// mask are rendered separately as references for the pixel checks; undo is checked next, and the
// net is saved and reloaded last.
TEST_P(ColourEndToEndTest, PhotoWithASkySelection)
{
    const Kind& kind = kinds[GetParam()];
    SCOPED_TRACE(kind.name);
    const QString photo = find_photo();
    // The photo comes from the system and may not be installed, so its absence skips the test
    // instead of failing it.
    if (photo.isEmpty())
        GTEST_SKIP() << "no photo of plasma-workspace-wallpapers installed";
    // The directory is deleted with this object, so it is declared outside the inner block to
    // outlive both the save and the reload.
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("colour.onet"));
    // Kept outside the block as well: the first net is gone by the time the file is loaded, and
    // only this copy of its pixels remains to compare with.
    std::unique_ptr<ZGeneralPixelMap> edited;
    {
        OperationNet net("Main", 1);
        auto* load = static_cast<LoadImageOp*>(net.add_operation(OpTypeIds::load_image, 0, 0, nullptr));
        net.set_parameter(load->file_name_parameter(), photo);
        auto picture = render(net, load);
        ASSERT_TRUE(picture);
        double sum[3] = {0, 0, 0};
        // The top twentieth of the picture stands for the sky: 30 rows of 600. The lower limit of
        // 1 keeps a picture of fewer than 20 rows from giving no samples and a division by zero.
        const int rows = std::max(1, picture->inq_height() / 20);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < picture->inq_width(); ++x)
                for (int k = 0; k < 3; ++k)
                    sum[k] += sample(*picture, x, y, k);
        // Dividing by 255 along with the number of pixels turns the sums into means from 0 to 1; a
        // mean byte of 204 becomes 0.8.
        const double n = 255.0 * rows * picture->inq_width();
        auto* sky = static_cast<MakeColourSelectionOp*>(net.add_operation(OpTypeIds::make_colour_selection, 1, 0,
                                                                          nullptr));
        net.set_input(sky, load, 0, 0);
        net.set_parameter(sky->name_parameter(), QStringLiteral("Sky"));
        // The sums are in the picture's channel order, blue first, while the pixel takes red
        // first, so the indices run backwards.
        net.set_parameter(sky->colour_parameter(), ZF_Pixel(sum[2] / n, sum[1] / n, sum[0] / n, 1.0));
        net.set_parameter(sky->area_parameter(), 0.2f);
        // The id ties the selection to the Area of the next operation. It must not be 0, the value
        // Area has when no selection is chosen.
        const int sky_id = sky->id_parameter()->inq_value();
        ASSERT_NE(sky_id, 0);
        auto mask = render(net, sky, 0, sky_id);
        ASSERT_TRUE(mask);

        // Area is reached through this common base class, so a kind added to the table has to
        // derive from it.
        auto* op = static_cast<MaskedOneToOnePMO*>(net.add_operation(kind.type, 2, 0, nullptr));
        // The input is the selection operation, not the photo, because the selection has to arrive
        // together with the picture for Area to find it.
        net.set_input(op, sky, 0, 0);
        net.set_parameter(op->area_parameter(), sky_id);
        kind.first(net, op);
        ASSERT_TRUE(op->has_effect());
        auto first = render(net, op);
        ASSERT_TRUE(first);

        int inside_changed = 0, outside = 0;
        for (int y = 0; y < picture->inq_height(); ++y)
            for (int x = 0; x < picture->inq_width(); ++x) {
                const bool masked_out = sample(*mask, x, y) == 0;
                outside += masked_out;
                // Alpha must match exactly, inside the selection and outside; the tolerance of one
                // level below is for the colour channels only.
                ASSERT_EQ(sample(*first, x, y, 3), sample(*picture, x, y, 3)) << "alpha at " << x << "," << y;
                for (int k = 0; k < 3; ++k) {
                    // A difference of 1 is allowed where the mask is 0, so inside the selection
                    // only differences above 1 count as an effect. The count is per channel, so
                    // one pixel can add up to 3.
                    const int d = std::abs(sample(*first, x, y, k) - sample(*picture, x, y, k));
                    if (masked_out)
                        ASSERT_LE(d, 1) << x << "," << y;
                    else
                        inside_changed += d > 1;
                }
            }
        // Guards against a hollow pass: with a mask that is nowhere 0 the limit above would never
        // be tested, and with no change inside an idle operation would go through.
        EXPECT_GT(outside, 0);
        EXPECT_GT(inside_changed, 0) << "the effect shows inside the selection";

        kind.second(net, op);
        auto changed = render(net, op);
        ASSERT_TRUE(changed);
        // The second edit must show in the pixels, or the undo check after it would prove nothing.
        EXPECT_FALSE(same_pixels(*changed, *first));
        net.undo();
        auto undone = render(net, op);
        ASSERT_TRUE(undone);
        EXPECT_TRUE(same_pixels(*undone, *first)) << "undo gives back the bytes";

        // The undo has taken the net back to the first edit, so the net saved next and this copy
        // belong to the same settings. Saving before the undo would store the second edit too.
        edited = std::make_unique<ZGeneralPixelMap>(*first);
        save_operation_net(net, ZFilePath(saved));
    }
    OperationNetSet nets = load_operation_net(ZFilePath(saved));
    ASSERT_TRUE(nets.main);
    PixelMapOperation* op = nullptr;
    // The pointers into the old net are of no use here, so the operation is looked up by type. The
    // net was given one operation of each type, so the match is unambiguous.
    for (PixelMapOperation* candidate : nets.main->inq_operations())
        if (candidate->inq_type_id() == kind.type)
            op = candidate;
    ASSERT_NE(op, nullptr);
    auto reloaded = render(*nets.main, op);
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(same_pixels(*reloaded, *edited)) << "the net file brings back the same pixels";
}

// The upper end is exclusive, so this runs rows 0 to 3. A row added to the table is left out until
// the 4 is raised with it.
INSTANTIATE_TEST_SUITE_P(Kinds, ColourEndToEndTest, ::testing::Range(0, 4));

} // namespace
