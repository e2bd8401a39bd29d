// Small operation kinds for the tests of the operation base: a configurable
// kind whose parameters are built from its metadata, which records its
// rebuilds and computations, and a fake net that records what operations
// tell it.
#pragma once

#include "operations/core/parameters/MetaParameterApply.h"
#include "operations/core/parameters/MetaParameterPoint.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/net/OperationNetLink.h"
#include "operations/core/parameters/ParameterApply.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QStringList>

#include <algorithm>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

// Lets a test drive the operation base without real pixels or a real net. A test fills the
// metadata through the add_ methods and plain fields, then create_operation builds an operation
// that walks the metadata once and makes a matching parameter for each entry. Parameters must
// therefore be added before the operation is created; later ones get no counterpart in it. The
// operation counts the calls it receives and can be switched to fail, while the fake net keeps the
// attached operations in order and answers render requests from outputs that already exist.
class TestMetaOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    TestMetaOp(OpTypeId id = 9001, int n_inputs = 1, int n_outputs = 1, int accepted = 5)
        : id(id), n_inputs(n_inputs), n_outputs(n_outputs), accepted(accepted)
    {
    }

    int inq_n_parameters() const override { return static_cast<int>(params.size()); }
    const MetaParameter* inq_parameter(int index) const override
    {
        return index >= 0 && index < inq_n_parameters() ? params[static_cast<size_t>(index)].get() : nullptr;
    }
    int inq_n_inputs() const override { return n_inputs; }
    int32_t inq_accepted_input_types(int) const override { return accepted; }
    int inq_n_outputs() const override { return n_outputs; }
    OpTypeId inq_type_id() const override { return id; }
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override { return name; }
    QStringList inq_categories() const override { return categories; }
    bool makes_selection() const override { return selection; }
    // The flag can only widen the answer: with passes_mask false the base class still decides, so
    // a kind that passes the mask by its base rules keeps doing so.
    bool passes_effect_mask() const override { return passes_mask || MetaPixelMapOperation::passes_effect_mask(); }
    bool is_listed() const override { return listed; }
    PixelMapOperation* create_operation() override;

    MetaParameterTyped<float>* add_float(bool checks_neutral, float neutral)
    {
        // The neutral value is passed a second time after the limits -100 and 100, so a test
        // should choose a neutral inside that range.
        auto* p = new MetaParameterTyped<float>(QStringLiteral("f"), QString(), checks_neutral, neutral, -100.0f,
                                                100.0f, neutral);
        params.emplace_back(p);
        // The pointer is for adjusting the entry further; params keeps ownership, and since it
        // holds unique_ptrs the address survives later additions.
        return p;
    }
    void add_int(bool checks_neutral, int neutral)
    {
        params.emplace_back(
            new MetaParameterTyped<int>(QStringLiteral("i"), QString(), checks_neutral, neutral, -100, 100, neutral));
    }
    void add_colour(bool checks_neutral, const ZF_Pixel& neutral)
    {
        params.emplace_back(new MetaParameterTyped<ZF_Pixel>(QStringLiteral("c"), QString(), checks_neutral,
                                                             neutral, ZF_Pixel(0, 0, 0, 0), ZF_Pixel(1, 1, 1, 1),
                                                             neutral));
    }
    void add_apply(bool checks_neutral)
    {
        params.emplace_back(new MetaParameterApply(QStringLiteral("a"), QString(), checks_neutral, false, false));
    }
    void add_point() { params.emplace_back(new MetaParameterPoint(QStringLiteral("p"), QString(), false, 0.5, 0.5)); }

    OpTypeId id;
    int n_inputs;
    int n_outputs;
    int accepted;
    QString name = QStringLiteral("Test");
    QStringList categories{QStringLiteral("combine")};
    bool selection = false;
    bool passes_mask = false;
    bool listed = true;
    // The position here is the parameter index, so the order of the add_ calls fixes the indices
    // that the operation uses too.
    std::vector<std::unique_ptr<MetaParameter>> params;
};

class TestOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit TestOp(TestMetaOp* meta) : PixelMapOperation(meta)
    {
        // The metadata is read only here, so the operation's parameter count is fixed from
        // construction on.
        for (int i = 0; i < meta->inq_n_parameters(); ++i) {
            const MetaParameter* m = meta->inq_parameter(i);
            Parameter* p = nullptr;
            if (auto* a = dynamic_cast<const MetaParameterApply*>(m))
                p = new ParameterApply(1, a, this);
            else if (auto* f = dynamic_cast<const MetaParameterTyped<float>*>(m))
                p = new ParameterTyped<float>(1, f, this);
            else if (auto* n = dynamic_cast<const MetaParameterTyped<int>*>(m))
                p = new ParameterTyped<int>(1, n, this);
            else if (auto* c = dynamic_cast<const MetaParameterTyped<ZF_Pixel>*>(m))
                p = new ParameterTyped<ZF_Pixel>(1, c, this);
            else if (auto* pt = dynamic_cast<const MetaParameterPoint*>(m))
                p = new ParameterPoint(1, pt, this);
            // An entry of a class not handled above is stored as null rather than skipped, which
            // keeps the indices equal to those of the metadata.
            params.emplace_back(p);
        }
    }
    ~TestOp() override = default;

    Parameter* inq_parameter(int index) override
    {
        return index >= 0 && index < static_cast<int>(params.size()) ? params[static_cast<size_t>(index)].get()
                                                                     : nullptr;
    }
    template <typename P>
    P* param(int index)
    {
        // Gives null both for an index out of range and for a parameter of another class: asking
        // for ParameterTyped<int> at the index of a float yields null.
        return dynamic_cast<P*>(inq_parameter(index));
    }

    // The common one-output rebuild: a fresh image shaped like input 0.
    void create_outputs(int, PixelMapOperation*) override
    {
        // Counted and logged before the possible throw, so a failed rebuild shows up in both
        // records as well.
        ++n_rebuilds;
        if (rebuild_log)
            rebuild_log->push_back(this);
        if (throw_on_rebuild) {
            // Cleared before throwing, so just one rebuild fails and the next one goes through
            // without the test resetting the flag.
            throw_on_rebuild = false;
            throw std::runtime_error("rebuild failed");
        }
        // Without an input map there is no shape to copy, so output 0 is cleared instead of
        // keeping an image from an earlier input.
        ZVirtualGeneralPixelMap* in = inq_input_map(0);
        if (!in) {
            clear_output(0);
            return;
        }
        set_output(0, new ZVirtualGeneralPixelMap(in->inq_width(), in->inq_height(), in->inq_n_channels(),
                                                  in->inq_depth(), in->inq_tag(), in));
    }
    bool compute_area(int level, int, const OutputAreaMap& area) override
    {
        // Writes no pixels: it records the request and reports whatever result the test has set. A
        // failing result is counted like a successful one.
        ++n_computes;
        last_level = level;
        last_area = area;
        return compute_result;
    }
    void input_invalidated(int input, int level, const OutputAreaMap& area) override
    {
        ++n_input_invalidated;
        // Unlike throw_on_rebuild this stays set, so each call throws until the test clears it.
        // The throw comes before the base call, which means the base handling of the invalidation
        // is skipped.
        if (throw_on_invalidate)
            throw std::runtime_error("invalidate failed");
        PixelMapOperation::input_invalidated(input, level, area);
    }
    // Input 0 stays an ordinary input even with the flag on.
    bool is_auxiliary_input(int input) const override { return input >= 1 && auxiliary_from_1; }
    QTransform inq_transform(int, int) const override { return transform; }

    std::vector<std::unique_ptr<Parameter>> params;
    int n_rebuilds = 0;
    int n_computes = 0;
    int n_input_invalidated = 0;
    // Keeps this start value until the first compute_area call, so it can be told apart from a
    // request for level 0.
    int last_level = -2;
    OutputAreaMap last_area;
    bool compute_result = true;
    bool throw_on_rebuild = false;
    bool throw_on_invalidate = false;
    bool auxiliary_from_1 = false;
    QTransform transform;
    // Not owned. Several operations can share one list, which then shows the order of their
    // rebuilds; it must stay alive while they can still rebuild.
    std::vector<PixelMapOperation*>* rebuild_log = nullptr;
};

inline PixelMapOperation* TestMetaOp::create_operation()
{
    return new TestOp(this);
}

// A fresh image map of the given shape.
inline ZVirtualGeneralPixelMap* new_test_map(int width, int height, int n_channels = 4, int depth = 0)
{
    // Allocated with plain new and handed out as a raw pointer, so the receiver has to see to its
    // deletion.
    return new ZVirtualGeneralPixelMap(width, height, n_channels, depth, 0);
}

// Holds plain pointers and deletes nothing; an operation must be detached or the net left unused
// once that operation is gone.
class FakeNet : public OperationNetLink {
public:
    OperationNet* inq_operation_net() override { return nullptr; }
    void attach_operation(PixelMapOperation* op, bool reset_placement, int index) override
    {
        // A negative or too large index appends. With two operations attached, index 1 inserts
        // between them, while 2 and -1 both place the new one last.
        if (index < 0 || index > static_cast<int>(ops.size()))
            ops.push_back(op);
        else
            ops.insert(ops.begin() + index, op);
        if (reset_placement)
            op->set_placement(ZIntPoint(0, 0));
    }
    void detach_operation(PixelMapOperation* op) override
    {
        // Counts the call even when the operation is not in the list. The operation must still be
        // alive, as its placement is set here.
        ++n_detached;
        op->set_placement(ZIntPoint(-1, -1));
        ops.erase(std::remove(ops.begin(), ops.end(), op), ops.end());
    }
    void note_input_connection(PixelMapOperation* op, int input, PixelMapOperation*, int,
                               PixelMapOperation* new_source, int new_output) override
    {
        // Keeps just the new source and output, in call order; the two unnamed arguments are
        // dropped.
        connections.push_back({op, input, new_source, new_output});
    }
    int inq_operation_index(const PixelMapOperation* op) const override
    {
        for (size_t i = 0; i < ops.size(); ++i)
            if (ops[i] == op)
                return static_cast<int>(i);
        // Marks an operation that is not attached. Indices shift when another operation is
        // inserted or removed before it.
        return -1;
    }
    ZVirtualGeneralPixelMap* render_output(int level, PixelMapOperation* op, int output, const OutputAreaMap& area,
                                           RenderProgress*) override
    {
        // The request is recorded before the outcome is chosen, so a refused render can be checked
        // too. Nothing is computed: success returns the operation's present output as it stands.
        rendered_area = area;
        rendered_level = level;
        return render_succeeds ? op->inq_output(output) : nullptr;
    }

    struct Connection {
        PixelMapOperation* op;
        int input;
        PixelMapOperation* source;
        int output;
    };
    std::vector<PixelMapOperation*> ops;
    std::vector<Connection> connections;
    int n_detached = 0;
    OutputAreaMap rendered_area;
    int rendered_level = -2;
    bool render_succeeds = true;
};
