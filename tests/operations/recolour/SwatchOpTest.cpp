// The Recolor kind: its parameters, the picture given back by neutral
// controls, the stages a change redoes, the style files it reads (and those
// it refuses), and a saved net that reloads its style.
#include "operations/recolour/SwatchOp.h"

#include "foundation/files/ZFilePath.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/recolour/RecolourOpsRegistration.h"
#include "tests/operations/recolour/support/RecolourTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"
#include "tests/operations/core/support/LevelPainterSource.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Gives each test its own net and a temporary data folder whose Zds subfolder holds the style
// files it writes. Style names set on an operation are looked up there, and what the user would be
// told is collected in messages.
class SwatchOpTest : public ::testing::Test {
protected:
    // Runs before every test of the fixture, so the registrations are called again each time in
    // the same process. They come first because add_operation needs the kinds.
    void SetUp() override
    {
        register_general_test_kinds();
        register_recolour_test_kind();
        ASSERT_TRUE(data.isValid());
        QDir(data.path()).mkpath(QStringLiteral("Zds"));
        // The data directory is shared by the whole process; it is kept before being replaced, so
        // that TearDown can put it back for other tests.
        saved_data = inq_data_directory();
        set_data_directory(ZFilePath(data.path(), true));
        // The cast picks the overload of user_message that takes a text, a flag and an object.
        // With receiver as the context, Qt drops the connection when the fixture goes, so the
        // lambda does not outlive the this it holds.
        QObject::connect(&imaging_core,
                         static_cast<void (ImagingCore::*)(QString, bool, QObject*)>(&ImagingCore::user_message),
                         &receiver, [this](QString text, bool, QObject*) { messages << text; });
    }
    void TearDown() override { set_data_directory(saved_data); }

    QString style_path(const QString& name) const { return data.filePath(QStringLiteral("Zds/") + name + ".zd"); }

    // Adds a Recolor operation to the fixture's net with source as its first input. The downcast
    // holds because the type id asked for is the Recolor one.
    SwatchOp* add_recolour(PixelMapOperation* source)
    {
        auto* op = static_cast<SwatchOp*>(net.add_operation(OpTypeIds::swatch, 5, 0, nullptr));
        op->set_input(source, 0, 0);
        return op;
    }

    // Members are destroyed from last to first: the net goes while messages, receiver and the
    // folder still exist, so a message sent during its destruction still has somewhere to go.
    QTemporaryDir data;
    ZFilePath saved_data;
    QObject receiver;
    QStringList messages;
    OperationNet net{"Recolor", 100};
};

}  // namespace

TEST_F(SwatchOpTest, KindHasItsFiftyThreeParametersInOrder)
{
    MetaPixelMapOperation* meta = OpRegistry::instance().find(OpTypeIds::swatch);
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->inq_name(), QStringLiteral("Recolor"));
    EXPECT_FALSE(meta->is_listed());
    EXPECT_EQ(meta->inq_categories(), QStringList{QString()});
    // The table row and the registered kind describe the same thing in two places; the checks
    // below keep them in step.
    const OpKindInfo* row = find_op_kind_info(OpTypeIds::swatch);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(meta->metaObject()->className(), row->meta_class);
    EXPECT_EQ(meta->inq_n_parameters(), row->n_parameters);
    EXPECT_EQ(meta->inq_secondary_id(), row->secondary_id);
    EXPECT_EQ(meta->is_listed(), row->listed);
    EXPECT_EQ(meta->inq_n_inputs(), row->n_inputs);
    EXPECT_EQ(meta->inq_n_outputs(), row->n_outputs);

    const char* names[] = {"Area",      "Style",       "Style Contrast", "Gamma Space",       "Auto levels",
                           "Exposure",  "Exposure Recovery", "Fill Light", "Blacks",          "Contrast Method",
                           "Contrast",  "Dehaze",      "Hi/Low Key",     "Vibrance",          "Saturation",
                           "Colorfulness", "Auto White Balance", "Temperature", "Tint",       "Mask Threshold",
                           "Fade Mask"};
    // 32 slider weights at 0 to 31, then the 21 named parameters at 32 to 52. The other tests here
    // reach parameters by these indices, for example 34 for Style Contrast, 37 for Exposure and 51
    // for Mask Threshold.
    ASSERT_EQ(meta->inq_n_parameters(), 53);
    for (int i = 0; i < 32; ++i) {
        // A parameter that is not a float gives null here and fails with its index.
        const auto* w = dynamic_cast<const MetaParameterTyped<float>*>(meta->inq_parameter(i));
        ASSERT_NE(w, nullptr) << i;
        EXPECT_EQ(w->name, QStringLiteral("P %1").arg(i));
        EXPECT_EQ(w->help, QStringLiteral("Description %1").arg(i));
        // Weights start at 0 and are marked as having a neutral value, so an untouched slider asks
        // for no work.
        EXPECT_EQ(w->inq_extra_value(), 0);
        EXPECT_EQ(w->inq_default(), 0.0f);
        EXPECT_EQ(w->inq_maximum(), 1.0f);
        EXPECT_TRUE(w->checks_neutral());
    }
    for (int i = 32; i < 53; ++i)
        EXPECT_EQ(meta->inq_parameter(i)->name, QString::fromLatin1(names[i - 32])) << i;
    // One past the end gives null, and so does the operation's own lookup further down.
    EXPECT_EQ(meta->inq_parameter(53), nullptr);
    // The help text ends with a space, which is part of the comparison.
    EXPECT_EQ(meta->inq_parameter(34)->help, QStringLiteral("How much the style affects the brightness and contrast "));

    SwatchOp* op = add_recolour(add_map_source(net, make_pattern(40, 30, bgra8).release()));
    EXPECT_EQ(op->inq_parameter(32), op->inq_area_parameter());
    EXPECT_EQ(op->inq_parameter(33), op->style_parameter());
    EXPECT_EQ(static_cast<ParameterTyped<float>*>(op->inq_parameter(35))->inq_value(), 2.2f);
    EXPECT_EQ(static_cast<ParameterTyped<float>*>(op->inq_parameter(51))->inq_value(), 0.5f);
    EXPECT_TRUE(static_cast<ParameterApply*>(op->inq_parameter(52))->inq_value());
    EXPECT_EQ(op->inq_parameter(53), nullptr);
    // No style has been set, so there are no sliders, although the 32 weight parameters exist.
    EXPECT_EQ(op->inq_n_presets(), 0);
}

TEST_F(SwatchOpTest, NeutralControlsGiveTheInputBackWithinOneLevel)
{
    for (const int type : {bgra8, bgra16}) {
        SCOPED_TRACE(type);
        PixelMapOperation* source = add_map_source(net, make_pattern(300, 200, type, 4).release());
        SwatchOp* op = add_recolour(source);
        // Away from neutral and back: the operation computes.
        net.set_parameter(static_cast<ParameterTyped<float>*>(op->inq_parameter(37)), 0.5f);
        net.set_parameter(static_cast<ParameterTyped<float>*>(op->inq_parameter(37)), 0.0f);
        // Style Contrast has nothing to act on here, as no style is read, so moving it must not
        // show in the picture.
        net.set_parameter(static_cast<ParameterTyped<float>*>(op->inq_parameter(34)), 0.5f);
        auto in = render(net, source);
        auto out = render(net, op);
        ASSERT_TRUE(in && out);
        // One 8-bit level is 257 in 16 bits. The loop covers alpha as well as the three colours.
        const int tolerance = type == bgra16 ? 257 : 1;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                for (int k = 0; k < 4; ++k)
                    ASSERT_NEAR(sample(*out, x, y, k), sample(*in, x, y, k), tolerance) << x << "," << y;
    }
}

// The kernel keeps the stage it has reached. Setting a parameter drops it at once to the last
// stage that still holds, and the next render goes on from there. The test reads the stage between
// the two.
TEST_F(SwatchOpTest, ChangesRedoOnlyTheirStages)
{
    ASSERT_TRUE(write_test_style(style_path("test"), 3));
    PixelMapOperation* source = add_map_source(net, make_pattern(300, 200, bgra8, 5).release());
    SwatchOp* op = add_recolour(source);
    net.set_parameter(op->style_parameter(), QStringLiteral("test"));
    ASSERT_EQ(op->inq_n_presets(), 3);
    net.set_parameter(op->weight_parameter(0), 0.7f);
    ASSERT_TRUE(render(net, op));
    SwatchInternal* kernel = op->inq_kernel();
    EXPECT_EQ(kernel->stage, SwatchInternal::cube_built);
    EXPECT_EQ(kernel->style, 0);
    // Copies, not references: the kernel's own palettes may be replaced by the renders that
    // follow.
    const ZShortVector palette = kernel->source_palette;
    const ZShortVector target = kernel->target_palette;

    // Exposure acts after the style, so the sampled and the target palette stay and just the final
    // palette and the cube are made again.
    net.set_parameter(static_cast<ParameterTyped<float>*>(op->inq_parameter(37)), 1.0f);  // Exposure
    EXPECT_EQ(kernel->stage, SwatchInternal::target_made);
    auto exposed = render(net, op);
    ASSERT_TRUE(exposed);
    EXPECT_EQ(kernel->stage, SwatchInternal::cube_built);
    EXPECT_EQ(kernel->source_palette, palette);
    EXPECT_EQ(kernel->target_palette, target);
    EXPECT_NE(kernel->final_palette, target);

    // A weight changes the target palette, so the stage falls further than for Exposure, but the
    // palette taken from the picture still holds.
    net.set_parameter(op->weight_parameter(1), 1.0f);
    EXPECT_EQ(kernel->stage, SwatchInternal::palette_taken);
    // There has been no render since the weight was set, so this shows that a second change leaves
    // the stage where the first put it.
    net.set_parameter(static_cast<ParameterTyped<float>*>(op->inq_parameter(34)), 0.2f);  // Style Contrast
    EXPECT_EQ(kernel->stage, SwatchInternal::palette_taken);
    ASSERT_TRUE(render(net, op));
    // The threshold decides which pixels the palette is taken from, so even the sampling has to be
    // done again.
    net.set_parameter(static_cast<ParameterTyped<float>*>(op->inq_parameter(51)), 0.3f);  // Mask Threshold
    EXPECT_EQ(kernel->stage, SwatchInternal::palette_needed);
    ASSERT_TRUE(render(net, op));
    EXPECT_EQ(kernel->stage, SwatchInternal::cube_built);

    // Undo of the slider changes gives the earlier picture back.
    QUndoStack* undo = net.inq_undo_stack();
    // undoText names the next step to be undone. The loop therefore stops with Exposure still
    // applied, which is the state in which exposed was rendered; canUndo ends it if the name never
    // comes up.
    while (undo->canUndo() && undo->undoText() != QStringLiteral("Change Exposure"))
        undo->undo();
    auto again = render(net, op);
    ASSERT_TRUE(again);
    EXPECT_TRUE(same_pixels(*again, *exposed));
}

TEST_F(SwatchOpTest, StatisticsLevelFollowsThePictureSize)
{
    const struct {
        // Each level halves both sides. The levels expected are the coarsest that keep 256 x 256
        // pixels: 4000 x 3000 is 500 x 375 at level 3 but 250 x 188 at level 4, and 1024 x 1024 is
        // just 256 x 256 at level 2. A smaller picture such as 200 x 100 stays at level 0.
        int w, h, level;
    } cases[] = {{4000, 3000, 3}, {256, 256, 0}, {200, 100, 0}, {1024, 1024, 2}};
    for (const auto& c : cases) {
        SwatchOp* op = add_recolour(add_map_source(net, make_filled(c.w, c.h, grey8, 10, 10, 10).release()));
        // With an effect the operation makes its output.
        net.set_parameter(static_cast<ParameterTyped<float>*>(op->inq_parameter(37)), 1.0f);
        EXPECT_EQ(op->inq_statistics_level(), c.level) << c.w << "x" << c.h;
    }
}

TEST_F(SwatchOpTest, StyleSlidersNameTheWeightParameters)
{
    // 40 sliders are more than the 32 weight parameters. The operation still reports 40 presets,
    // and the first 32 give their names to the parameters.
    ASSERT_TRUE(write_test_style(style_path("many"), 40));
    ASSERT_TRUE(write_test_style(style_path("few"), 5));
    SwatchOp* op = add_recolour(add_map_source(net, make_pattern(40, 30, bgra8).release()));
    net.set_parameter(op->style_parameter(), QStringLiteral("many"));
    EXPECT_EQ(op->inq_n_presets(), 40);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(op->inq_parameter(i)->inq_name(), QStringLiteral("Slider %1").arg(i));
    // Going from many sliders to few must also give the parameters from 5 on their own names back,
    // or they would keep those of the style before.
    net.set_parameter(op->style_parameter(), QStringLiteral("few"));
    EXPECT_EQ(op->inq_n_presets(), 5);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(op->inq_parameter(i)->inq_name(), i < 5 ? QStringLiteral("Slider %1").arg(i)
                                                          : QStringLiteral("P %1").arg(i));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(SwatchOpTest, StyleNamesThatAreNotBareReadNothing)
{
    // A good style file one folder up, where "../x" would lead.
    ASSERT_TRUE(write_test_style(data.filePath(QStringLiteral("x.zd")), 4));
    // The two files differ in their number of sliders, so a preset count of 4 or 2 would tell
    // which of them had been read.
    ASSERT_TRUE(write_test_style(style_path("x"), 2));
    SwatchOp* op = add_recolour(add_map_source(net, make_pattern(40, 30, bgra8).release()));
    // Parent steps, subfolders, an absolute path, a drive letter and a backslash. The last one
    // would lead back to the good x.zd if the path were tidied first.
    for (const char* name : {"../x", "..", "Zds/x", "/tmp/x", "C:x", "a\\x", "sub/../x"}) {
        SCOPED_TRACE(name);
        // Cleared for each name, so that the count of one below belongs to this name alone.
        messages.clear();
        net.set_parameter(op->style_parameter(), QString::fromLatin1(name));
        EXPECT_EQ(op->inq_n_presets(), 0);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(QString::fromLatin1(name)));
    }
    // A space is allowed in a bare name.
    EXPECT_TRUE(SwatchOp::is_bare_style_name(QStringLiteral("whole picture")));
    // The refusals leave the operation usable: a bare name is read straight afterwards.
    net.set_parameter(op->style_parameter(), QStringLiteral("x"));
    EXPECT_EQ(op->inq_n_presets(), 2);
}

TEST_F(SwatchOpTest, MissingStyleIsQuietAndDamagedStyleIsToldWithItsName)
{
    PixelMapOperation* source = add_map_source(net, make_pattern(120, 80, bgra8, 6).release());
    SwatchOp* op = add_recolour(source);
    net.set_parameter(op->style_parameter(), QStringLiteral("absent"));
    // A name without a file leaves the operation with no sliders and tells the user nothing,
    // unlike a file that is there but cannot be read.
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(op->inq_n_presets(), 0);
    // The other controls work without a style, so Exposure still has to brighten the picture.
    net.set_parameter(static_cast<ParameterTyped<float>*>(op->inq_parameter(37)), 1.0f);
    auto brighter = render(net, op);
    auto in = render(net, source);
    ASSERT_TRUE(brighter && in);
    EXPECT_GT(sample(*brighter, 60, 40, 1) + sample(*brighter, 10, 10, 1), sample(*in, 60, 40, 1) + sample(*in, 10, 10, 1));

    ASSERT_TRUE(write_test_style(style_path("good"), 3));
    net.set_parameter(op->style_parameter(), QStringLiteral("good"));
    ASSERT_EQ(op->inq_n_presets(), 3);
    QFile file(style_path("cut"));
    QFile good(style_path("good"));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly) && file.open(QIODevice::WriteOnly));
    const QByteArray bytes = good.readAll();
    // One byte short, so the damage shows at the very end of the file, after the sliders have been
    // read almost completely.
    file.write(bytes.left(bytes.size() - 1));
    // Closing writes out what QFile still buffers. Without it the operation could find a shorter
    // file than the one meant here.
    file.close();
    net.set_parameter(op->style_parameter(), QStringLiteral("cut"));
    // messages has not been cleared in this test, so the single entry also shows that the absent
    // and the good style added none.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("cut.zd"))) << messages[0].toStdString();
    EXPECT_EQ(op->inq_n_presets(), 3);  // the model stays
    EXPECT_TRUE(render(net, op));
}

TEST_F(SwatchOpTest, LoadedNetReloadsItsStyle)
{
    ASSERT_TRUE(write_test_style(style_path("saved"), 6));
    SwatchOp* op = add_recolour(add_map_source(net, make_pattern(40, 30, bgra8).release()));
    net.set_parameter(op->style_parameter(), QStringLiteral("saved"));
    net.set_parameter(op->weight_parameter(2), 0.25f);
    // A second net, so the operation found in it comes from the saved form and shares nothing with
    // op.
    OperationNet loaded("Loaded", 100);
    SwatchOp* again = reload_net(net, loaded, false);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->style_parameter()->inq_value(), QStringLiteral("saved"));
    // The six sliders and the name "Slider 2" belong to the style file, so they show that the
    // style was read again and not just its name restored.
    EXPECT_EQ(again->inq_n_presets(), 6);
    EXPECT_EQ(again->inq_parameter(2)->inq_name(), QStringLiteral("Slider 2"));
    // 0.25 has an exact float value, so equality is a fair test of the weight after saving.
    EXPECT_EQ(again->weight_parameter(2)->inq_value(), 0.25f);
}

// The palette is read at the statistics level whatever level is drawn
// first, from a picture whose coarser levels are reductions of level 0 and
// from one that renders each level itself (the segmentation's masks and a
// removal stage upstream do), whose statistics level is not the average of
// level 0: the palette is read from its own render of that level, not from
// a reduction of whichever finer level was drawn first.
TEST_F(SwatchOpTest, PaletteIsTheSameWhicheverLevelIsDrawnFirst)
{
    ASSERT_TRUE(write_test_style(style_path("test"), 2));
    // Level 1 of the painted picture is warmer than the average of level 0
    // and its pixels are taken from the top-left of each 2 x 2 block, where
    // level 0 stripes.
    const auto painted = [](int x, int y, int level, int k) {
        // Alpha is opaque at every level, so the levels differ in colour alone.
        if (k == 3)
            return 255;
        // Two of the four pixels in a 2 x 2 block get 60, so the stripe adds 30 on average at
        // level 0. The top-left pixel has an even x + y and gets the full 60.
        const int stripe = (x + y) % 2 == 0 ? 60 : 0;
        // The 30 for each level makes the levels differ even without the stripe. Red, k = 2,
        // reaches at most 40 + 100 + 60 + 40 = 240 at level 0 and 270 at level 1, hence the cut at
        // 255.
        return std::min(255, 40 + k * 50 + stripe + 30 * level + (x * 7 + y * 3) % 41);
    };
    for (const bool each_level : {false, true}) {
        SCOPED_TRACE(each_level ? "rendering each level" : "reduced levels");
        // 1024 x 768: statistics level 1.
        std::vector<ZShortVector> palettes;
        std::vector<std::unique_ptr<ZGeneralPixelMap>> pictures;
        // The statistics level is 1, so the first render is at a finer level, at that level itself
        // and at a coarser one.
        for (const int first_level : {0, 1, 3}) {
            SCOPED_TRACE(first_level);
            // A new net for each order, so no level rendered for one order is at hand for the
            // next.
            OperationNet local("Level", 100);
            auto* op = static_cast<SwatchOp*>(local.add_operation(OpTypeIds::swatch, 5, 0, nullptr));
            op->set_input(each_level ? add_level_painter(local, 1024, 768, painted)
                                     : add_map_source(local, make_pattern(1024, 768, bgra8, 8).release()),
                          0, 0);
            local.set_parameter(op->style_parameter(), QStringLiteral("test"));
            local.set_parameter(op->weight_parameter(0), 1.0f);
            ASSERT_EQ(op->inq_statistics_level(), 1);
            ASSERT_TRUE(render(local, op, first_level));
            // Taken before level 0 is rendered, so it is the palette that the first level drawn
            // led to.
            palettes.push_back(op->inq_kernel()->source_palette);
            // The pictures are compared at level 0 whatever was drawn first, so they have the same
            // size and differ only if the order had an effect.
            pictures.push_back(render(local, op, 0));
            ASSERT_TRUE(pictures.back());
        }
        // The render at level 1 is the common reference: drawing the finer or the coarser level
        // first must give its palette exactly, and below its picture too.
        EXPECT_EQ(palettes[0], palettes[1]);
        EXPECT_EQ(palettes[0], palettes[2]);
        EXPECT_TRUE(same_pixels(*pictures[0], *pictures[1]));
        EXPECT_TRUE(same_pixels(*pictures[0], *pictures[2]));
    }
}
