// A project with a Sky and a Water section and a replacement sky, opened in
// a fresh window: whatever the photographer opens first and whenever (Edit
// at once, Edit once the segmentation stands, Edit long after with nothing
// touched, Scene first, an export first, which reads the photo again), the
// Edit step lists the sections saved, the sky stays replaced and the
// picture opens fitted.
#include "app/editor/VistelEditor.h"
#include "app/item/QmlVistelItem.h"
#include "app/nodes/ComboNodes.h"
#include "app/sections/EditorSection.h"
#include "app/sections/EditorSectionSky.h"
#include "foundation/files/ZFilePath.h"
#include "registration/AllOpsRegistration.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/app/support/RecordingNetEditor.h"
#include "tests/app/support/WindowTestFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest/QTest>

#include <cmath>
#include <memory>

namespace {

struct OpeningOrder {
    const char* name;
    // The Scene step is opened (and its segmentation awaited) before Edit.
    bool scene_first;
    // Edit is clicked only once the segmentation stands and the editor is
    // idle; else as soon as the project is open.
    bool wait_until_ready;
    // The picture is exported first (the export reads the photo again).
    bool export_first = false;
};

void PrintTo(const OpeningOrder& order, std::ostream* out)
{
    *out << order.name;
}

class WindowProjectSectionsTest : public WindowTest, public ::testing::WithParamInterface<OpeningOrder> {
protected:
    void TearDown() override
    {
        WindowTest::TearDown();
        set_data_directory(previous_data);
    }

    // The project as the editor classes make it; false when the data or the
    // photo is missing.
    bool make_project()
    {
        register_all_ops();
        const QString root = trained_data_root();
        const QString photo = sky_wallpaper_photo();
        if (root.isEmpty() || photo.isEmpty() || !data.isValid() || !dir.isValid())
            return false;
        link_data_folders(data.path(), root,
                          {QStringLiteral("Sky"), QStringLiteral("Zds"), QStringLiteral("CloudTextures"),
                           QStringLiteral("CloudShadows"), QStringLiteral("CloudReplacements")});
        set_data_directory(ZFilePath(data.path(), true));
        project = dir.filePath(QStringLiteral("sections.kx"));
        RecordingNetEditor recorder;
        auto editor = std::make_unique<VistelEditor>(&recorder);
        EXPECT_EQ(editor->load(photo), 0);
        editor->initialise_segmentation();
        EXPECT_TRUE(editor->is_segmentation_ready());
        const LabelSnapshot s = editor->inq_label_snapshot();
        EXPECT_GE(editor->add_label(s.width / 2, s.height / 8, QStringLiteral("Sky")), 0);
        EXPECT_GE(editor->add_label(s.width / 3, s.height * 7 / 8, QStringLiteral("Water")), 0);
        editor->pre_update_section_list();
        editor->update_section_list();
        editor->release_retired_objects();
        auto* sky = qobject_cast<EditorSectionSky*>(editor->find_section(QStringLiteral("Sky"), false));
        EXPECT_NE(sky, nullptr);
        auto* combo = sky ? qobject_cast<MediatedComboNode*>(sky->inq_node(11)) : nullptr;
        EXPECT_NE(combo, nullptr);
        if (combo)
            combo->set_cur_value(replacement);
        for (EditorSection* section : editor->inq_sections(false))
            saved_names << section->inq_name();
        editor->save_op_net(project);
        editor.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return true;
    }

    // The names of the Edit step's sections, in order.
    static std::string section_names(VistelEditor* editor)
    {
        QStringList names;
        for (int i = 0; i < editor->inq_n_sections(); ++i)
            names << static_cast<EditorSection*>(editor->inq_section(i))->inq_name();
        return names.join(QStringLiteral(", ")).toStdString();
    }

    // A click on a tool-bar button, where the pointer would press it.
    void click_button(const char* name)
    {
        QQuickItem* button = find_visual(view->rootObject(), QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(wait_until([&] { return button->isEnabled(); }, 30000)) << name << " stays disabled";
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    static constexpr int replacement = 2;
    ZFilePath previous_data = inq_data_directory();
    QTemporaryDir data;
    QTemporaryDir dir;
    QString project;
    QStringList saved_names;
};

} // namespace

TEST_P(WindowProjectSectionsTest, TheEditStepShowsTheSavedSectionsWhateverIsOpenedFirst)
{
    const OpeningOrder order = GetParam();
    if (!make_project())
        GTEST_SKIP() << "no wallpaper photo or no trained data";
    ASSERT_TRUE(saved_names.contains(QStringLiteral("Sky"))) << saved_names.join(", ").toStdString();
    ASSERT_TRUE(saved_names.contains(QStringLiteral("Water"))) << saved_names.join(", ").toStdString();

    ASSERT_TRUE(open_and_wait(project, 60000));
    auto* editor = static_cast<VistelEditor*>(item->inq_vistel_editor());
    ASSERT_NE(editor, nullptr);
    if (order.scene_first) {
        click_button("scene_button");
        ASSERT_TRUE(wait_until([&] { return editor->is_segmentation_ready(); }, 120000));
        settle();
    }
    if (order.wait_until_ready) {
        ASSERT_TRUE(wait_until([&] { return editor->is_segmentation_ready(); }, 120000));
        settle();
        // Idle a while, as a photographer looks before choosing a step.
        QTest::qWait(1500);
        settle();
    }
    if (order.export_first) {
        int done = 0;
        bool ok = false;
        QObject guard;
        QObject::connect(item, &QmlVistelItem::work_done, &guard, [&](bool good, QString) {
            ++done;
            ok = good;
        });
        call("export_to", QUrl::fromLocalFile(dir.filePath(QStringLiteral("first.jpg"))).toString());
        ASSERT_TRUE(wait_until([&] { return done > 0; }, 120000));
        EXPECT_TRUE(ok);
        settle();
    }
    close_message();
    click_button("edit_button");
    ASSERT_TRUE(wait_until([&] { return view->rootObject()->property("edit_open").toBool(); }, 10000));
    // The list once every request so far was carried out, and again after
    // the segmentation stands: neither loses a section.
    settle();
    EXPECT_EQ(section_names(editor), saved_names.join(QStringLiteral(", ")).toStdString());
    ASSERT_TRUE(wait_until([&] { return editor->is_segmentation_ready(); }, 120000));
    settle();
    EXPECT_EQ(section_names(editor), saved_names.join(QStringLiteral(", ")).toStdString());

    auto* sky = qobject_cast<EditorSectionSky*>(editor->find_section(QStringLiteral("Sky"), false));
    ASSERT_NE(sky, nullptr);
    auto* combo = qobject_cast<MediatedComboNode*>(sky->inq_node(11));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->inq_cur_value(), replacement);

    // The picture lies fitted beside the panel.
    QObject* root = view->rootObject();
    EXPECT_TRUE(root->property("fitted").toBool());
    QVariant fit;
    QMetaObject::invokeMethod(root, "fit_zoom", Q_RETURN_ARG(QVariant, fit));
    EXPECT_NEAR(root->property("zoom").toDouble(), fit.toDouble(), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Orders, WindowProjectSectionsTest,
                         ::testing::Values(OpeningOrder{"EditAtOnce", false, false},
                                           OpeningOrder{"EditOnceReady", false, true},
                                           OpeningOrder{"SceneThenEdit", true, false},
                                           OpeningOrder{"ExportThenEdit", false, false, true}),
                         [](const ::testing::TestParamInfo<OpeningOrder>& info) {
                             return std::string(info.param.name);
                         });
