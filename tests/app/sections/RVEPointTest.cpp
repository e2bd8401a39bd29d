// The horizon points: a drag moves every bound parameter with one request
// each and no echo; a change of the leading operation's parameter (an undo)
// is copied to the others and told to QML; other operations' changes are
// not followed.
#include "app/sections/RVEPoint.h"
#include "operations/advanced/StraightenOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "registration/AllOpsRegistration.h"
#include "scene/make3d/Make3DOp.h"
#include "scene/segmentation/SegmentationOp.h"
#include "tests/app/support/RecordingNetEditor.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>

#include <memory>

namespace {

QStringList repeated(const QString& entry, int n)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << entry;
    return list;
}

// The Fixes section's straighten operation, the Lighting section's scene
// model and the segmentation in one net. The test's thread stands for the
// GUI thread (its changes become requests) unless a case says it is the
// editor thread; the requests are carried out when asked.
class RVEPointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_all_ops();
        net = std::make_unique<OperationNet>("Orvenna", 1);
        straighten = qobject_cast<StraightenOp*>(net->add_operation(OpTypeIds::straighten, 0, 0, nullptr));
        scene = qobject_cast<Make3DOp*>(net->add_operation(OpTypeId(520), 0, 0, nullptr));
        segmentation = qobject_cast<SegmentationOp*>(net->add_operation(OpTypeIds::segmentation, 0, 0, nullptr));
        ASSERT_TRUE(straighten && scene && segmentation);
        net->set_parameter(straighten->inq_point_parameter(0), 10.0, 50.0, false);
        as_gui_thread();
    }
    void TearDown() override
    {
        point.reset();
        net.reset();
        RVEPoint::leading_op = nullptr;
    }
    void as_gui_thread() { editor.request_thread = QThread::currentThread(); }
    void as_editor_thread() { editor.request_thread = nullptr; }

    // The first horizon point bound as the editor binds it: the scene's and
    // the segmentation's "Horizon Left", the straighten operation leading.
    void make_bound_point()
    {
        point = std::make_unique<RVEPoint>(nullptr, &editor, straighten->inq_point_parameter(0));
        as_editor_thread();
        point->bind_parameter(scene->inq_line_point_parameter(0));
        point->bind_parameter(segmentation->horizon_left_parameter());
        as_gui_thread();
        RVEPoint::leading_op = straighten;
    }
    QPointF scene_point() const { return scene->inq_line_point_parameter(0)->inq_value(); }
    QPointF horizon_point() const { return segmentation->horizon_left_parameter()->inq_value(); }

    RecordingNetEditor editor;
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

    // On the editor thread the new parameter takes the point at once.
    as_editor_thread();
    point->bind_parameter(scene->inq_line_point_parameter(0));
    EXPECT_EQ(scene_point(), QPointF(10.0, 50.0));
    EXPECT_TRUE(editor.log.isEmpty());
    // On the GUI thread it is a request, made before the point follows it.
    as_gui_thread();
    point->bind_parameter(segmentation->horizon_left_parameter());
    EXPECT_EQ(editor.log, QStringList{QStringLiteral("point Horizon Left 10,50")});
    editor.run_requests();
    EXPECT_EQ(horizon_point(), QPointF(10.0, 50.0));
    EXPECT_EQ(point->inq_parameters().size(), 3);
}

TEST_F(RVEPointTest, ADragSendsOneRequestPerParameterAndNoEcho)
{
    make_bound_point();
    editor.log.clear();
    QSignalSpy moved(point.get(), &RVEPoint::position_changed);
    point->set_position(QPointF(30.0, 70.0));
    EXPECT_EQ(editor.log, repeated(QStringLiteral("point Horizon Left 30,70"), 3));
    EXPECT_TRUE(point->is_setting());
    // Nothing moved yet: the requests wait for the editor thread.
    EXPECT_EQ(scene_point(), QPointF(10.0, 50.0));

    // The editor thread carries them out; their change notices are the
    // drag's own and follow nothing.
    editor.log.clear();
    editor.run_requests();
    EXPECT_TRUE(editor.log.isEmpty());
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
    net->set_parameter(straighten->inq_point_parameter(0), 30.0, 70.0, false);
    EXPECT_TRUE(editor.log.isEmpty());
    QSignalSpy moved(point.get(), &RVEPoint::position_changed);

    net->undo();
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.at(0).at(0).value<QObject*>(), point.get());
    EXPECT_EQ(point->inq_position(), QPointF(10.0, 50.0));
    EXPECT_EQ(editor.log, repeated(QStringLiteral("point Horizon Left 10,50"), 2));
    editor.log.clear();
    editor.run_requests();
    EXPECT_EQ(scene_point(), QPointF(10.0, 50.0));
    EXPECT_EQ(horizon_point(), QPointF(10.0, 50.0));
    // Their own changes are not followed in turn.
    EXPECT_EQ(moved.count(), 1);
    EXPECT_TRUE(editor.log.isEmpty());
}

TEST_F(RVEPointTest, APointAlreadyInPlaceGetsNoRequestButQmlIsToldAllTheSame)
{
    make_bound_point();
    net->set_parameter(scene->inq_line_point_parameter(0), 40.0 + 1e-13, 60.0, false);
    net->set_parameter(segmentation->horizon_left_parameter(), 12.0, 50.0, false);
    QSignalSpy moved(point.get(), &RVEPoint::position_changed);
    net->set_parameter(straighten->inq_point_parameter(0), 40.0, 60.0, false);
    EXPECT_EQ(moved.count(), 1);
    ASSERT_EQ(editor.log.size(), 1);
    editor.run_requests();
    EXPECT_EQ(horizon_point(), QPointF(40.0, 60.0));
    EXPECT_EQ(scene_point(), QPointF(40.0 + 1e-13, 60.0));
}

TEST_F(RVEPointTest, AChangeOfAnotherOperationsPointMovesNothing)
{
    make_bound_point();
    QSignalSpy moved(point.get(), &RVEPoint::position_changed);
    net->set_parameter(segmentation->horizon_left_parameter(), 99.0, 5.0, false);
    EXPECT_TRUE(editor.log.isEmpty());
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(straighten->inq_point_parameter(0)->inq_value(), QPointF(10.0, 50.0));
    EXPECT_EQ(scene_point(), QPointF(10.0, 50.0));
}

} // namespace
