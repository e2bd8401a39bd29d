// The removal stage of the editor: one undo step puts Remove Object behind
// the picture and everything after it reads the cleaned photo; undo, redo
// and a saved project keep the nets consistent.
#include "app/editor/VistelEditor.h"
#include "operations/advanced/removal/RemoveObjectOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "registration/AllOpsRegistration.h"
#include "tests/app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMutex>
#include <QPainterPath>
#include <QTemporaryDir>
#include <QUndoStack>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

class VistelEditorRemovalStageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_all_ops();
        if (!QFile::exists(example_photo()))
            GTEST_SKIP() << "the example photo is missing";
        editor = std::make_unique<VistelEditor>(nullptr);
        ASSERT_EQ(editor->load(example_photo()), 0);
        picture = editor->inq_main_chain_end()->inq_input_source(0);
        ASSERT_NE(picture, nullptr);
    }

    // The whole picture at level 2, as the window would show it.
    QByteArray render(VistelEditor* ed, int level = 2, const ZIntRect& shown = ZIntRect(0, 0, 1600, 1200))
    {
        ZGeneralPixelMap* map = nullptr;
        QMutex display;
        ZIntRect area = shown;
        EXPECT_TRUE(ed->render_view(area, level, 0, true, &map, &display, true));
        QByteArray bytes;
        if (map) {
            for (int y = 0; y < map->inq_height(); ++y)
                bytes.append(reinterpret_cast<const char*>(map->inq_row(y)),
                             map->inq_width() * map->inq_bytes_per_pixel());
        }
        delete map;
        return bytes;
    }

    // One painted area of two dabs, as a stroke of the paint tool makes it.
    static void paint_area(RemoveObjectOp* stage, const QPointF& centre)
    {
        stage->begin_paint_stroke();
        QPainterPath dab;
        dab.addEllipse(centre, 40, 40);
        stage->paint_dab(dab);
        stage->paint_dab(dab.translated(30, 0));
        stage->end_paint_stroke();
    }

    std::unique_ptr<VistelEditor> editor;
    PixelMapOperation* picture = nullptr;
};

TEST_F(VistelEditorRemovalStageTest, StageIsOneUndoStepBehindThePictureForBothChains)
{
    OperationNet* net = editor->inq_main_net();
    const int steps = net->inq_undo_stack()->count();
    EXPECT_EQ(editor->inq_removal_stage(), nullptr);
    EXPECT_EQ(net->inq_n_operations(), 3);

    RemoveObjectOp* stage = editor->add_removal_stage();
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(net->inq_n_operations(), 4);
    EXPECT_EQ(net->inq_undo_stack()->count(), steps + 1);
    EXPECT_EQ(net->inq_undo_stack()->text(steps), QStringLiteral("Remove objects"));
    EXPECT_EQ(stage->inq_input_source(0), picture);
    EXPECT_EQ(editor->inq_main_chain_end()->inq_input_source(0), stage);
    EXPECT_EQ(editor->inq_preview_chain_end()->inq_input_source(0), stage);
    EXPECT_TRUE(editor->is_removal_stage_next_undo());

    // Opening the tool again finds the stage: no second step.
    EXPECT_EQ(editor->add_removal_stage(), stage);
    EXPECT_EQ(net->inq_undo_stack()->count(), steps + 1);

    editor->undo();
    EXPECT_EQ(editor->inq_removal_stage(), nullptr);
    EXPECT_EQ(net->inq_n_operations(), 3);
    EXPECT_EQ(editor->inq_main_chain_end()->inq_input_source(0), picture);
    EXPECT_EQ(editor->inq_preview_chain_end()->inq_input_source(0), picture);
    EXPECT_FALSE(editor->is_removal_stage_next_undo());

    editor->redo();
    RemoveObjectOp* again = editor->inq_removal_stage();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(editor->inq_main_chain_end()->inq_input_source(0), again);
    EXPECT_EQ(editor->inq_preview_chain_end()->inq_input_source(0), again);
}

TEST_F(VistelEditorRemovalStageTest, EditsAfterThePictureMoveOntoTheStageAndTheAreasShowInTheResult)
{
    OperationNet* net = editor->inq_main_net();
    // An edit between the picture and the chain end reads the stage too.
    PixelMapOperation* tone = net->add_operation(OpTypeIds::brighten, 0, 0, nullptr);
    ASSERT_NE(tone, nullptr);
    net->set_input(tone, picture, 0, 0);
    net->set_input(editor->inq_main_chain_end(), tone, 0, 0);
    const QByteArray before = render(editor.get());

    RemoveObjectOp* stage = editor->add_removal_stage();
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(tone->inq_input_source(0), stage);
    EXPECT_EQ(editor->inq_main_chain_end()->inq_input_source(0), tone);
    EXPECT_EQ(render(editor.get()), before) << "an empty stage changes the picture";

    paint_area(stage, QPointF(600, 500));
    ASSERT_EQ(stage->inq_n_areas(), 1);
    EXPECT_NE(render(editor.get()), before);
}

TEST_F(VistelEditorRemovalStageTest, SavedProjectReopensWithTheStageItsAreasAndTheSameRender)
{
    editor->initialise_segmentation();
    RemoveObjectOp* stage = editor->add_removal_stage();
    ASSERT_NE(stage, nullptr);
    paint_area(stage, QPointF(600, 500));
    paint_area(stage, QPointF(1100, 300));
    ASSERT_EQ(stage->inq_n_areas(), 2);
    const RemoveObjectAreasCopy areas = stage->make_areas_copy();
    const QByteArray shown = render(editor.get());
    QTemporaryDir dir;
    const QString project = dir.path() + QStringLiteral("/removal.kx");
    editor->save_op_net(project);

    VistelEditor reopened(nullptr);
    ASSERT_EQ(reopened.load(project), 1);
    RemoveObjectOp* found = reopened.inq_removal_stage();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(reopened.inq_preview_chain_end()->inq_input_source(0), found);
    EXPECT_TRUE(found->make_areas_copy().areas == areas.areas);
    // The same picture, byte for byte, whatever the session drew before.
    const QByteArray again = render(&reopened);
    ASSERT_EQ(again.size(), shown.size());
    int most = 0;
    for (int i = 0; i < again.size(); ++i)
        most = std::max(most, std::abs(int(uint8_t(again[i])) - int(uint8_t(shown[i]))));
    EXPECT_EQ(most, 0);
    // The stage is the project's: opening the tool adds nothing.
    const int steps = reopened.inq_main_net()->inq_undo_stack()->count();
    EXPECT_EQ(reopened.add_removal_stage(), found);
    EXPECT_EQ(reopened.inq_main_net()->inq_undo_stack()->count(), steps);
}

TEST_F(VistelEditorRemovalStageTest, ReducedLevelIsTheStagesOwnRenderWhateverWasShownBefore)
{
    editor->initialise_segmentation();
    RemoveObjectOp* stage = editor->add_removal_stage();
    ASSERT_NE(stage, nullptr);
    paint_area(stage, QPointF(600, 500));
    QTemporaryDir dir;
    const QString project = dir.path() + QStringLiteral("/removal.kx");
    editor->save_op_net(project);

    // The same project shown straight at level 2, and first at full size
    // around the area (a zoom in before the zoom out): the filled area is
    // computed at level 2 both times, never reduced from the finer pixels.
    VistelEditor straight(nullptr);
    ASSERT_EQ(straight.load(project), 1);
    const QByteArray expected = render(&straight);
    VistelEditor zoomed(nullptr);
    ASSERT_EQ(zoomed.load(project), 1);
    ASSERT_FALSE(render(&zoomed, 0, ZIntRect(400, 300, 900, 700)).isEmpty());
    EXPECT_TRUE(render(&zoomed) == expected) << "the area's reduced pixels came from the full-size render";
}

} // namespace
