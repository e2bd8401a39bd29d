// The Sky section over a labelled photo with its Lighting section: the
// wiring of its fifteen operations and the binding that finds them again,
// the replacement picks, the sky's precision, the labels, what shows when,
// the preset ids, and what deleting the section gives back.
#include "app/sections/EditorSectionSky.h"

#include "app/nodes/ComboNodes.h"
#include "app/nodes/RVEToggleNode.h"
#include "app/nodes/SliderNodes.h"
#include "app/nodes/StaticNodes.h"
#include "app/presets/PresetReader.h"
#include "app/presets/PresetWriter.h"
#include "app/sections/EditorSectionLighting.h"
#include "app/sections/OverlayMoveAndScale.h"
#include "app/sections/SectionBindingError.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/advanced/relight/OutdoorRenderOp.h"
#include "operations/blur/BlurOp.h"
#include "operations/blur/DifferentiateOp.h"
#include "operations/blur/NoiseControlOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/merge/MergeOp.h"
#include "operations/recolour/SwatchOp.h"
#include "operations/selections/CombineSelectionsOp.h"
#include "operations/selections/SelectionToImageOp.h"
#include "operations/sky/SkyOp.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/ScaleOp.h"
#include "scene/segmentation/SegmentationOp.h"
#include "tests/app/sections/support/SectionNetSupport.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/sections/support/SectionTestFixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUndoStack>

#ifdef ORVENNA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#endif

#include <memory>

using section_nets::LabelledNet;

namespace {


// A data folder of its own: the program's sky model, styles and textures
// (unless left out) and a "CloudReplacements" folder the test fills.
class SkySectionTest : public SectionTestFixture {
protected:
    void SetUp() override
    {
        SectionTestFixture::SetUp();
        ASSERT_TRUE(data.isValid() && folder.isValid());
        QDir().mkpath(replacements());
    }

    // Links the named folders into this test's data folder and points the program at it, so it has
    // to run before a section is made. Without "Sky" the sky operation has no presets; without
    // "CloudTextures" the section has no texture file.
    void use_data(bool with_sky_model = true, bool with_textures = true)
    {
        QStringList names{QStringLiteral("Zds"), QStringLiteral("CloudShadows"), QStringLiteral("VisionConfig")};
        if (with_sky_model)
            names << QStringLiteral("Sky");
        if (with_textures)
            names << QStringLiteral("CloudTextures");
        link_data_folders(data.path(), QString(), names);
        set_data_directory(ZFilePath(data.path(), true));
    }
    QString replacements() const { return QDir(data.path()).filePath(QStringLiteral("CloudReplacements")); }
    // A cloud picture of its own, 120 x 60, among the shipped ones.
    bool write_puffs() const
    {
        // Twice as wide as high. The sizes and offsets the placement tests expect are worked out
        // from 120 x 60; the colours do not matter to them.
        QImage clouds(120, 60, QImage::Format_RGB32);
        for (int y = 0; y < clouds.height(); ++y)
            for (int x = 0; x < clouds.width(); ++x)
                clouds.setPixel(x, y, qRgb((x * 7) % 256, (y * 11) % 256, 180));
        return clouds.save(QDir(replacements()).filePath(QStringLiteral("Puffs.jpg")), "JPEG", 95);
    }

    // The photo (a ramp unless one is named), its Lighting section with its
    // nodes, then the Sky section.
    void build(bool with_sky_model = true, bool with_textures = true, const QString& photo = QString())
    {
        use_data(with_sky_model, with_textures);
        net = section_nets::labelled_photo(photo.isEmpty() ? section_nets::write_ramp(folder.path(), 96, 64) : photo,
                                           {QStringLiteral("Sky"), QStringLiteral("Person")});
        // Lighting comes first because the Sky section is given its output, both renderers, its
        // selections operation and its strength slider. The slider is a widget node, so the nodes
        // are built before make_sky is called.
        lighting = std::make_unique<EditorSectionLighting>(&editor, net.end, QList<RVEPoint*>());
        lighting->build_widget_nodes();
        lighting->set_up_objects(true);
        // Only its "Sky Edge" is read: it stands alone.
        segmentation = qobject_cast<SegmentationOp*>(net.net->add_operation(OpTypeIds::segmentation, 0, 0, nullptr));
        sky = make_sky();
        sky->build_widget_nodes();
    }
    // The trailing 0 picks the constructor that looks the operations up in the net instead of
    // adding them. The other arguments are the same in both calls, so a bound section can be
    // compared directly with a built one.
    std::unique_ptr<EditorSectionSky> make_sky(bool binding = false)
    {
        const int id = net.ids.at(QStringLiteral("Sky"));
        if (binding)
            return std::make_unique<EditorSectionSky>(
                &editor, segmentation, lighting->inq_output_op(), id, lighting->inq_relight_op(),
                lighting->inq_combine_selections_op(), lighting->inq_cloud_relight_op(), lighting->inq_strength_node(),
                0);
        return std::make_unique<EditorSectionSky>(&editor, segmentation, lighting->inq_output_op(), id,
                                                  lighting->inq_relight_op(), lighting->inq_combine_selections_op(),
                                                  lighting->inq_cloud_relight_op(), lighting->inq_strength_node());
    }

    // Null when no row holds the id, and also when the row is of another type than N.
    template <typename N = BaseWidgetNode>
    N* node(int id) const
    {
        return qobject_cast<N*>(sky->inq_node(id));
    }
    MediatedComboNode* replace_combo() const { return node<MediatedComboNode>(11); }
    // Position in the replacement list, as set_cur_value takes it; -1 if the name is not listed.
    int entry(const QString& name) const { return sky->inq_mediator()->inq_values().indexOf(name); }
    float precision() const { return sky->inq_sky_op()->precision_parameter()->inq_value(); }

    // Members are destroyed in reverse order: Sky, then Lighting, then the net both work on, and
    // the folders last. Keep the net declared above the sections, or it would go before them. The
    // segmentation pointer refers to an operation added to the net.
    QTemporaryDir data;
    QTemporaryDir folder;
    LabelledNet net;
    std::unique_ptr<EditorSectionLighting> lighting;
    std::unique_ptr<EditorSectionSky> sky;
    SegmentationOp* segmentation = nullptr;
};

// Null when the parameter found is of another type than T. Callers that use the result at once
// depend on the name and the type both matching.
template <typename T>
T* param(PixelMapOperation* op, const char* name)
{
    return dynamic_cast<T*>(EditorSection::find_parameter(op, QLatin1String(name)));
}

// A missing parameter, or one that is not a float, reads as -99. No check here expects that value,
// so the comparison fails and the test goes on.
float float_of(PixelMapOperation* op, const char* name)
{
    auto* p = param<ParameterTyped<float>>(op, name);
    return p ? p->inq_value() : -99.0f;
}

} // namespace

// The expected wiring and parameters sit in two lambdas that run twice: on the section as built,
// and again after a second section was bound to the same net. Equal results with unchanged
// operation and undo counts show that binding only looks things up. The last part binds to a net
// that lacks the operations and expects the constructor to throw.
TEST_F(SkySectionTest, BuildingWiresTheTableAndBindingFindsTheSameOperationsChangingNothing)
{
    build();
    OperationNet& n = *net.net;
    EditorSectionSky& s = *sky;
    PixelMapOperation* source = lighting->inq_combine_selections_op();
    OutdoorRenderOp* relight = lighting->inq_relight_op();
    OutdoorRenderOp* cloud_relight = lighting->inq_cloud_relight_op();
    const int component = net.ids.at(QStringLiteral("Sky"));
    // The mask, cloud renderer, cloud colour and output merge operations are all expected to carry
    // this same id further down.
    const int clouds = s.inq_sky_op()->clouds_component_parameter()->inq_value();
    ASSERT_NE(clouds, 0);

    // The fifteen, one after another in the order a loaded net is searched.
    const QList<PixelMapOperation*> ops = s.inq_op_list();
    ASSERT_EQ(ops.size(), 15);
    // The indexes must run without a gap: with ops[0] at 7, ops[14] has to be at 21. An operation
    // added in between or out of order fails here.
    const int first = n.inq_operation_index(ops[0]);
    for (int i = 0; i < ops.size(); ++i)
        EXPECT_EQ(n.inq_operation_index(ops[i]), first + i) << i;
    EXPECT_EQ(ops[0], s.inq_atmosphere_op());
    EXPECT_EQ(ops[14], s.inq_replacement_sky_op());
    EXPECT_EQ(s.inq_section_ops(), QList<PixelMapOperation*>{s.inq_replacement_sky_op()});
    EXPECT_EQ(s.inq_output_op(), s.inq_output_merge_op());

    // "output" is the number of the source's output that feeds the input. "row" serves the failure
    // messages, and the same letters mark the parameter checks further down.
    struct Input {
        const char* row;
        PixelMapOperation* op;
        int input;
        PixelMapOperation* source;
        int output;
    };
    // The main path runs from Lighting's selections through atmosphere and sky to the renderer.
    // The sky's output 1 starts the cloud path: switch, scale, cloud renderer, cloud colour, then
    // input 1 of the output merge, whose input 0 is Lighting's output. The scaled clouds also pass
    // through mask, edge and blur and are merged with the texture for input 1 of the cloud
    // renderer. The replacement branch ends in its own sky operation and feeds no other row here.
    const Input inputs[] = {
        {"c", s.inq_atmosphere_op(), 0, source, 0},
        {"e", s.inq_sky_op(), 0, s.inq_atmosphere_op(), 0},
        {"h", relight, 0, s.inq_sky_op(), 0},
        {"i", s.inq_cloud_switch_op(), 0, s.inq_sky_op(), 1},
        {"j", s.inq_replacement_noise_op(), 0, s.inq_replacement_load_op(), 0},
        {"j", s.inq_replacement_noise_op(), 1, s.inq_replacement_load_op(), 0},
        {"l", s.inq_replacement_sky_op(), 0, s.inq_replacement_noise_op(), 0},
        {"m", s.inq_cloud_scale_op(), 1, source, 0},
        {"o", s.inq_texture_scale_op(), 0, s.inq_texture_load_op(), 0},
        {"o", s.inq_texture_scale_op(), 1, source, 0},
        {"p", s.inq_cloud_mask_op(), 0, s.inq_cloud_scale_op(), 0},
        {"q", s.inq_cloud_edge_op(), 0, s.inq_cloud_mask_op(), 0},
        {"r", s.inq_cloud_edge_blur_op(), 0, s.inq_cloud_edge_op(), 0},
        {"s", s.inq_texture_merge_op(), 0, s.inq_cloud_edge_blur_op(), 0},
        {"s", s.inq_texture_merge_op(), 1, s.inq_texture_scale_op(), 0},
        {"t", s.inq_cloud_scale_op(), 0, s.inq_cloud_switch_op(), 0},
        {"u", cloud_relight, 0, s.inq_cloud_scale_op(), 0},
        {"u", cloud_relight, 1, s.inq_texture_merge_op(), 0},
        {"v", s.inq_cloud_colour_op(), 0, cloud_relight, 0},
        {"w", s.inq_output_merge_op(), 0, lighting->inq_output_op(), 0},
        {"w", s.inq_output_merge_op(), 1, s.inq_cloud_colour_op(), 0},
    };
    auto check_inputs = [&] {
        for (const Input& in : inputs) {
            EXPECT_EQ(in.op->inq_input_source(in.input), in.source) << "row " << in.row << " input " << in.input;
            EXPECT_EQ(in.op->inq_input_source_output(in.input), in.output) << "row " << in.row;
        }
    };
    check_inputs();

    // The two sky operations carry different cloud names and start at different precisions: 1 for
    // the photo's sky, 0 for the replacement.
    auto check_parameters = [&] {
        EXPECT_EQ(float_of(s.inq_atmosphere_op(), "Gamma Space"), 1.0f);                                   // a
        EXPECT_EQ(s.inq_atmosphere_op()->inq_area_parameter()->inq_value(),
                  n.inq_component_id(QStringLiteral("Depth Orvenna")));                                      // b
        EXPECT_EQ(s.inq_sky_op()->clouds_name_parameter()->inq_value(), QStringLiteral("clouds Orvenna"));   // d
        EXPECT_EQ(s.inq_sky_op()->sky_parameter()->inq_value(), component);                                 // f
        EXPECT_EQ(s.inq_sky_op()->precision_parameter()->inq_value(), 1.0f);                               // g
        EXPECT_EQ(s.inq_replacement_sky_op()->clouds_name_parameter()->inq_value(),
                  QStringLiteral("replacement clouds Orvenna"));                                             // k
        EXPECT_EQ(s.inq_replacement_sky_op()->precision_parameter()->inq_value(), 0.0f);                    // k
        EXPECT_TRUE(s.inq_texture_load_op()->file_name_parameter()->inq_value().endsWith(
            QStringLiteral("CloudTextures/Medium.jpg")));                                                    // n
        EXPECT_EQ(s.inq_cloud_mask_op()->selection_parameter()->inq_value(), clouds);                       // p
        EXPECT_EQ(s.inq_cloud_edge_op()->radius_parameter()->inq_value(), 2.0f);                            // q
        EXPECT_EQ(s.inq_cloud_edge_blur_op()->radius_parameter()->inq_value(), 4.0f);                       // r
        EXPECT_EQ(s.inq_texture_merge_op()->merge_type_parameter()->inq_value(), 18);                       // s
        EXPECT_EQ(s.inq_texture_merge_op()->post_process_parameter()->inq_value(), 1);                      // s
        EXPECT_EQ(s.inq_texture_merge_op()->opacity_parameter()->inq_value(), 0.5f);                        // s
        EXPECT_EQ(param<ParameterComponent>(cloud_relight, "Depth/Cloud")->inq_value(), clouds);             // u
        EXPECT_EQ(s.inq_cloud_colour_op()->inq_area_parameter()->inq_value(), clouds);                       // v
        EXPECT_EQ(param<ParameterEnum>(s.inq_cloud_colour_op(), "Contrast Method")->inq_value(), 2);         // v
        EXPECT_EQ(s.inq_cloud_colour_op()->style_parameter()->inq_value(), QStringLiteral("clouds"));        // v
        EXPECT_EQ(float_of(s.inq_cloud_colour_op(), "Mask Threshold"), 0.1f);                                // v
        EXPECT_FALSE(param<ParameterTyped<bool>>(s.inq_cloud_colour_op(), "Fade Mask")->inq_value());        // v
        EXPECT_EQ(s.inq_output_merge_op()->area_parameter()->inq_value(), component);                       // w
        EXPECT_EQ(s.inq_output_merge_op()->area2_parameter()->inq_value(), clouds);                         // w
        // The replacement loader has no file until one is picked.
        EXPECT_TRUE(s.inq_replacement_load_op()->file_name_parameter()->inq_value().isEmpty());
    };
    check_parameters();

    // Binding: the same fifteen, nothing changed.
    const int n_ops = n.inq_n_operations();
    const int undo_count = n.inq_undo_stack()->count();
    std::unique_ptr<EditorSectionSky> bound = make_sky(true);
    EXPECT_EQ(bound->inq_op_list(), ops);
    EXPECT_EQ(n.inq_n_operations(), n_ops);
    EXPECT_EQ(n.inq_undo_stack()->count(), undo_count);
    check_inputs();
    check_parameters();
    EXPECT_EQ(bound->inq_mediator()->inq_values(), s.inq_mediator()->inq_values());
    EXPECT_EQ(bound->inq_keep_within(), s.inq_keep_within());
    // Released only after the checks: a Sky section that is destroyed connects the renderer to its
    // source again, as a later test shows, and the table would no longer hold.
    bound.reset();

    // A net without the section's operations is refused, naming the first.
    sky.reset();
    lighting.reset();
    LabelledNet other = section_nets::labelled_photo(section_nets::write_ramp(folder.path(), 96, 64),
                                                     {QStringLiteral("Sky")});
    EditorSectionLighting plain(&editor, other.end, {});
    plain.build_widget_nodes();
    // This net has a Lighting section only, and the trailing 0 asks for binding, so the
    // constructor is expected to throw. Getting as far as ADD_FAILURE means the net was accepted.
    try {
        EditorSectionSky refused(&editor, nullptr, plain.inq_output_op(), other.ids.at(QStringLiteral("Sky")),
                                 plain.inq_relight_op(), plain.inq_combine_selections_op(),
                                 plain.inq_cloud_relight_op(), plain.inq_strength_node(), 0);
        ADD_FAILURE() << "a net without the Sky section's operations was bound";
    } catch (const SectionBindingError& e) {
        EXPECT_TRUE(e.inq_description().to_qstring().contains(QStringLiteral("Sky")));
    }
}

#ifdef ORVENNA_HAVE_OPENCV
// The pictures are written before build so that the section lists them. After each pick two things
// are checked: the separation flag of both sky operations, and whether the target colour became
// the picture's average or stayed as it was.
TEST_F(SkySectionTest, PicksSetSeparationAndTheReplacementsAverageColour)
{
    // Replacement pictures: plain, one whose name ends with "+", a TIFF of
    // each extension, and one that is not a picture.
    auto write = [&](const QString& name, int w, int h, int seed) {
        cv::Mat image(h, w, CV_8UC3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar((x * 3 + seed) % 256), uchar((y * 5 + seed) % 256),
                                                      uchar((x + y + seed * 7) % 256));
        const QString path = QDir(replacements()).filePath(name);
        EXPECT_TRUE(cv::imwrite(path.toStdString(), image));
        return path;
    };
    const QString kite = write(QStringLiteral("Kite.jpg"), 240, 160, 10);
    write(QStringLiteral("Storm+.jpg"), 64, 48, 40);
    const QString wide = write(QStringLiteral("Wide.tif"), 200, 100, 90);
    const QString tall = write(QStringLiteral("Tall.tiff"), 50, 120, 150);
    {
        QFile broken(QDir(replacements()).filePath(QStringLiteral("Broken.jpg")));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not a picture at all");
    }
    build();
    // Entries are file names without their extension. "Broken" is among them, so being listed does
    // not mean that a file can be read; that shows only when it is picked.
    const QStringList values = sky->inq_mediator()->inq_values();
    for (const char* name : {"Original", "None", "Kite", "Storm+", "Wide", "Tall", "Broken"})
        EXPECT_TRUE(values.contains(QLatin1String(name))) << name << ": " << values.join(", ").toStdString();

    SkyOp* s = sky->inq_sky_op();
    SkyOp* r = sky->inq_replacement_sky_op();
    const ZF_Pixel start(0.25, 0.5, 0.75, 1.0);
    net.net->set_parameter(s->target_parameter(), start);
    auto target = [&] { return s->target_parameter()->inq_value(); };
    // Compared exactly, since a kept colour is not computed again. Alpha is left out.
    auto same = [](const ZF_Pixel& a, const ZF_Pixel& b) {
        return a.red == b.red && a.green == b.green && a.blue == b.blue;
    };

    struct Pick {
        const char* name;
        bool separate;
        QString colour_of;  // empty: Target Sky Color is kept
    };
    // A file name ending in "+" turns separation off, the other entries turn it on. "Storm+" comes
    // before "Original" and again before "None", so each of those has to switch the flag back on
    // rather than find it on. "Kite", "Wide" and "Tall" follow each other with different colours,
    // and the last "Original" has to keep the colour of "Tall".
    const Pick picks[] = {{"Storm+", false, {}}, {"Original", true, {}},  {"Storm+", false, {}},
                          {"None", true, {}},    {"Kite", true, kite},    {"Wide", true, wide},
                          {"Tall", true, tall},  {"Original", true, {}}};
    for (const Pick& pick : picks) {
        SCOPED_TRACE(pick.name);
        const ZF_Pixel before = target();
        replace_combo()->set_cur_value(entry(QLatin1String(pick.name)));
        EXPECT_EQ(s->separate_parameter()->inq_value(), pick.separate);
        EXPECT_EQ(r->separate_parameter()->inq_value(), pick.separate);
        if (pick.colour_of.isEmpty()) {
            // "Storm+" is a file as well: its colour is taken, the others keep.
            if (QLatin1String(pick.name) != QLatin1String("Storm+")) {
                EXPECT_TRUE(same(target(), before));
            }
            continue;
        }
        // The expected average comes from the file as decoded again, so JPEG loss is in it too.
        // cv::mean gives blue, green and red in that order from 0 to 255, hence mean[2] for red
        // and the division. The tolerance is two levels of 255, about 0.008.
        const cv::Scalar mean = cv::mean(cv::imread(pick.colour_of.toStdString(), cv::IMREAD_COLOR));
        EXPECT_NEAR(target().blue, mean[0] / 255.0, 2.0 / 255);
        EXPECT_NEAR(target().green, mean[1] / 255.0, 2.0 / 255);
        EXPECT_NEAR(target().red, mean[2] / 255.0, 2.0 / 255);
    }

    // A file that cannot be read keeps the colour and says why, naming it.
    const ZF_Pixel before = target();
    UserMessageLog messages;
    replace_combo()->set_cur_value(entry(QStringLiteral("Broken")));
    EXPECT_TRUE(same(target(), before));
    ASSERT_EQ(messages.texts.size(), 1);
    EXPECT_TRUE(messages.texts[0].contains(QStringLiteral("Broken.jpg"))) << messages.texts[0].toStdString();
}
#endif

// While request_thread is the current thread, the editor records requests instead of running them.
// The test reads that log first, then clears request_thread, runs the requests and expects the
// whole pick to form a single undo step.
TEST_F(SkySectionTest, PicksFromTheGuiThreadReadTheColourOnTheEditorThreadAsOneStep)
{
    QImage picture(40, 30, QImage::Format_RGB32);
    // One flat colour, so the average is the colour itself: 200, 100 and 50 become about 0.784,
    // 0.392 and 0.196. JPEG may shift them slightly, hence the tolerance of three levels below.
    picture.fill(QColor(200, 100, 50));
    ASSERT_TRUE(picture.save(QDir(replacements()).filePath(QStringLiteral("Warm.jpg")), "JPEG", 100));
    build();
    editor.request_thread = QThread::currentThread();
    const ZF_Pixel before = sky->inq_sky_op()->target_parameter()->inq_value();
    replace_combo()->set_cur_value(entry(QStringLiteral("Warm")));
    // Nothing read or changed yet: the pick is a list of requests, bracketed.
    EXPECT_EQ(sky->inq_sky_op()->target_parameter()->inq_value().red, before.red);
    const QStringList log = editor.log;
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), QStringLiteral("begin macro"));
    EXPECT_EQ(log.last(), QStringLiteral("end macro"));
    EXPECT_EQ(log.filter(QStringLiteral("invoke run")).size(), 2) << log.join(", ").toStdString();  // colour, re-fit
    // The undo index before the requests run. The macro around them must raise it by one, however
    // many changes the pick makes.
    const int steps = net.net->inq_undo_stack()->index();
    editor.request_thread = nullptr;
    editor.run_requests();
    const ZF_Pixel after = sky->inq_sky_op()->target_parameter()->inq_value();
    EXPECT_NEAR(after.red, 200 / 255.0, 3.0 / 255);
    EXPECT_NEAR(after.green, 100 / 255.0, 3.0 / 255);
    EXPECT_NEAR(after.blue, 50 / 255.0, 3.0 / 255);
    EXPECT_EQ(net.net->inq_undo_stack()->index(), steps + 1);
    // One undo has to take back the whole pick: the target colour, and the input of the cloud
    // switch, which is then the photo's sky operation as in the wiring table.
    net.net->inq_undo_stack()->undo();
    EXPECT_EQ(sky->inq_sky_op()->target_parameter()->inq_value().red, before.red);
    EXPECT_EQ(sky->inq_cloud_switch_op()->inq_input_source(0), sky->inq_sky_op());
}

TEST_F(SkySectionTest, PrecisionFollowsTheLargestSliderAndEverySliderKeepsItsEntry)
{
    build();
    // The Lighting strength counts along with the section's own sliders. Ids 1 and 12 exist only
    // when the sky and the cloud colour operations have presets, so they are added if found.
    QList<BaseSliderNode*> sliders{lighting->inq_strength_node(), node<BaseSliderNode>(3), node<BaseSliderNode>(4),
                                   node<BaseSliderNode>(5), node<BaseSliderNode>(18), node<BaseSliderNode>(14)};
    if (auto* weights = node<BaseSliderNode>(1))
        sliders << weights;
    if (auto* styles = node<BaseSliderNode>(12))
        sliders << styles;
    for (BaseSliderNode* slider : sliders)
        ASSERT_NE(slider, nullptr);
    BaseSliderNode* a = sliders[1];
    BaseSliderNode* b = sliders[4];
    struct Step {
        BaseSliderNode* slider;
        double value;
        float precision;
    };
    // From b = 0.05 on both sliders play a part. b alone gives 0.75; a at 0.1 is larger and gives
    // 0.5; with a back at 0 the result must be 0.75 again and not 1, because b still holds its
    // 0.05. Only b at 0 brings back 1.
    const Step steps[] = {{a, 0.0, 1.0f},  {b, 0.0, 1.0f},    {a, 0.1, 0.5f},   {a, -0.1, 0.5f}, {a, 0.2, 0.02f},
                          {a, -0.9, 0.02f}, {a, 0.0, 1.0f},   {b, 0.05, 0.75f}, {a, 0.1, 0.5f},  {a, 0.0, 0.75f},
                          {b, 0.0, 1.0f}};
    for (const Step& step : steps) {
        step.slider->set_slider_value(step.value);
        EXPECT_NEAR(precision(), step.precision, 1e-6) << step.value;
    }
    // Each of the eight counts.
    for (BaseSliderNode* slider : sliders) {
        // Each slider returns to 0 after its turn, so the next one is tried with the others at
        // rest.
        slider->set_slider_value(0.1);
        EXPECT_NEAR(precision(), 0.5f, 1e-6) << slider->objectName().toStdString();
        slider->set_slider_value(0.0);
        EXPECT_NEAR(precision(), 1.0f, 1e-6);
    }
}

// Checks the order of the rows by id, then the label texts and the visible rows as the toggle of
// id 22 and the Lighting strength change.
TEST_F(SkySectionTest, ControlsTheirLabelsAndWhatShowsWhen)
{
    build();
    // Row order and ids (ids 10, 14 and 18 find the later node).
    QList<int> ids;
    // Looks up the id from the node. A row whose id was taken by a later row is no longer in the
    // map, so key returns the default, -100.
    for (BaseWidgetNode* n : sky->inq_main_nodes())
        ids << sky->inq_node_map().key(n, -100);
    // Rows 9 (Dehaze), 10 (Clouds) and 14 (Texture) lose their ids to
    // later rows (-100 here).
    QList<int> expected{22, 0};
    // Id 1 has a row only if the sky operation has presets, and ids 12 and 13 only if the cloud
    // colour operation has some. The row numbers in the comments count the row of id 1: with it,
    // Dehaze is the ninth.
    if (sky->inq_sky_op()->inq_n_presets() > 0)
        expected << 1;
    expected << 19 << 3 << 4 << 5 << 20 << -100 << -100 << 11 << 21 << 17 << -100 << 15 << 16 << 10;
    if (sky->inq_cloud_colour_op()->inq_n_presets() > 0)
        expected << 12 << 13;
    expected << 18 << 14;
    EXPECT_EQ(ids, expected);
    // Where two rows were given one id, the later one holds it: 10 is the colours label, 18
    // Exposure and 14 Contrast. Presets store values by id, so this also settles which rows a
    // preset can set.
    EXPECT_EQ(sky->inq_node(10), sky->inq_colours_label());
    EXPECT_EQ(sky->inq_node(0), sky->inq_atmosphere_label());
    EXPECT_EQ(qobject_cast<BaseSliderNode*>(sky->inq_node(18))->objectName(), QStringLiteral("Exposure"));
    EXPECT_EQ(qobject_cast<BaseSliderNode*>(sky->inq_node(14))->objectName(), QStringLiteral("Contrast"));
    auto* toggle = node<RVEToggleNode>(22);
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->inq_can_turn_section_on_off());
    BaseWidgetNode* edge = sky->inq_node(20);
    ASSERT_NE(edge, nullptr);
    // The sky edge is a parameter of the segmentation operation, which is not among the section's
    // fifteen, and presets leave it out.
    EXPECT_FALSE(edge->is_saved_in_presets());
    EXPECT_EQ(edge->inq_tip_image(), QStringLiteral("sky_edge.gif"));

    // Labels: as built whatever the toggle says; the toggle changes them.
    EXPECT_EQ(sky->inq_atmosphere_label()->inq_text(), QStringLiteral("Atmosphere"));
    EXPECT_EQ(sky->inq_colours_label()->inq_text(), QStringLiteral("Cloud Colors"));
    toggle->set_toggle_value(false);
    EXPECT_FALSE(sky->inq_replacement_sky_op()->separate_parameter()->inq_value());
    EXPECT_EQ(sky->inq_atmosphere_label()->inq_text(), QStringLiteral("Sky"));
    EXPECT_EQ(sky->inq_colours_label()->inq_text(), QStringLiteral("Sky Colors"));
    // Rows shown while the toggle is on are hidden.
    for (int id : {3, 4, 5, 21})
        EXPECT_FALSE(sky->inq_node(id)->inq_visible()) << id;
    EXPECT_TRUE(sky->inq_node(19)->inq_visible());
    toggle->set_toggle_value(true);
    EXPECT_EQ(sky->inq_atmosphere_label()->inq_text(), QStringLiteral("Atmosphere"));
    EXPECT_EQ(sky->inq_colours_label()->inq_text(), QStringLiteral("Clouds Colors"));
    for (int id : {3, 4, 5, 21})
        EXPECT_TRUE(sky->inq_node(id)->inq_visible()) << id;

    // Rows 13 to 16 only while the Lighting strength is not 0.
    BaseSliderNode* strength = lighting->inq_strength_node();
    strength->set_slider_value(0.0);
    // Texture has no id left, so the four rows are counted from the one with id 17: that row,
    // Texture, then ids 15 and 16.
    const QList<BaseWidgetNode*> rows = sky->inq_main_nodes();
    const int cloud_lighting = rows.indexOf(sky->inq_node(17));
    ASSERT_GE(cloud_lighting, 0);
    for (int i = cloud_lighting; i < cloud_lighting + 4; ++i)
        EXPECT_FALSE(rows[i]->inq_visible()) << i;
    strength->set_slider_value(0.4);
    for (int i = cloud_lighting; i < cloud_lighting + 4; ++i)
        EXPECT_TRUE(rows[i]->inq_visible()) << i;
    EXPECT_EQ(qobject_cast<BaseSliderNode*>(rows[cloud_lighting + 1])->objectName(), QStringLiteral("Texture"));
    strength->set_slider_value(0.0);
    EXPECT_FALSE(rows[cloud_lighting + 3]->inq_visible());
}

// Sets five values, writes a preset, sets all five to something else and reads the preset back. A
// value that returns was carried by the preset; one that stays at its second setting was not.
// Exposure and Contrast return, the other three stay.
TEST_F(SkySectionTest, PresetIdsReachTheCloudColoursAndLeaveTheSkyEdge)
{
    build();
    auto* exposure = param<ParameterTyped<float>>(sky->inq_cloud_colour_op(), "Exposure");
    auto* contrast = param<ParameterTyped<float>>(sky->inq_cloud_colour_op(), "Contrast");
    auto* dehaze = param<ParameterTyped<float>>(sky->inq_atmosphere_op(), "Dehaze");
    ParameterTyped<float>* texture = sky->inq_texture_merge_op()->opacity_parameter();
    OperationNet& n = *net.net;
    n.set_parameter(exposure, 1.5f);
    n.set_parameter(contrast, 0.25f);
    n.set_parameter(dehaze, 0.75f);
    n.set_parameter(texture, 0.9f);
    n.set_parameter(segmentation->sky_edge_parameter(), 0.5f);

    ZData stored;
    {
        PresetWriter writer;
        writer.add_section(sky.get());
        ZWMemory out(stored);
        writer.write_stream(out);
    }
    n.set_parameter(exposure, 0.0f);
    n.set_parameter(contrast, 0.0f);
    n.set_parameter(dehaze, -0.5f);
    n.set_parameter(texture, 0.1f);
    n.set_parameter(segmentation->sky_edge_parameter(), -0.25f);
    {
        // The reader asks for a section by the name in the stream. False means that there is no
        // such section here; for the Sky section the lookup fills in its nodes and returns true.
        PresetReader reader(PresetReader::SectionLookup([&](const QString& name, PresetSectionNodes& nodes) {
            if (name != sky->inq_name())
                return false;
            nodes = preset_nodes_of(sky.get());
            return true;
        }));
        ZRMemory in(stored);
        ASSERT_EQ(reader.read_stream(in, true), 0);
    }
    EXPECT_EQ(exposure->inq_value(), 1.5f);   // id 18
    EXPECT_EQ(contrast->inq_value(), 0.25f);  // id 14
    EXPECT_EQ(dehaze->inq_value(), -0.5f);    // never in presets
    // Texture lost its id to a later row, so no stored value reaches it and the 0.1 set after
    // writing stays.
    EXPECT_EQ(texture->inq_value(), 0.1f);
    EXPECT_EQ(segmentation->sky_edge_parameter()->inq_value(), -0.25f);  // never in presets
}

// While the section lives, the renderer's input 0 comes from the section's sky operation.
// Destroying the section has to connect that input to Lighting's selections operation again, but
// with the net already gone the destructor must not touch either operation.
TEST_F(SkySectionTest, DeletingTheSectionGivesTheRendererItsInputBackOnlyWhileTheSourceExists)
{
    build();
    OutdoorRenderOp* relight = lighting->inq_relight_op();
    PixelMapOperation* source = lighting->inq_combine_selections_op();
    ASSERT_EQ(relight->inq_input_source(0), sky->inq_sky_op());
    sky.reset();
    EXPECT_EQ(relight->inq_input_source(0), source);

    // The net (and the source) gone first: the section leaves it alone.
    sky = make_sky();
    // This half has no EXPECT: it passes if the last reset gets through without using operations
    // that went with the net. Sky goes after the net here, the reverse of the order in which the
    // fixture destroys them.
    sky->build_widget_nodes();
    lighting.reset();
    net.net.reset();
    sky.reset();
}

TEST_F(SkySectionTest, RemovingTheSectionTakesItsOperationsAndRestoresTheLightingChain)
{
    build();
    OperationNet& n = *net.net;
    // Copied before the removal; afterwards the pointers are only handed to the index lookup,
    // where a negative result means that the operation is not in the net.
    const QList<PixelMapOperation*> ops = sky->inq_op_list();
    sky->remove_ops();
    for (PixelMapOperation* op : ops)
        EXPECT_LT(n.inq_operation_index(op), 0);
    EXPECT_EQ(lighting->inq_relight_op()->inq_input_source(0), lighting->inq_combine_selections_op());
}

// With no "Sky" data folder the sky operation has no presets. The row of id 1 is then left out,
// while sliders such as id 3 stay, and the output must still render.
TEST_F(SkySectionTest, WithoutTheSkyModelTheSectionWorksOnThePhotosSkyWithoutWeights)
{
    build(false);
    EXPECT_EQ(sky->inq_sky_op()->inq_n_presets(), 0);
    EXPECT_EQ(sky->inq_node(1), nullptr);
    EXPECT_NE(sky->inq_node(3), nullptr);
    EXPECT_EQ(sky->inq_mediator()->inq_values().mid(0, 2),
              (QStringList{QStringLiteral("Original"), QStringLiteral("None")}));
    // An empty replacements folder lists only the two.
    EXPECT_EQ(sky->inq_mediator()->inq_values().size(), 2);
    EXPECT_NE(section_nets::render(*net.net, sky->inq_output_op(), 0), nullptr);
}

// The net labels only a person, so the section is made by hand with a literal id, where build
// would look up "Sky" among the labels. With no sky to bound them, the clouds must cover the whole
// 96 x 64 photo.
TEST_F(SkySectionTest, WithoutASkySelectionTheCloudsKeepTheWholePictureCovered)
{
    use_data();
    net = section_nets::labelled_photo(section_nets::write_ramp(folder.path(), 96, 64), {QStringLiteral("Person")});
    lighting = std::make_unique<EditorSectionLighting>(&editor, net.end, QList<RVEPoint*>());
    lighting->build_widget_nodes();
    sky = std::make_unique<EditorSectionSky>(&editor, nullptr, lighting->inq_output_op(), 4242,
                                             lighting->inq_relight_op(), lighting->inq_combine_selections_op(),
                                             lighting->inq_cloud_relight_op(), lighting->inq_strength_node());
    // ZIntRect takes left, top, right and bottom, while QRect takes left, top, width and height.
    // The numbers agree here only because the corner is at 0, 0.
    EXPECT_EQ(sky->inq_keep_within(), ZIntRect(0, 0, 96, 64));
    EXPECT_EQ(sky->inq_move_and_scale_overlay()->inq_keep_within(), QRect(0, 0, 96, 64));
    EXPECT_EQ(sky->inq_move_and_scale_overlay()->inq_prompt(),
              QStringLiteral("Drag and use scroll wheel\nto move and scale clouds"));
}

// Takes the sky through 0, 32, 48, 0 and 64 rows of a 96 x 64 photo and follows the rectangle and
// the placed clouds.
TEST_F(SkySectionTest, TheCloudsRectangleFollowsASkyFoundAfterTheSectionWasMade)
{
    // The sky is found only after the section is made, as when the Edit
    // step opens before the segmentation is ready: the photo's red channel
    // carries the sky's selection, empty at first.
    ASSERT_TRUE(write_puffs());
    const QString photo_path = QDir(folder.path()).filePath(QStringLiteral("photo.png"));
    // The photo as read: sky over the top `rows` rows, dark below.
    auto write_photo = [&](int rows) {
        QImage photo(96, 64, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x)
                photo.setPixel(x, y, y < rows ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        ASSERT_TRUE(photo.save(photo_path));
    };
    write_photo(0);
    build(true, true, photo_path);
    OverlayMoveAndScale* overlay = sky->inq_move_and_scale_overlay();
    // Without a sky yet the clouds would cover the whole picture.
    EXPECT_EQ(sky->inq_keep_within(), ZIntRect(0, 0, 96, 64));
    // The photo is overwritten under the same path, so the loader has to be told to reload it.
    // run_requests then carries out what the editor has queued, and only after that are the
    // rectangle and the clouds checked.
    auto photo_with_sky = [&](int rows) {
        write_photo(rows);
        net.photo->reload();
        editor.run_requests();
    };
    photo_with_sky(32);
    EXPECT_EQ(sky->inq_keep_within(), ZIntRect(0, 0, 96, 32));
    EXPECT_EQ(overlay->inq_keep_within(), QRect(0, 0, 96, 32));

    // Picked: the clouds just cover that sky, their bottom on its bottom.
    replace_combo()->set_cur_value(entry(QStringLiteral("Puffs")));
    editor.run_requests();
    ASSERT_TRUE(overlay->is_enabled());
    auto offset = [&] { return sky->inq_output_merge_op()->offset_parameter()->inq_value(); };
    // To cover a sky of 96 x 32 the 120 x 60 picture is scaled by the larger of 96 / 120 = 0.8 and
    // 32 / 60 = 0.53, which gives 96 x 48. With its bottom on row 32, its top is at 32 - 48 = -16.
    EXPECT_NEAR(overlay->inq_placed_width(), 96.0, 1e-3);
    EXPECT_NEAR(overlay->inq_placed_height(), 48.0, 1e-3);
    EXPECT_NEAR(offset().x(), 0.0, 1e-3);
    EXPECT_NEAR(offset().y(), -16.0, 1e-3);

    // A drag down moves them.
    overlay->start_pan();
    overlay->pan(0.0, 10.0);
    overlay->end_pan();
    editor.run_requests();
    // -16 + 10 = -6: the clouds now reach from -6 to 42 and still cover the 32 rows of sky.
    EXPECT_NEAR(offset().y(), -6.0, 1e-3);

    // A larger sky: the clouds no longer reach its bottom and move down
    // just enough, keeping their size.
    photo_with_sky(48);
    EXPECT_EQ(sky->inq_keep_within(), ZIntRect(0, 0, 96, 48));
    // Their bottom was at 42, six rows short of 48, so they move from -6 to 0. At 48 high they
    // then cover the sky exactly and need not grow.
    EXPECT_NEAR(offset().y(), 0.0, 1e-3);
    EXPECT_NEAR(overlay->inq_placed_height(), 48.0, 1e-3);
    // A sky lost for a moment (its selection being made again) leaves the
    // rectangle and the clouds where they were.
    photo_with_sky(0);
    EXPECT_EQ(sky->inq_keep_within(), ZIntRect(0, 0, 96, 48));
    EXPECT_NEAR(overlay->inq_placed_height(), 48.0, 1e-3);
    EXPECT_NEAR(offset().y(), 0.0, 1e-3);
    // A sky taller than the clouds: they are fitted to it again.
    photo_with_sky(64);
    EXPECT_EQ(sky->inq_keep_within(), ZIntRect(0, 0, 96, 64));
    // Clouds 48 high cannot cover 64 rows, so the fit is made anew: the larger of 96 / 120 and 64
    // / 60 is 1.067, which gives 128 x 64. The offset is 0, so the 32 columns too many hang over
    // on the right.
    EXPECT_NEAR(overlay->inq_placed_width(), 128.0, 1e-3);
    EXPECT_NEAR(overlay->inq_placed_height(), 64.0, 1e-3);
    EXPECT_NEAR(offset().x(), 0.0, 1e-3);
    EXPECT_NEAR(offset().y(), 0.0, 1e-3);
}

// Here the pick comes before the sky, and the sky is a patch away from the left edge, so the
// horizontal offset is tested too.
TEST_F(SkySectionTest, CloudsPickedBeforeTheSkyIsFoundAreFittedToItUntilTheUserPlacesThem)
{
    // Picked while no sky is found (the segmentation still at work): the
    // clouds cover the whole picture. The sky found then is covered by them,
    // yet only the part of the clouds over it shows: fitted to the sky, a
    // drag or wheel step moves what shows. Once placed by the user they stay.
    ASSERT_TRUE(write_puffs());
    const QString photo_path = QDir(folder.path()).filePath(QStringLiteral("photo.png"));
    // White from x0 up to but not including x1, in the rows above y1; (0, 0, 0) gives a dark photo
    // with no sky.
    auto write_photo = [&](int x0, int x1, int y1) {
        QImage photo(96, 64, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x)
                photo.setPixel(x, y, x >= x0 && x < x1 && y < y1 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        ASSERT_TRUE(photo.save(photo_path));
    };
    write_photo(0, 0, 0);
    build(true, true, photo_path);
    OverlayMoveAndScale* overlay = sky->inq_move_and_scale_overlay();
    auto offset = [&] { return sky->inq_output_merge_op()->offset_parameter()->inq_value(); };
    auto photo_with_sky = [&](int x0, int x1, int y1) {
        write_photo(x0, x1, y1);
        net.photo->reload();
        editor.run_requests();
    };
    replace_combo()->set_cur_value(entry(QStringLiteral("Puffs")));
    editor.run_requests();
    ASSERT_TRUE(overlay->is_enabled());
    // Covering the whole 96 x 64 photo: 64 / 60 is the larger factor, hence 128 x 64.
    EXPECT_NEAR(overlay->inq_placed_width(), 128.0, 1e-3);
    EXPECT_NEAR(overlay->inq_placed_height(), 64.0, 1e-3);

    // A patch of sky 32 wide and 16 high found: the clouds just cover it.
    photo_with_sky(32, 64, 16);
    EXPECT_EQ(sky->inq_keep_within(), ZIntRect(32, 0, 64, 16));
    // The patch has the picture's own shape, two to one, so 32 / 120 and 16 / 60 are the same
    // factor and nothing hangs over. The clouds' corner lies on the patch's corner at 32, 0.
    EXPECT_NEAR(overlay->inq_placed_width(), 32.0, 1e-3);
    EXPECT_NEAR(overlay->inq_placed_height(), 16.0, 1e-3);
    EXPECT_NEAR(offset().x(), 32.0, 1e-3);
    EXPECT_NEAR(offset().y(), 0.0, 1e-3);

    // Grown with the wheel by the user, then a smaller sky: they stay.
    overlay->scale(QPointF(16.0, 8.0), 2.0);
    editor.run_requests();
    // Read after the wheel step was carried out, as the values that must be kept. Doubling 32
    // gives about 64; a width over 60 is enough to show that the clouds grew.
    const double placed_width = overlay->inq_placed_width();
    const QPointF placed_offset = offset();
    EXPECT_GT(placed_width, 60.0);
    photo_with_sky(48, 64, 16);
    // The rectangle still follows the smaller sky; only the clouds' size and offset stay as the
    // user left them.
    EXPECT_EQ(sky->inq_keep_within(), ZIntRect(48, 0, 64, 16));
    EXPECT_NEAR(overlay->inq_placed_width(), placed_width, 1e-3);
    EXPECT_NEAR(offset().x(), placed_offset.x(), 1e-3);
    EXPECT_NEAR(offset().y(), placed_offset.y(), 1e-3);
}

// With the "CloudTextures" folder left out there is no file for the texture loader. The section
// must take the blurred cloud edge in its place, name the file at most once and still render.
TEST_F(SkySectionTest, WithoutTheCloudTextureTheCloudsAreLitByTheirEdgesAndTheFileIsNamedOnce)
{
    // Made before build, because the message comes while a section is being made.
    UserMessageLog messages;
    build(true, false);
    // A second section lacks the same file and must not name it again.
    std::unique_ptr<EditorSectionSky> second = make_sky();
    // Told once per run: a repeated test hears nothing.
    ASSERT_LE(messages.texts.size(), 1) << messages.texts.join('\n').toStdString();
    // No message is right as well, when an earlier run in this process has already named the file.
    if (messages.texts.size() == 1) {
        EXPECT_TRUE(messages.texts[0].contains(QStringLiteral("Medium.jpg"))) << messages.texts[0].toStdString();
    }
    // In the wiring table this input comes from the texture loader.
    EXPECT_EQ(sky->inq_texture_scale_op()->inq_input_source(0), sky->inq_cloud_edge_blur_op());
    EXPECT_TRUE(sky->inq_texture_load_op()->file_name_parameter()->inq_value().isEmpty());
    second.reset();
    // The whole chain still renders, through the section and the renderer,
    // and the empty replacement loader says nothing.
    EXPECT_NE(section_nets::render(*net.net, sky->inq_output_op(), 1), nullptr);
    EXPECT_NE(section_nets::render(*net.net, lighting->inq_relight_op(), 1), nullptr);
    EXPECT_LE(messages.texts.size(), 1) << messages.texts.join('\n').toStdString();
}
