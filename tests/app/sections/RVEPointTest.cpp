// The horizon points: a drag moves every bound parameter with one request
// each and no echo; a change of the leading operation's parameter (an undo)
// is copied to the others and told to QML; other operations' changes are
// not followed.
#include "app/item/GuiThread.h"
#include "app/sections/RVEPoint.h"
#include "operations/advanced/StraightenOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "registration/AllOpsRegistration.h"
#include "scene/make3d/Make3DOp.h"
#include "scene/segmentation/SegmentationOp.h"
#include "tests/app/support/RecordingEditor.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>

#include <memory>

namespace {

// The Fixes section's straighten operation, the Lighting section's scene
// model and the segmentation in one net, the test's thread standing for
// the GUI thread; the editor's requests are carried out when asked.
class RVEPointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_all_ops();
        saved_gui = gui_thread.load();
        gui_thread = QThread::currentThread();
        net = std::make_unique<OperationNet>("Orvenna", 1);
        straighten = qobject_cast<StraightenOp*>(net->add_operation(OpTypeIds::straighten, 0, 0, nullptr));
        scene = qobject_cast<Make3DOp*>(net->add_operation(OpTypeId(520), 0, 0, nullptr));
        segmentation = qobject_cast<SegmentationOp*>(net->add_operation(OpTypeIds::segmentation, 0, 0, nullptr));
        ASSERT_TRUE(straighten && scene && segmentation);
        net->set_parameter(straighten->inq_point_parameter(0), 10.0, 50.0, false);
    }
    void TearDown() override
    {
        point.reset();
        net.reset();
        gui_thread = saved_gui;
        RVEPoint::leading_op = nullptr;
    }

    // The first horizon point bound as the editor binds it: the scene's and
    // the segmentation's "Horizon Left", the straighten operation leading.
    void make_bound_point()
    {
        point = std::make_unique<RVEPoint>(nullptr, &editor, straighten->inq_point_parameter(0));
        gui_thread = nullptr;  // binding runs on the editor thread
        point->bind_parameter(scene->inq_line_point_parameter(0));
        point->bind_parameter(segmentation->horizon_left_parameter());
        gui_thread = QThread::currentThread();
        RVEPoint::leading_op = straighten;
    }

    QThread* saved_gui = nullptr;
    RecordingEditor editor;
    std::unique_ptr<OperationNet> net;
    StraightenOp* straighten = nullptr;
    Make3DOp* scene = nullptr;
    SegmentationOp* segmentation = nullptr;
    std::unique_ptr<RVEPoint> point;
};

TEST_F(RVEPointTest, BindingMovesTheNewParameterFirstAndTheConstructorSetsTheLeader)
{
    RVEPoint::leading_op = nullptr;
    point = std::make_unique<RVEPoint>(nullptr, &editor, straighten->inq_point_parameter(0));
    EXPECT_EQ(RVEPoint::leading_op.load(), straighten);
    EXPECT_EQ(point->thread(), QThread::currentThread());

    // On the editor thread the new parameter takes the point at once.
    gui_thread = nullptr;
    point->bind_parameter(scene->inq_line_point_parameter(0));
    EXPECT_EQ(scene->inq_line_point_parameter(0)->inq_value(), QPointF(10.0, 50.0));
    // On the GUI thread it is a request, made before the point follows it.
    gui_thread = QThread::currentThread();
    point->bind_parameter(segmentation->horizon_left_parameter());
    ASSERT_EQ(editor.inq_kinds(), QStringList{QStringLiteral("point")});
    EXPECT_EQ(editor.count_for(segmentation->horizon_left_parameter()), 1);
    editor.carry_out();
    EXPECT_EQ(segmentation->horizon_left_parameter()->inq_value(), QPointF(10.0, 50.0));
    EXPECT_EQ(point->inq_parameters().size(), 3);
}

TEST_F(RVEPointTest, ADragSendsOneRequestPerParameterAndNoEcho)
{
    make_bound_point();
    QSignalSpy moved(point.get(), &RVEPoint::position_changed);
    point->set_position(QPointF(30.0, 70.0));
    EXPECT_EQ(editor.inq_kinds(), (QStringList{QStringLiteral("point"), QStringLiteral("point"), QStringLiteral("point")}));
    EXPECT_EQ(editor.count_for(straighten->inq_point_parameter(0)), 1);
    EXPECT_EQ(editor.count_for(scene->inq_line_point_parameter(0)), 1);
    EXPECT_EQ(editor.count_for(segmentation->horizon_left_parameter()), 1);
    EXPECT_TRUE(point->is_setting());

    // The editor thread carries them out; their change notices are the
    // drag's own and follow nothing.
    editor.carry_out();
    EXPECT_TRUE(editor.requests.isEmpty());
    EXPECT_EQ(moved.count(), 0);
    EXPECT_FALSE(point->is_setting());
    for (ParameterPoint* p : point->inq_parameters())
        EXPECT_EQ(p->inq_value(), QPointF(30.0, 70.0));
    EXPECT_EQ(point->property("position").toPointF(), QPointF(30.0, 70.0));
}

TEST_F(RVEPointTest, AnUndoOfTheLeaderMovesTheOthersAndTellsQml)
{
    make_bound_point();
    // The others moved by their own operations (not followed), then the
    // straighten operation's point to the same place as the last step.
    net->set_parameter(scene->inq_line_point_parameter(0), 30.0, 70.0, false);
    net->set_parameter(segmentation->horizon_left_parameter(), 30.0, 70.0, false);
    EXPECT_TRUE(editor.requests.isEmpty());
    net->set_parameter(straighten->inq_point_parameter(0), 30.0, 70.0, false);
    EXPECT_TRUE(editor.requests.isEmpty());
    QSignalSpy moved(point.get(), &RVEPoint::position_changed);

    net->undo();
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.at(0).at(0).value<QObject*>(), point.get());
    EXPECT_EQ(point->inq_position(), QPointF(10.0, 50.0));
    EXPECT_EQ(editor.count_for(scene->inq_line_point_parameter(0)), 1);
    EXPECT_EQ(editor.count_for(segmentation->horizon_left_parameter()), 1);
    editor.carry_out();
    EXPECT_EQ(scene->inq_line_point_parameter(0)->inq_value(), QPointF(10.0, 50.0));
    EXPECT_EQ(segmentation->horizon_left_parameter()->inq_value(), QPointF(10.0, 50.0));
    // Their own changes are not followed in turn.
    EXPECT_EQ(moved.count(), 1);
    EXPECT_TRUE(editor.requests.isEmpty());
}

TEST_F(RVEPointTest, APointAlreadyInPlaceGetsNoRequestButQmlIsToldAllTheSame)
{
    make_bound_point();
    gui_thread = nullptr;
    net->set_parameter(scene->inq_line_point_parameter(0), 40.0 + 1e-13, 60.0, false);
    net->set_parameter(segmentation->horizon_left_parameter(), 12.0, 50.0, false);
    gui_thread = QThread::currentThread();
    QSignalSpy moved(point.get(), &RVEPoint::position_changed);
    net->set_parameter(straighten->inq_point_parameter(0), 40.0, 60.0, false);
    EXPECT_EQ(editor.count_for(scene->inq_line_point_parameter(0)), 0);
    EXPECT_EQ(editor.count_for(segmentation->horizon_left_parameter()), 1);
    EXPECT_EQ(moved.count(), 1);
}

TEST_F(RVEPointTest, AChangeOfAnotherOperationsPointMovesNothing)
{
    make_bound_point();
    QSignalSpy moved(point.get(), &RVEPoint::position_changed);
    net->set_parameter(segmentation->horizon_left_parameter(), 99.0, 5.0, false);
    EXPECT_TRUE(editor.requests.isEmpty());
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(straighten->inq_point_parameter(0)->inq_value(), QPointF(10.0, 50.0));
    EXPECT_EQ(scene->inq_line_point_parameter(0)->inq_value(), QPointF(10.0, 50.0));
}

} // namespace
