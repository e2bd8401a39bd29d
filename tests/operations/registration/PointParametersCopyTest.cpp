// Kinds with point parameters (centres, corners, anchors): a copy of an
// operation whose input is connected, a copy pasted into another net, and
// a removal undone keep every point where the original has it, in pixels of
// the same picture. The kinds are found through the registry, so a kind
// added later is covered without being named here.
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/registration/GeneralOpsRegistration.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include "tests/operations/registration/EveryKind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace {

constexpr OpTypeId picture_source_id = 9201;

// A source of one fixed picture, outside every registered kind.
class PictureSourceOp : public PixelMapOperation {
public:
    explicit PictureSourceOp(MetaPixelMapOperation* meta) : PixelMapOperation(meta) {}
    Parameter* inq_parameter(int) override { return nullptr; }
    bool compute_area(int level, int, const OutputAreaMap&) override
    {
        ZVirtualGeneralPixelMap* out = inq_output(0);
        if (out && level > 0)
            out->complete_level(level);
        return out != nullptr;
    }
    void set_picture(int width, int height)
    {
        auto* map = new ZGeneralPixelMap(width, height, bgra8);
        for (int y = 0; y < height; ++y)
            std::fill(map->inq_row(y), map->inq_row(y) + 4 * width, uint8_t(90));
        set_output(0, new ZVirtualGeneralPixelMap(new PixelMapContainer(map, true), 0));
    }
};

class MetaPictureSourceOp : public MetaPixelMapOperation {
public:
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int inq_n_inputs() const override { return 0; }
    OpTypeId inq_type_id() const override { return picture_source_id; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return QStringLiteral("Picture source"); }
    QStringList inq_categories() const override { return {QString()}; }
    PixelMapOperation* create_operation() override { return new PictureSourceOp(this); }
};

PixelMapOperation* add_picture(OperationNet& net, int width, int height)
{
    static MetaPictureSourceOp meta;
    auto* op = static_cast<PictureSourceOp*>(meta.create_operation());
    op->set_net(&net, -1);
    op->set_picture(width, height);
    return op;
}

std::vector<int> point_indices(PixelMapOperation* op)
{
    std::vector<int> indices;
    for (int i = 0; i < op->inq_n_parameters(); ++i)
        if (dynamic_cast<ParameterPoint*>(op->inq_parameter(i)))
            indices.push_back(i);
    return indices;
}

// The count in front of a list of groups, set to its largest value so that
// points past the first group are there too.
void open_every_group(MetaPixelMapOperation* meta, PixelMapOperation* op)
{
    for (int i = 0; i < op->inq_n_parameters(); ++i)
        if (Parameter* p = op->inq_parameter(i); p && meta->is_count_parameter(p->inq_meta_parameter()))
            if (auto* count = dynamic_cast<ParameterTyped<int>*>(p))
                count->set_value(count->inq_meta()->inq_maximum());
}

QPointF point_at(PixelMapOperation* op, int index)
{
    auto* point = dynamic_cast<ParameterPoint*>(op->inq_parameter(index));
    return point ? point->inq_value() : QPointF(-1e9, -1e9);
}

class PointParametersCopyTest : public ::testing::Test {
protected:
    void SetUp() override { register_operation_kinds(); }
};

TEST_F(PointParametersCopyTest, CopiesAndRestoredOperationsKeepTheirPointsOnTheSamePicture)
{
    struct Path {
        const char* name;
        std::function<PixelMapOperation*(OperationNet&, PixelMapOperation*, OperationNet&)> run;
    };
    const Path paths[] = {
        {"copy", [](OperationNet& net, PixelMapOperation* op, OperationNet&) { return net.copy_operation(op); }},
        {"copy undone and redone",
         [](OperationNet& net, PixelMapOperation* op, OperationNet&) -> PixelMapOperation* {
             if (!net.copy_operation(op))
                 return nullptr;
             net.undo();
             net.redo();
             return net.inq_operation(net.inq_n_operations() - 1);
         }},
        {"pasted into another net",
         [](OperationNet&, PixelMapOperation* op, OperationNet& other) -> PixelMapOperation* {
             PixelMapOperation* pasted = other.copy_operation_from_net(op);
             // The paste reads a picture of the same size there.
             if (pasted)
                 pasted->set_input(add_picture(other, 60, 40), 0, 0);
             return pasted;
         }},
        {"removal undone",
         [](OperationNet& net, PixelMapOperation* op, OperationNet&) -> PixelMapOperation* {
             const int index = net.inq_operation_index(op);
             net.remove_operation(op);
             net.undo();
             return net.inq_operation(index);
         }},
    };

    std::set<int> covered;
    for (MetaPixelMapOperation* meta : every_kind()) {
        std::unique_ptr<PixelMapOperation> probe(meta->create_operation());
        if (!probe || probe->inq_max_n_inputs() < 1)
            continue;
        open_every_group(meta, probe.get());
        if (point_indices(probe.get()).empty())
            continue;
        covered.insert(int(meta->inq_type_id()));
        for (const Path& path : paths) {
            SCOPED_TRACE(OpRegistry::describe_kind(meta).toStdString() + ", " + path.name);
            OperationNet net("Points", 1);
            OperationNet other("Other", 1);
            PixelMapOperation* op = net.add_operation(meta, 0, 0, nullptr);
            ASSERT_NE(op, nullptr);
            op->set_input(add_picture(net, 60, 40), 0, 0);
            open_every_group(meta, op);
            const std::vector<int> indices = point_indices(op);
            // Every point moved off its default, all by one scaling and
            // shift, so that points a kind keeps in step (the corners of a
            // frame) stay a shape the kind can hold.
            for (int i : indices) {
                auto* point = static_cast<ParameterPoint*>(op->inq_parameter(i));
                const QPointF now = point->inq_value();
                net.set_parameter(point, 0.75 * now.x() + 6.0, 0.75 * now.y() + 4.0, false);
            }
            std::vector<QPointF> expected;
            for (int i : indices)
                expected.push_back(point_at(op, i));

            PixelMapOperation* result = path.run(net, op, other);
            ASSERT_NE(result, nullptr);
            ASSERT_EQ(point_indices(result), indices);
            // Within a thousandth of a pixel: some kinds keep their points
            // in single precision.
            int n_wrong = 0;
            for (size_t k = 0; k < indices.size(); ++k) {
                const QPointF got = point_at(result, indices[k]);
                if ((std::fabs(got.x() - expected[k].x()) > 1e-3 || std::fabs(got.y() - expected[k].y()) > 1e-3) &&
                    ++n_wrong <= 5)
                    ADD_FAILURE() << "index " << indices[k] << ": (" << expected[k].x() << ", " << expected[k].y()
                                  << ") became (" << got.x() << ", " << got.y() << ")";
            }
            EXPECT_EQ(n_wrong, 0) << "of " << indices.size() << " points";
        }
    }
    // Select Circles, where the copies were seen moved, is among the kinds.
    EXPECT_EQ(covered.count(int(OpTypeIds::make_circles_selection)), 1u);
}

} // namespace
