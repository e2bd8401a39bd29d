// The operation chains of the Lighting, Style and Depth sections on real
// operations: what they add and wire, what a loaded net must hold for them,
// how the scene model's objects follow the selections, and what the looks
// draw, checked pixel by pixel against their formulas.
#include "app/sections/SectionBindingError.h"
#include "app/sections/SectionChains.h"
#include "app/sections/SectionGradients.h"

#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "operations/advanced/relight/OutdoorRenderOp.h"
#include "operations/blur/DepthOfFieldOp.h"
#include "operations/channels/ChannelSplitOp.h"
#include "operations/colour/GradientMapOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/drawing/GradientOp.h"
#include "operations/merge/MergeOp.h"
#include "operations/selections/CombineSelectionsOp.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "operations/selections/SelectionToImageOp.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/RotationOp.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "registration/AllOpsRegistration.h"
#include "scene/make3d/Make3DOp.h"
#include "selection/MakeSelectionOp.h"
#include "tests/app/sections/support/SectionNetSupport.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/support/SourceFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using section_nets::LabelledNet;

namespace {

// Gives each test the source tree's data directory and a temporary folder for the photos it
// writes. The data directory is a setting outside the fixture, so it is saved before it is changed
// and put back afterwards.
class SectionChainsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The operation types are registered before a test builds a net from them by type id.
        register_all_ops();
        // Read before the next line replaces it; the other way round, TearDown would put the test
        // directory back as if it were the earlier one.
        previous_data = inq_data_directory();
        set_data_directory(ZFilePath(inq_source_path("/data"), true));
        // A fatal failure here skips the test body, but TearDown still runs; previous_data is
        // already filled by then, so the right directory is restored.
        ASSERT_TRUE(folder.isValid());
    }
    // Also undoes the switch to an empty directory that the missing texture test makes in its own
    // body, even when that test stops at a failed assertion.
    void TearDown() override { set_data_directory(previous_data); }

    // A small photo with the given selections.
    LabelledNet photo_with(const QStringList& names)
    {
        const QString path = section_nets::write_ramp(folder.path(), 96, 64);
        return section_nets::labelled_photo(path, names);
    }

    ZFilePath previous_data;
    // A new folder for each test, since the fixture is made anew each time. It is deleted with its
    // pictures when the fixture goes, after the nets local to the test body.
    QTemporaryDir folder;
};

// Counts the user messages while it lives.
struct MessageCount {
    QStringList texts;
    QMetaObject::Connection connection;
    MessageCount()
    {
        // The lambda holds this object's address and has no context object that would end the
        // connection by itself. It runs directly inside the emitting call, so a message is in
        // texts by the time that call returns.
        connection = QObject::connect(&imaging_core,
                                      qOverload<QString, bool, QObject*>(&ImagingCore::user_message),
                                      [this](const QString& text, bool, QObject*) { texts << text; });
    }
    // Without this a later message would be written into a destroyed list.
    ~MessageCount() { QObject::disconnect(connection); }
};

} // namespace

// Builds the chain behind a labelled photo, checks its places in the net, its wiring and its
// starting values, then checks that bind finds the very same operations again from the same end
// operation.
TEST_F(SectionChainsTest, LightingChainWiresItsSixOperationsAndIsFoundAgain)
{
    LabelledNet n = photo_with({QStringLiteral("Sky"), QStringLiteral("Water")});
    OperationNet& net = *n.net;
    // The chain is expected at the end of the net, so its first operation gets the index that
    // equals the old count.
    const int before = net.inq_n_operations();
    const LightingChain c = LightingChain::build(n.end);
    ASSERT_TRUE(c.make3d && c.shadow_load && c.shadow_rotation && c.soften && c.relight && c.cloud_relight);
    // One after another, in the order a loaded net is searched in.
    const int first = net.inq_operation_index(c.make3d);
    EXPECT_EQ(first, before);
    // Six neighbours span five steps: with 7 operations before, the scene model stands at 7 and
    // the second renderer at 12.
    EXPECT_EQ(net.inq_operation_index(c.cloud_relight), first + 5);

    EXPECT_EQ(c.make3d->inq_input_source(0), n.end);
    EXPECT_EQ(c.shadow_rotation->inq_input_source(0), c.shadow_load);
    EXPECT_EQ(c.soften->inq_input_source(0), c.make3d);
    EXPECT_EQ(c.relight->inq_input_source(0), c.soften);
    // The renderer takes two things from the scene model: the picture, by way of the soften
    // operation on input 0, and the model's second output (index 1) directly on input 1. The
    // rotated shadow texture comes in on input 2.
    EXPECT_EQ(c.relight->inq_input_source(1), c.make3d);
    EXPECT_EQ(c.relight->inq_input_source_output(1), 1);
    EXPECT_EQ(c.relight->inq_input_source(2), c.shadow_rotation);
    EXPECT_EQ(c.cloud_relight->inq_input_source(0), nullptr);
    EXPECT_EQ(c.make3d->depth_name_parameter().inq_value(), QStringLiteral("Depth Orvenna"));
    EXPECT_EQ(c.make3d->height_name_parameter().inq_value(), QStringLiteral("Height Orvenna"));
    EXPECT_EQ(c.soften->name_parameter()->inq_value(), QStringLiteral("Relight Soften Orvenna"));
    EXPECT_EQ(c.shadow_load->inq_file_name_parameter()->inq_value(), LightingChain::initial_shadow_file());
    // An output shows that the file was really read, which needs the data directory set in SetUp.
    EXPECT_NE(c.shadow_load->inq_output(0), nullptr);
    EXPECT_FLOAT_EQ(c.relight->horizontal_parameter().inq_value(), -0.5f);
    EXPECT_FLOAT_EQ(c.relight->vertical_parameter().inq_value(), 0.4f);

    // Pointers are compared, not settings, so a bind that added a second chain would fail here.
    const LightingChain bound = LightingChain::bind(n.end);
    EXPECT_EQ(bound.make3d, c.make3d);
    EXPECT_EQ(bound.shadow_load, c.shadow_load);
    EXPECT_EQ(bound.shadow_rotation, c.shadow_rotation);
    EXPECT_EQ(bound.soften, c.soften);
    EXPECT_EQ(bound.relight, c.relight);
    EXPECT_EQ(bound.cloud_relight, c.cloud_relight);

    // A net whose chain lost its second renderer, or has none, is refused.
    LabelledNet bare = photo_with({QStringLiteral("Sky")});
    EXPECT_THROW(LightingChain::bind(bare.end), SectionBindingError);
    // The first five operations are still in place and in order; bind must refuse an incomplete
    // chain rather than return a null member.
    net.remove_operation(c.cloud_relight);
    EXPECT_THROW(LightingChain::bind(n.end), SectionBindingError);
}

// Checks how set_up_objects turns the selections before the chain into the model's sky and
// objects, the texture each name gets, and the ids that tie the renderer to the model and the
// soften operation.
TEST_F(SectionChainsTest, SceneModelTakesTheSkyAndEveryOtherSelectionAsAnObject)
{
    LabelledNet n = photo_with({QStringLiteral("Sky"), QStringLiteral("Person"), QStringLiteral("Building"),
                                QStringLiteral("Water")});
    OperationNet& net = *n.net;
    const LightingChain c = LightingChain::build(n.end);
    // Passed by reference and set once the user has been told that there are too many selections;
    // three objects fit, so it stays false.
    bool told = false;
    c.set_up_objects(told, true);
    EXPECT_FALSE(told);
    EXPECT_EQ(c.make3d->sky_parameter().inq_value(), n.ids[QStringLiteral("Sky")]);
    // Four selections less the sky. Both operations must hold the same list, with the same object
    // at the same index.
    ASSERT_EQ(c.make3d->count_parameter().inq_value(), 3);
    ASSERT_EQ(c.soften->count_parameter()->inq_value(), 3);
    const char* objects[] = {"Person", "Building", "Water"};
    const float textures[] = {0.0f, 0.3f, 0.25f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c.make3d->object_parameter(i).inq_value(), n.ids[QLatin1String(objects[i])]) << i;
        EXPECT_EQ(c.soften->object_parameter(i)->inq_value(), n.ids[QLatin1String(objects[i])]) << i;
        EXPECT_FLOAT_EQ(c.make3d->texture_parameter(i).inq_value(), textures[i]) << i;
    }
    EXPECT_EQ(c.relight->depth_parameter().inq_value(), c.make3d->depth_id_parameter().inq_value());
    // Two ids that were both 0 would pass the comparison above, so the depth must also have a real
    // id.
    EXPECT_NE(c.relight->depth_parameter().inq_value(), 0);
    EXPECT_EQ(c.relight->soften_parameter().inq_value(), c.soften->id_parameter()->inq_value());
    EXPECT_EQ(net.inq_component_id(QStringLiteral("Depth Orvenna")), c.make3d->depth_id_parameter().inq_value());

    // Names are compared exactly.
    const struct {
        // "person" and "Trees" miss the listed names by case or by one letter and get 0.25. Water
        // has that value too, so its row cannot show whether the name is listed.
        const char* name;
        float texture;
    } cases[] = {{"Person", 0.0f}, {"person", 0.25f}, {"Rock", 1.0f},  {"Building", 0.3f}, {"Plant", 1.0f},
                 {"Tree", 1.0f},   {"Trees", 0.25f},  {"Animal", 0.0f}, {"Water", 0.25f},   {"", 0.25f}};
    for (const auto& t : cases)
        EXPECT_FLOAT_EQ(LightingChain::texture_of(QLatin1String(t.name)), t.texture) << t.name;

    // Without a sky selection the model has none.
    LabelledNet skyless = photo_with({QStringLiteral("Tree")});
    const LightingChain d = LightingChain::build(skyless.end);
    // A stale sky id is planted first; otherwise the 0 expected below could simply be the value
    // the parameter started with.
    skyless.net->set_parameter(&d.make3d->sky_parameter(), 77);
    d.set_up_objects(told, true);
    EXPECT_EQ(d.make3d->sky_parameter().inq_value(), 0);
    EXPECT_EQ(d.make3d->count_parameter().inq_value(), 1);
    EXPECT_FLOAT_EQ(d.make3d->texture_parameter(0).inq_value(), 1.0f);
}

// The objects' heights are estimated when asked, and when the objects are
// not those the model held (a label added, a model just made); asked to keep
// them, a model with the same objects keeps the heights it holds (those of
// a saved project).
TEST_F(SectionChainsTest, SceneModelKeepsItsHeightsForTheSameObjectsWhenAskedTo)
{
    LabelledNet n = photo_with({QStringLiteral("Sky"), QStringLiteral("Person"), QStringLiteral("Building")});
    OperationNet& net = *n.net;
    const LightingChain c = LightingChain::build(n.end);
    bool told = false;
    // The first call estimates the heights, which then serve as the reference for the rounds
    // below.
    c.set_up_objects(told, true);
    ASSERT_EQ(c.make3d->count_parameter().inq_value(), 2);
    const float estimated[2] = {c.make3d->height_parameter(0).inq_value(), c.make3d->height_parameter(1).inq_value()};
    ASSERT_GT(estimated[0], 0.0f);
    ASSERT_GT(estimated[1], 0.0f);
    // The offsets differ from zero and from each other, so a new estimate and a swap of the two
    // objects would both show.
    const float held[2] = {estimated[0] + 11.0f, estimated[1] + 13.0f};

    // In the first row the held heights stay, 11 and 13 above the estimates. In the second the
    // request to estimate wins although the objects are the same. In the third nobody asks, but
    // the changed object list forces an estimate.
    const struct {
        bool estimate;
        bool same_objects;
        bool kept;
    } cases[] = {{false, true, true}, {true, true, false}, {false, false, false}};
    for (const auto& t : cases) {
        SCOPED_TRACE(::testing::Message() << "estimate " << t.estimate << ", same objects " << t.same_objects);
        // Set again in each round, because a round that estimates overwrites them.
        for (int k = 0; k < 2; ++k)
            net.set_parameter(&c.make3d->height_parameter(k), held[k]);
        // A count of 0 makes the model's object list differ from the selections, as in a model
        // just made, while the photo and its selections stay as they are.
        if (!t.same_objects)
            net.set_parameter(&c.make3d->count_parameter(), 0);
        c.set_up_objects(told, t.estimate);
        ASSERT_EQ(c.make3d->count_parameter().inq_value(), 2);
        for (int k = 0; k < 2; ++k)
            EXPECT_FLOAT_EQ(c.make3d->height_parameter(k).inq_value(), t.kept ? held[k] : estimated[k]) << k;
    }
}

// A selection the user drew passes through the picture but changes no
// pixel: the scene model leaves it out wherever it stands before the chain.
TEST_F(SectionChainsTest, SceneModelLeavesOutTheSelectionsTheUserDrew)
{
    // Places a drawn selection between the labelled ones, so that leaving it out has to work in
    // the middle of the list and not just at its end.
    LabelledNet n = photo_with({QStringLiteral("Sky"), QStringLiteral("Water")});
    OperationNet& net = *n.net;
    // The cast is unchecked: the type id and the class named here must agree.
    auto* drawn = static_cast<MakeSelectionOp*>(net.add_operation(OpTypeIds::make_selection, 0, 0, nullptr));
    net.set_input(drawn, n.end, 0, 0);
    drawn->select_centre();
    const int drawn_id = drawn->id_parameter()->inq_value();
    // These three checks make sure that the drawn selection exists and is carried by the picture.
    // Without them the test would also pass when there was nothing to leave out.
    ASSERT_NE(drawn_id, 0);
    ASSERT_NE(drawn->inq_output(0), nullptr);
    ASSERT_TRUE(drawn->inq_output(0)->inq_selection_ids().contains(drawn_id));
    // Behind the drawn selection, a labelled one made after it from the
    // photo's red channel, as the others were.
    PixelMapOperation* red = n.photo->inq_net()->inq_operation(1);
    // The operation is fetched by its position in the net, which depends on how the labelled photo
    // is put together; this guards against picking another one.
    ASSERT_EQ(red->inq_input_source(0), n.photo);
    auto* tree = static_cast<ImageToSelectionOp*>(net.add_operation(OpTypeIds::image_to_selection, 0, 0, nullptr));
    net.set_input(tree, drawn, 0, 0);
    net.set_input(tree, red, 1, 0);
    net.set_parameter(tree->name_parameter(), QStringLiteral("Tree"));
    const int tree_id = tree->id_parameter()->inq_value();

    // Built behind the last selection, so the chain sees Sky, Water, the drawn one and Tree, in
    // that order.
    const LightingChain c = LightingChain::build(tree);
    bool told = false;
    c.set_up_objects(told, true);
    EXPECT_EQ(c.make3d->sky_parameter().inq_value(), n.ids[QStringLiteral("Sky")]);
    // Four selections less the sky and the drawn one. The list closes up: Water is object 0 and
    // Tree object 1, with no empty place between them.
    ASSERT_EQ(c.make3d->count_parameter().inq_value(), 2);
    ASSERT_EQ(c.soften->count_parameter()->inq_value(), 2);
    const int objects[] = {n.ids[QStringLiteral("Water")], tree_id};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(c.make3d->object_parameter(i).inq_value(), objects[i]) << i;
        EXPECT_EQ(c.soften->object_parameter(i)->inq_value(), objects[i]) << i;
    }
}

TEST_F(SectionChainsTest, MoreSelectionsThanTheModelHoldsKeepTheFirstWithOneNote)
{
    // The sky does not count as an object, so the loop makes two objects more than the model can
    // hold.
    QStringList names{QStringLiteral("Sky")};
    for (int i = 0; i < MetaMake3DOp::max_objects + 2; ++i)
        names << QStringLiteral("Object %1").arg(i);
    const QString path = section_nets::write_ramp(folder.path(), 16, 12);
    LabelledNet n = section_nets::labelled_photo(path, names);
    const LightingChain c = LightingChain::build(n.end);
    // Made after the chain is built, so that it counts just what set_up_objects says.
    MessageCount messages;
    bool told = false;
    c.set_up_objects(told, true);
    // The second call gets the same flag, now true, and must stay silent although there are still
    // too many selections.
    c.set_up_objects(told, true);
    EXPECT_TRUE(told);
    EXPECT_EQ(messages.texts.size(), 1) << messages.texts.join('\n').toStdString();
    EXPECT_EQ(c.make3d->count_parameter().inq_value(), MetaMake3DOp::max_objects);
    EXPECT_EQ(c.soften->count_parameter()->inq_value(), MetaMake3DOp::max_objects);
    // Object i lands at index i, since the sky takes no place. The last one kept is therefore
    // max_objects - 1, written out here as 254; the literal has to follow if the limit changes.
    EXPECT_EQ(c.make3d->object_parameter(MetaMake3DOp::max_objects - 1).inq_value(),
              n.ids[QStringLiteral("Object 254")]);
}

TEST_F(SectionChainsTest, MissingShadowTextureIsNamedOnceAndTheRelightingGoesOnWithoutIt)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // Must come before the chain is built, because build looks for the shadow texture. The photos
    // are not affected: they are written to the fixture's own folder.
    set_data_directory(ZFilePath(empty.path(), true));
    // Listens from before the first build, unlike in the test above, because here the messages of
    // build itself are counted.
    MessageCount messages;
    LabelledNet n = photo_with({QStringLiteral("Sky"), QStringLiteral("Tree")});
    const LightingChain c = LightingChain::build(n.end);
    LabelledNet second = photo_with({QStringLiteral("Sky")});
    LightingChain::build(second.end);
    // One message, naming the picture, for both photos (none from the
    // loader, which is never asked to read an empty name).
    ASSERT_LE(messages.texts.size(), 1) << messages.texts.join(QLatin1Char(10)).toStdString();
    if (messages.texts.size() == 1) {
        EXPECT_TRUE(messages.texts[0].contains(QStringLiteral("Rough Big.jpg"))) << messages.texts[0].toStdString();
    }
    EXPECT_TRUE(c.shadow_load->inq_file_name_parameter()->inq_value().isEmpty());
    // The renderer's shadow input stays open, where the full chain has the rotation operation
    // connected.
    EXPECT_EQ(c.relight->inq_input_source(2), nullptr);

    bool told = false;
    c.set_up_objects(told, true);
    // Turned up so that the render below goes through the relighting with no shadow picture
    // connected.
    n.net->set_parameter(&c.relight->strength_parameter(), 1.0f);
    const auto lit = section_nets::render(*n.net, c.relight, 1);
    ASSERT_NE(lit, nullptr);
    EXPECT_GT(lit->inq_width(), 0);
    // Counted again, since setting up the objects and rendering could each have complained about
    // the texture once more.
    EXPECT_LE(messages.texts.size(), 1) << messages.texts.join('\n').toStdString();
}


// Checks the values a new style chain starts with, then that bind finds it again. The photo's one
// selection bears the name that the lighting chain gives its depth, so no scene model is needed
// here.
TEST_F(SectionChainsTest, StyleChainStartsNeutralWithTheVignetteOverThePicture)
{
    const QString path = section_nets::write_grey(folder.path(), 4000, 3000, 128);
    LabelledNet n = section_nets::labelled_photo(path, {QStringLiteral("Depth Orvenna")});
    OperationNet& net = *n.net;
    const StyleChain c = StyleChain::build(n.end);
    ASSERT_TRUE(c.selection_to_image && c.focus_map && c.channel_split && c.image_to_selection && c.depth_of_field &&
                c.black_and_white && c.vignette);
    EXPECT_EQ(c.selection_to_image->selection_parameter()->inq_value(), n.ids[QStringLiteral("Depth Orvenna")]);
    EXPECT_EQ(c.focus_map->gradient_parameter()->inq_value(), section_gradients::depth_stops(0.5, 0.5));
    // The focus map becomes a selection: the picture goes in on input 0 and the channel split from
    // the coloured depth on input 1. The id of that selection is what the depth of field takes as
    // its area.
    EXPECT_EQ(c.image_to_selection->inq_input_source(0), n.end);
    EXPECT_EQ(c.image_to_selection->inq_input_source(1), c.channel_split);
    EXPECT_EQ(c.image_to_selection->name_parameter()->inq_value(), QStringLiteral("Focus Orvenna"));
    EXPECT_NE(c.image_to_selection->id_parameter()->inq_value(), 0);
    EXPECT_EQ(c.depth_of_field->area_parameter()->inq_value(), c.image_to_selection->id_parameter()->inq_value());
    // This radius of 0 and the two opacities of 0 below are what make the chain neutral: each
    // effect is in place but adds nothing until its value is raised.
    EXPECT_EQ(c.depth_of_field->radius_parameter()->inq_value(), 0.0f);
    EXPECT_EQ(c.black_and_white->channel_parameter()->inq_value(), 5);
    EXPECT_EQ(c.black_and_white->opacity_parameter()->inq_value(), 0.0f);
    EXPECT_TRUE(c.black_and_white->invert_parameter()->inq_value());
    EXPECT_EQ(c.vignette->inq_input_source(0), c.black_and_white);
    // The middle of the 4000 by 3000 photo. Start and end coincide, so the gradient's size does
    // not come from the distance between them.
    EXPECT_EQ(c.vignette->start_parameter()->inq_value(), QPointF(2000, 1500));
    EXPECT_EQ(c.vignette->end_parameter()->inq_value(), QPointF(2000, 1500));
    EXPECT_EQ(c.vignette->type_parameter()->inq_value(), 1);
    EXPECT_FLOAT_EQ(c.vignette->radius_parameter()->inq_value(), float(400.0 / 3.0));
    EXPECT_EQ(c.vignette->opacity_parameter()->inq_value(), 0.0f);

    const StyleChain bound = StyleChain::bind(n.end);
    EXPECT_EQ(bound.selection_to_image, c.selection_to_image);
    EXPECT_EQ(bound.image_to_selection, c.image_to_selection);
    EXPECT_EQ(bound.black_and_white, c.black_and_white);
    EXPECT_EQ(bound.vignette, c.vignette);
    // A chain cut short is refused.
    net.remove_operation(c.vignette);
    EXPECT_THROW(StyleChain::bind(n.end), SectionBindingError);
}

// Raises just the vignette and compares each pixel with the gradient's formula; the chain's other
// effects keep their neutral values, so any difference from the photo is the vignette's.
TEST_F(SectionChainsTest, VignetteAtFullOpacityDarkensByTheRadialGradient)
{
    const int w = 240;
    const int h = 160;
    const QString path = section_nets::write_grey(folder.path(), w, h, 160);
    // The chain reads the scene's depth, here the flat photo itself.
    LabelledNet n = section_nets::labelled_photo(path, {QStringLiteral("Depth Orvenna")});
    OperationNet& net = *n.net;
    const StyleChain c = StyleChain::build(n.end);
    net.set_parameter(c.vignette->opacity_parameter(), 1.0f);
    // The expected values start from the rendered photo and not from the grey asked for, so
    // whatever writing and loading did to the pixels does not count as an error.
    const auto photo = section_nets::render(net, n.photo);
    const auto out = section_nets::render(net, c.vignette);
    ASSERT_TRUE(photo);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->inq_width(), w);
    ASSERT_EQ(out->inq_height(), h);
    // The rows are read below as bytes, four to a pixel, which holds just for one byte per
    // channel.
    ASSERT_EQ(out->inq_bytes_per_channel(), 1);
    // Transparent black up to a fifth of the radius, opaque black at the
    // radius (the longer side), linear between.
    const double radius = std::max(w, h);
    int worst = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* in_row = photo->inq_row(y);
        const uint8_t* out_row = out->inq_row(y);
        for (int x = 0; x < w; ++x) {
            // Distances are taken from pixel centres, hence the half. At x 239, y 159 the distance
            // is hypot(119.5, 79.5), about 143.5; divided by 240 that gives t of 0.598 and a of
            // 0.498, so a grey of 160 becomes about 80. Even the corners stay well below full
            // black.
            const double t = std::hypot(x + 0.5 - w / 2, y + 0.5 - h / 2) / radius;
            const double a = std::max(0.0, std::min(1.0, (t - 0.2) / 0.8));
            // The three colour channels; the fourth byte of the pixel is not compared.
            for (int ch = 0; ch < 3; ++ch) {
                const double expected = in_row[4 * x + ch] * (1.0 - a);
                worst = std::max(worst, int(std::lround(std::fabs(out_row[4 * x + ch] - expected))));
            }
        }
    }
    // The difference is rounded before it is compared, so anything below 1.5 levels passes. That
    // leaves room for rounding to bytes inside the chain.
    EXPECT_LE(worst, 1);
}

// Renders the colouring at full opacity and compares it with the overlay formula, using a ramp so
// that one picture covers the whole range of depths.
TEST_F(SectionChainsTest, DepthColouringOverlaysTheMappedDepthOnThePicture)
{
    const int w = 256;
    const int h = 24;
    const QString path = section_nets::write_ramp(folder.path(), w, h);
    // The depth is the ramp's red channel: 0 at the left, 1 at the right.
    LabelledNet n = section_nets::labelled_photo(path, {QStringLiteral("Depth Orvenna")});
    OperationNet& net = *n.net;
    const DistanceChain c = DistanceChain::build(n.end);
    ASSERT_TRUE(c.selection_to_image && c.colour_map && c.merge);
    // At opacity 0 a new chain leaves the picture as it is; the test raises the value before it
    // renders.
    EXPECT_EQ(c.merge->opacity_parameter()->inq_value(), 0.0f);
    EXPECT_EQ(c.merge->merge_type_parameter()->inq_value(), 5);
    EXPECT_EQ(c.colour_map->channel_parameter()->inq_value(), 5);
    EXPECT_EQ(c.merge->inq_input_source(0), n.end);
    EXPECT_EQ(c.merge->inq_input_source(1), c.colour_map);

    net.set_parameter(c.merge->opacity_parameter(), 1.0f);
    const auto photo = section_nets::render(net, n.photo);
    const auto out = section_nets::render(net, c.merge);
    ASSERT_TRUE(photo && out);
    ASSERT_EQ(out->inq_width(), w);
    int worst = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* in_row = photo->inq_row(y);
        const uint8_t* out_row = out->inq_row(y);
        for (int x = 0; x < w; ++x) {
            // Black at 0 and 1, white at the middle.
            const double depth = in_row[4 * x + 2] / 255.0;
            // A tent over the depth: 0.25 gives 127.5, 0.5 gives 255, 0.75 gives 127.5 again. The
            // same value serves all three channels, since the map runs from black to white and
            // back.
            const double mapped = 255.0 * (depth <= 0.5 ? depth / 0.5 : (1.0 - depth) / 0.5);
            for (int ch = 0; ch < 3; ++ch) {
                const double a = in_row[4 * x + ch];
                // Dark values are multiplied and bright ones screened. With mapped at 255, a of
                // 100 becomes 200 and a of 200 becomes 255; with mapped at 0 they become 0 and
                // 145. At 127.5 both stay as they were.
                const double expected =
                    a <= 127 ? 2.0 * a * mapped / 255.0 : 255.0 - 2.0 * (255.0 - a) * (255.0 - mapped) / 255.0;
                worst = std::max(worst, int(std::lround(std::fabs(out_row[4 * x + ch] - expected))));
            }
        }
    }
    EXPECT_LE(worst, 1);

    const DistanceChain bound = DistanceChain::bind(n.end);
    EXPECT_EQ(bound.selection_to_image, c.selection_to_image);
    EXPECT_EQ(bound.colour_map, c.colour_map);
    EXPECT_EQ(bound.merge, c.merge);
    // The merge is the chain's last operation; with the other two still in place, bind must refuse
    // the rest.
    net.remove_operation(c.merge);
    EXPECT_THROW(DistanceChain::bind(n.end), SectionBindingError);
}
