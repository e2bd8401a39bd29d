// Preset previews over a labelled wallpaper: the framing and level rules,
// the order in which asked-for previews are rendered, the signals of the
// idle step (once each, not on every pass), the cancel check, requests of a
// removed section, and previews that equal the main net's picture of the
// same preset.
#include "app/editor/PresetPreviewImageProvider.h"
#include "app/editor/VistelEditor.h"
#include "app/item/DisplayImage.h"
#include "app/nodes/ComboNodes.h"
#include "app/nodes/SliderNodes.h"
#include "app/sections/EditorSection.h"
#include "app/sections/EditorSectionDistance.h"
#include "app/sections/EditorSectionGlobal.h"
#include "app/sections/EditorSectionStyle.h"
#include "app/sections/PresetEntry.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/text/ZWideString.h"
#include "operations/colour/BrightenOp.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/SecondaryOperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/Parameter.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "registration/AllOpsRegistration.h"
#include "tests/app/support/TestMessageWatch.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/RecordingNetEditor.h"
#include "tests/support/ProgramErrorCapture.h"
#include "tests/support/QtWarningLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace {

TEST(PresetPreviewFraming, RegionsFitThePreviewAndLevelsKeepItAtMostTwiceAsWide)
{
    const ZIntRect photo(0, 0, 1000, 600);
    struct Case {
        ZIntRect region;
        int width, height;
        ZIntRect expected;
    };
    const Case cases[] = {
        // No subject: the middle of the photo, a tenth of the width off each
        // side, in the preview's proportions where they match...
        {ZIntRect(), 200, 100, ZIntRect(100, 100, 900, 500)},
        // ... and grown at top and bottom where the region is wider.
        {ZIntRect(), 160, 100, ZIntRect(100, 50, 900, 550)},
        // A tall subject widens by 110 a side for 160 by 100.
        {ZIntRect(450, 200, 550, 400), 160, 100, ZIntRect(340, 200, 660, 400)},
        // ... and is clipped to the photo.
        {ZIntRect(0, 0, 100, 200), 160, 100, ZIntRect(0, 0, 210, 200)},
        // No preview size: nothing.
        {ZIntRect(), 0, 100, ZIntRect()},
    };
    for (const Case& c : cases) {
        const ZIntRect got = VistelEditor::fit_preview_region(c.region, photo, c.width, c.height);
        EXPECT_EQ(got.is_empty(), c.expected.is_empty());
        if (!c.expected.is_empty()) {
            EXPECT_EQ(got, c.expected) << got.x0 << "," << got.y0 << " " << got.x1 << "," << got.y1;
        }
    }
    EXPECT_EQ(VistelEditor::preview_level(1000, 160), 2);
    EXPECT_EQ(VistelEditor::preview_level(320, 160), 0);
    EXPECT_EQ(VistelEditor::preview_level(321, 160), 1);
    EXPECT_EQ(VistelEditor::preview_level(640, 160), 1);
}

class VistelEditorPreviewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_all_ops();
        if (!use_trained_data(previous_data))
            GTEST_SKIP() << "the trained data folder could not be made";
        presets = QStandardPaths::standardLocations(QStandardPaths::DataLocation).value(0) +
                  QStringLiteral("/Presets");
        QDir(presets).removeRecursively();
        const QString photo = small_wallpaper_photo();
        if (photo.isEmpty())
            GTEST_SKIP() << "no wallpaper photo";
        editor = std::make_unique<VistelEditor>(&recorder);
        ASSERT_EQ(editor->load(photo), 0);
        editor->initialise_segmentation();
        ASSERT_TRUE(editor->is_segmentation_ready());
        const LabelSnapshot s = editor->inq_label_snapshot();
        ASSERT_GE(editor->add_label(s.width / 2, s.height / 8, QStringLiteral("Sky")), 0);
        water_label = editor->add_label(s.width * 3 / 8, s.height * 7 / 8, QStringLiteral("Water"));
        ASSERT_GE(water_label, 0);
        update();
        PresetPreviewImageProvider::clear_requests();
    }
    void TearDown() override
    {
        editor.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_data_directory(previous_data);
        QDir(presets).removeRecursively();
    }
    void update()
    {
        editor->pre_update_section_list();
        editor->update_section_list();
        editor->release_retired_objects();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EditorSection* section(const char* name) { return editor->find_section(QLatin1String(name), false); }

    // The first slider of the section kept in presets.
    static BaseSliderNode* slider_of(EditorSection* section)
    {
        for (BaseWidgetNode* node : section->inq_main_nodes())
            if (auto* slider = qobject_cast<BaseSliderNode*>(node))
                if (slider->is_saved_in_presets() && slider->inq_slider_max() > slider->inq_slider_min())
                    return slider;
        return nullptr;
    }
    // A preset of the section whose slider stands at fraction of its range;
    // the section's values stay as they were.
    void make_preset(EditorSection* target, const QString& name, double fraction)
    {
        // The Global section has no controls: its presets hold every
        // section's values as they stand.
        BaseSliderNode* slider = slider_of(target);
        const bool global = dynamic_cast<EditorSectionGlobal*>(target) != nullptr;
        ASSERT_TRUE(slider || global) << target->inq_name().toStdString();
        const double old = slider ? slider->inq_slider_value() : 0.0;
        if (slider)
            slider->set_slider_value(slider->inq_slider_min() +
                                     fraction * (slider->inq_slider_max() - slider->inq_slider_min()));
        const int before = target->inq_n_presets();
        editor->save_preset(target, name);
        ASSERT_EQ(target->inq_n_presets(), before + 1) << name.toStdString();
        if (slider)
            slider->set_slider_value(old);
    }
    // The editor thread's idle passes, at most n; true when
    // all_presets_rendered came.
    bool run_passes(int n)
    {
        QSignalSpy done(editor.get(), &VistelEditor::all_presets_rendered);
        for (int i = 0; i < n && done.isEmpty(); ++i)
            editor->render_preset_previews();
        return !done.isEmpty();
    }
    void ask(const QString& id)
    {
        PresetPreviewImageProvider provider;
        provider.requestImage(id, nullptr, QSize());
    }

    ZFilePath previous_data;
    QString presets;
    RecordingNetEditor recorder;
    std::unique_ptr<VistelEditor> editor;
    int water_label = -1;
};

TEST_F(VistelEditorPreviewsTest, AskedPreviewsComeFirstInTheirOrderAndValidOnesAreDropped)
{
    EditorSection* water = section("Water");
    EditorSection* style = editor->inq_style_section();
    ASSERT_TRUE(water && style);
    for (int i = 0; i < 6; ++i)
        make_preset(water, QStringLiteral("W%1").arg(i), 0.1 + 0.15 * i);
    make_preset(style, QStringLiteral("S0"), 0.8);
    editor->set_preview_width(160);
    editor->set_preview_height(100);
    QStringList rendered;
    QObject::connect(water, &EditorSection::preset_preview_changed,
                     [&](int idx) { rendered << QStringLiteral("Water %1").arg(idx); });
    QObject::connect(style, &EditorSection::preset_preview_changed,
                     [&](int idx) { rendered << QStringLiteral("Style %1").arg(idx); });
    // The first pass follows the main net and renders what nobody asked for.
    editor->render_preset_previews();
    ASSERT_EQ(rendered, QStringList{QStringLiteral("Water 0")});
    ask(QStringLiteral("Water/5"));
    ask(QStringLiteral("Water/3"));
    ask(QStringLiteral("Water/4"));
    ask(QStringLiteral("Style/0"));
    // An id that is not a number asks for the first preset, valid already.
    ask(QStringLiteral("Water/x"));
    for (int i = 0; i < 4; ++i)
        editor->render_preset_previews();
    EXPECT_EQ(rendered, (QStringList{QStringLiteral("Water 0"), QStringLiteral("Style 0"), QStringLiteral("Water 3"),
                                     QStringLiteral("Water 4"), QStringLiteral("Water 5")}));
    // A valid preview asked again is dropped: the next missing one comes.
    ask(QStringLiteral("Water/3"));
    editor->render_preset_previews();
    EXPECT_EQ(rendered.last(), QStringLiteral("Water 1"));
    ASSERT_TRUE(run_passes(5));
    EXPECT_EQ(rendered.last(), QStringLiteral("Water 2"));
    for (int i = 0; i < 6; ++i) {
        const QImage picture = water->inq_preset(i)->inq_preview();
        EXPECT_EQ(picture.format(), QImage::Format_RGB32) << i;
        EXPECT_GE(picture.width(), 1) << i;
        EXPECT_LE(picture.width(), 320) << i;
    }
}

TEST_F(VistelEditorPreviewsTest, NothingIsRenderedOrSaidWithoutAPreviewWidth)
{
    make_preset(editor->inq_style_section(), QStringLiteral("S0"), 0.8);
    QSignalSpy done(editor.get(), &VistelEditor::all_presets_rendered);
    QSignalSpy stop(editor.get(), &VistelEditor::stop_preset_animation);
    QSignalSpy changed(editor->inq_style_section(), &EditorSection::preset_preview_changed);
    editor->set_preview_height(100);
    for (int i = 0; i < 5; ++i)
        editor->render_preset_previews();
    EXPECT_EQ(done.count(), 0);
    EXPECT_EQ(stop.count(), 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(editor->inq_style_section()->inq_preset(0)->has_preview());
}

// Tone whose every pass fails with a program error, as a kernel does when a
// container gives it no pixel map.
class FailingToneOp : public BrightenOp {
public:
    using BrightenOp::BrightenOp;
    bool has_effect() override { return true; }
    bool compute_area(int, int, const OutputAreaMap&) override
    {
        Z_PROGRAM_ERROR(ZWideString(u"no pixel map"));
        return false;
    }
};

class FailingToneMeta : public MetaBrightenOp {
public:
    PixelMapOperation* create_operation() override { return new FailingToneOp(this); }
};

// Tone whose first pass finds its input not ready yet (nothing to report:
// a state that passes), as a kind whose picture or layer is still to be
// made; every later pass computes.
class NotReadyOnceToneOp : public BrightenOp {
public:
    using BrightenOp::BrightenOp;
    bool has_effect() override { return true; }
    bool compute_area(int level, int output, const OutputAreaMap& area) override
    {
        if (!ready) {
            ready = true;
            return false;
        }
        return BrightenOp::compute_area(level, output, area);
    }
    bool ready = false;
};

class NotReadyOnceToneMeta : public MetaBrightenOp {
public:
    PixelMapOperation* create_operation() override { return new NotReadyOnceToneOp(this); }
};

class VistelEditorPreviewFailureTest : public VistelEditorPreviewsTest {
protected:
    // A Style preset whose preview is valid, then an operation of the kind
    // put before the preview net's end, and the preview asked for again.
    void put_before_end(MetaPixelMapOperation* kind)
    {
        style = editor->inq_style_section();
        make_preset(style, QStringLiteral("S0"), 0.8);
        editor->set_preview_width(160);
        editor->set_preview_height(100);
        // The preview net follows the main net before the operation goes in.
        ASSERT_TRUE(run_passes(10));
        SecondaryOperationNet* net = editor->inq_parallel_net();
        end = editor->inq_preview_chain_end();
        before = end->inq_input_source(0);
        PixelMapOperation* op = net->add_operation(kind, 0, 0, nullptr);
        ASSERT_NE(op, nullptr);
        net->set_input(op, before, 0, 0);
        net->set_input(end, op, 0, 0);
        style->inq_preset(0)->invalidate_preview();
        editor->previews_complete = false;
    }
    // The warnings of failed previews Qt printed.
    static int failure_warnings(const QtWarningLog& log)
    {
        return int(log.texts().filter(QStringLiteral("Preset preview of S0 failed: nothing was rendered")).size());
    }

    EditorSection* style = nullptr;
    PixelMapOperation* end = nullptr;
    PixelMapOperation* before = nullptr;
};

TEST_F(VistelEditorPreviewFailureTest, APreviewThatCannotBeRenderedIsTriedTwiceUntilTheNetChanges)
{
    // The failed preview is logged, once.
    test_message_watch::allow(QStringLiteral("^Qt: Preset preview of S0 failed: "));
    // Outlives the editor, whose nets keep the operation.
    static FailingToneMeta failing_kind;
    put_before_end(&failing_kind);

    ProgramErrorCapture reports;
    QtWarningLog warnings;
    QSignalSpy stop(editor.get(), &VistelEditor::stop_preset_animation);
    // The first failure may be a state that passes: tried again on the next
    // pass, without a word.
    editor->render_preset_previews();
    ASSERT_FALSE(reports.messages.isEmpty());
    EXPECT_EQ(failure_warnings(warnings), 0);
    EXPECT_EQ(stop.count(), 0);
    // The second is a failure: said, and the previews rest.
    editor->render_preset_previews();
    EXPECT_EQ(failure_warnings(warnings), 1);
    const int two_passes = reports.messages.size();
    // The idle loop comes back a thousand times a second.
    for (int i = 0; i < 50; ++i)
        editor->render_preset_previews();
    EXPECT_EQ(reports.messages.size(), two_passes);
    EXPECT_EQ(failure_warnings(warnings), 1);
    EXPECT_FALSE(style->inq_preset(0)->has_preview());
    EXPECT_EQ(stop.count(), 1);

    // A change of the main net tries again.
    editor->inq_parallel_net()->set_input(end, before, 0, 0);
    editor->preview_net_stale = true;
    EXPECT_TRUE(run_passes(10));
    EXPECT_TRUE(style->inq_preset(0)->has_preview());
}

// A render that meets an operation not ready yet delivers nothing once; the
// preview comes on the next pass, and nothing is logged (the watch of the
// app tests fails the test on any warning).
TEST_F(VistelEditorPreviewFailureTest, APreviewThatMeetsAStateThatPassesComesOnTheNextPassUnsaid)
{
    static NotReadyOnceToneMeta not_ready_kind;
    put_before_end(&not_ready_kind);
    QSignalSpy stop(editor.get(), &VistelEditor::stop_preset_animation);
    QSignalSpy changed(style, &EditorSection::preset_preview_changed);
    editor->render_preset_previews();
    EXPECT_FALSE(style->inq_preset(0)->has_preview());
    EXPECT_FALSE(editor->previews_complete);
    editor->render_preset_previews();
    EXPECT_TRUE(style->inq_preset(0)->has_preview());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(stop.count(), 0);
    EXPECT_FALSE(style->inq_preset(0)->inq_preview().isNull());
    // Nothing is left to try: the end is told.
    EXPECT_TRUE(run_passes(3));
}

TEST_F(VistelEditorPreviewsTest, SignalsComeOnceAndAChangeOfTheMainNetRendersAgain)
{
    EditorSection* style = editor->inq_style_section();
    make_preset(style, QStringLiteral("S0"), 0.8);
    make_preset(style, QStringLiteral("S1"), 0.3);
    editor->set_preview_width(160);
    editor->set_preview_height(100);
    QSignalSpy done(editor.get(), &VistelEditor::all_presets_rendered);
    QSignalSpy stop(editor.get(), &VistelEditor::stop_preset_animation);
    ASSERT_TRUE(run_passes(10));
    EXPECT_TRUE(style->inq_preset(0)->has_preview());
    EXPECT_TRUE(style->inq_preset(1)->has_preview());
    for (int i = 0; i < 5; ++i)
        editor->render_preset_previews();
    EXPECT_EQ(done.count(), 1);

    // An undo group open on the main net: the renderer stands down, and says
    // so once, however many passes find it open.
    editor->begin_undo_group(QStringLiteral("drag"));
    BaseSliderNode* slider = slider_of(style);
    slider->set_slider_value(slider->inq_slider_min() + 0.5 * (slider->inq_slider_max() - slider->inq_slider_min()));
    editor->preview_net_stale = true;
    for (int i = 0; i < 5; ++i)
        editor->render_preset_previews();
    EXPECT_EQ(stop.count(), 1);
    EXPECT_TRUE(style->inq_preset(0)->has_preview());
    editor->end_undo_group();
    // The next pass follows the change: every preview is drawn again, and
    // the end is told once more.
    editor->render_preset_previews();
    EXPECT_FALSE(style->inq_preset(1)->has_preview());
    ASSERT_TRUE(run_passes(10));
    EXPECT_EQ(done.count(), 2);
    EXPECT_TRUE(style->inq_preset(1)->has_preview());
    // A stand-down that starts again is told again.
    editor->previews_held = true;
    editor->render_preset_previews();
    editor->render_preset_previews();
    EXPECT_EQ(stop.count(), 2);
    editor->previews_held = false;
}

TEST_F(VistelEditorPreviewsTest, AWaitingRequestStopsTheRenderAndThePreviewComesLater)
{
    EditorSection* style = editor->inq_style_section();
    make_preset(style, QStringLiteral("S0"), 0.8);
    editor->set_preview_width(160);
    editor->set_preview_height(100);
    bool waiting = true;
    int asked = 0;
    editor->set_preview_cancel_check([&] {
        ++asked;
        return waiting;
    });
    QSignalSpy changed(style, &EditorSection::preset_preview_changed);
    editor->render_preset_previews();
    EXPECT_GT(asked, 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(style->inq_preset(0)->has_preview());
    // The preset was taken off the preview net again.
    EXPECT_EQ(editor->inq_parallel_net()->inq_undo_stack()->index(), 0);
    waiting = false;
    editor->render_preset_previews();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(style->inq_preset(0)->has_preview());
}

// Read on the editor thread, a preset's settings that sections carry out
// through their own slots (a Depth preset's mid distance moves its
// gradient, a Sky preset's pick switches the sky and its sliders set the
// sky's precision) act there and then, inside the pass, and leave with it:
// nothing reaches the preview net later from the GUI thread.
TEST_F(VistelEditorPreviewsTest, PresetsReadOffTheGuiThreadStayInsideTheirPass)
{
    struct Case {
        const char* section;
        std::function<void(EditorSection*)> set;
    };
    const Case cases[] = {
        {"Depth",
         [](EditorSection* s) {
             auto* mid = qobject_cast<BaseSliderNode*>(s->inq_node(4));
             ASSERT_NE(mid, nullptr);
             mid->set_slider_value(0.9);
         }},
        {"Sky",
         [](EditorSection* s) {
             auto* pick = qobject_cast<MediatedComboNode*>(s->inq_node(11));
             ASSERT_NE(pick, nullptr);
             pick->set_cur_value(1);
             // A precision of 0.5 in the preset.
             auto* exposure = qobject_cast<BaseSliderNode*>(s->inq_node(3));
             ASSERT_NE(exposure, nullptr);
             exposure->set_slider_value(0.1);
         }},
    };
    QList<EditorSection*> targets;
    for (const Case& c : cases) {
        EditorSection* target = section(c.section);
        ASSERT_NE(target, nullptr) << c.section;
        c.set(target);
        editor->save_preset(target, QStringLiteral("Off"));
        ASSERT_EQ(target->inq_n_presets(), 1) << c.section;
        editor->restore_initial_states(false);
        targets << target;
    }
    editor->set_preview_width(160);
    editor->set_preview_height(100);
    // Every parameter of the preview net, as stored.
    auto parameters = [this] {
        QList<QByteArray> values;
        for (PixelMapOperation* op : editor->inq_parallel_net()->inq_operations())
            for (int i = 0; i < op->inq_n_parameters(); ++i) {
                ZData bytes;
                ZWMemory stream(bytes);
                if (const Parameter* parameter = op->inq_parameter(i))
                    parameter->write(stream);
                values << QByteArray(reinterpret_cast<const char*>(bytes.inq_data()), int(bytes.inq_size()));
            }
        return values;
    };
    {
        QMutexLocker lock(&editor->editor_mutex);
        editor->synchronise_preview_net();
    }
    const QList<QByteArray> synchronised = parameters();
    for (int i = 0; i < 6 && !(targets[0]->inq_preset(0)->has_preview() && targets[1]->inq_preset(0)->has_preview());
         ++i) {
        std::thread pass([this] { editor->render_preset_previews(); });
        pass.join();
        QCoreApplication::processEvents();
    }
    for (EditorSection* target : targets)
        EXPECT_TRUE(target->inq_preset(0)->has_preview()) << target->inq_name().toStdString();
    QCoreApplication::processEvents();
    EXPECT_TRUE(parameters() == synchronised);
    EXPECT_EQ(editor->inq_parallel_net()->inq_undo_stack()->index(), 0);
}

TEST_F(VistelEditorPreviewsTest, RemovingASectionDropsTheRecordedRequests)
{
    make_preset(section("Water"), QStringLiteral("W0"), 0.8);
    ask(QStringLiteral("Water/0"));
    editor->remove_label(water_label);
    update();
    ASSERT_EQ(section("Water"), nullptr);
    EXPECT_EQ(PresetPreviewImageProvider::take_request().section, nullptr);
}

// A preview is the main net's own picture of the preset: the same region at
// the same level, byte for byte, for a preset of every section, the Global
// reset among them.
TEST_F(VistelEditorPreviewsTest, APreviewEqualsTheMainNetWithThePresetApplied)
{
    // The presets differ from what the sections show, so the preview net
    // must follow the main net's own changes too.
    BaseSliderNode* style_slider = slider_of(editor->inq_style_section());
    ASSERT_NE(style_slider, nullptr);
    style_slider->set_slider_value(style_slider->inq_slider_min() +
                                   0.6 * (style_slider->inq_slider_max() - style_slider->inq_slider_min()));
    editor->preview_net_stale = true;
    const QList<EditorSection*> sections = editor->inq_sections(false);
    ASSERT_EQ(sections.size(), 8);
    for (EditorSection* each : sections)
        make_preset(each, QStringLiteral("Twin"), 0.75);
    EditorSection* global = sections.last();
    make_preset(global, QStringLiteral("Reset To Original"), 0.2);
    editor->set_preview_width(160);
    editor->set_preview_height(100);
    ASSERT_TRUE(run_passes(40));

    OperationNet* main = editor->inq_main_net();
    for (EditorSection* each : sections) {
        for (int i = 0; i < each->inq_n_presets(); ++i) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(each->inq_name(), each->inq_preset_name(i)).toStdString());
            const QImage preview = each->inq_preset(i)->inq_preview();
            ASSERT_TRUE(each->inq_preset(i)->has_preview());
            ZIntRect region;
            int level = 0;
            {
                QMutexLocker lock(&editor->editor_mutex);
                ASSERT_TRUE(editor->frame_preview(each, region, level));
            }
            const int steps = main->inq_undo_stack()->index();
            editor->apply_preset(each, i);
            ASSERT_EQ(main->inq_macro_depth(), 0);
            ZVirtualGeneralPixelMap* out =
                main->render_output(level, editor->inq_main_chain_end(), 0, OutputAreaMap(region), nullptr);
            ASSERT_NE(out, nullptr);
            PixelMapContainerWrapper* view = out->inq_area_container(region, level, 0);
            ZGeneralPixelMap* map = view->lock();
            ASSERT_NE(map, nullptr);
            const QImage expected = display_copy(*map);
            view->unlock();
            ASSERT_EQ(preview.size(), expected.size());
            EXPECT_TRUE(preview == expected);
            if (main->inq_undo_stack()->index() > steps)
                main->undo();
        }
    }
}

} // namespace
