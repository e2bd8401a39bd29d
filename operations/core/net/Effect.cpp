// Effect: the object and the edits it makes to its stretch of the net. Every
// edit goes through the net's entries, so each one is undoable; the effect
// itself only remembers which operations bound its stretch.
#include "operations/core/net/Effect.h"

#include "operations/core/operation/AreaLimitedOperation.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/parameters/MetaParameter.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/net/OperationNetGuards.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// An operation without meta data answers false, so the callers then look to its area parameter
// instead.
bool passes_effect_mask(const PixelMapOperation* op)
{
    return op->inq_meta() && op->inq_meta()->passes_effect_mask();
}

// Gives -1 when the operation has no area parameter. Both callers compare with 0, so such an
// operation never counts as one whose area is still unset.
int area_value(PixelMapOperation* op)
{
    ParameterComponent* area = op->inq_area_parameter();
    return area ? area->inq_value() : -1;
}

// Whole rectangles of the two operations' output 0 images, when both exist.
bool have_equal_output_rects(const PixelMapOperation* a, const PixelMapOperation* b)
{
    if (!a || !b)
        return false;
    const ZVirtualGeneralPixelMap* ma = a->inq_output(0);
    const ZVirtualGeneralPixelMap* mb = b->inq_output(0);
    return ma && mb && ma->inq_rect() == mb->inq_rect();
}

// v clamped to [minimum, maximum] with the minimum tested first, so a range
// given upside down still yields one of its ends.
template <typename T>
T clamp_min_first(T v, T minimum, T maximum)
{
    // With minimum 10 and maximum 0, a v of 5 gives 10 and a v of 20 gives 0. A NaN fails both
    // comparisons and comes back unchanged, which is why fade turns away non-finite amounts
    // beforehand.
    if (minimum > v)
        return minimum;
    if (v > maximum)
        return maximum;
    return v;
}

} // namespace

Effect::Effect(const QString& name, PixelMapOperation* input, PixelMapOperation* output, int type)
    : name(name), input(input), output(output), type(type)
{
    // The net is taken from the output, not the input. Without an output it stays unset until
    // set_output_operation receives an operation, and set_enabled does nothing until then.
    if (output)
        net = output->inq_net();
    emit input_changed();
    emit output_changed();
}

Effect::~Effect() = default;

QString Effect::inq_display_name() const
{
    return type == custom_type ? QStringLiteral("Custom Effect") : name;
}

PixelMapOperation* Effect::inq_input() const
{
    return input.data();
}

PixelMapOperation* Effect::inq_output() const
{
    return output.data();
}

PixelMapOperation* Effect::inq_bypassed() const
{
    return bypassed.data();
}

bool Effect::is_complete() const
{
    return input && output;
}

void Effect::set_input_operation(PixelMapOperation* op)
{
    input = op;
    emit input_changed();
}

void Effect::set_output_operation(PixelMapOperation* op)
{
    // Clearing the output keeps the last net, so inq_n_owned_operations can still count there.
    if (op)
        net = op->inq_net();
    output = op;
    emit output_changed();
}

void Effect::set_operation(bool is_input, PixelMapOperation* op)
{
    if (is_input)
        set_input_operation(op);
    else
        set_output_operation(op);
}

void Effect::set_type(int new_type)
{
    // Setting the same type again emits nothing, unlike the input and output setters, which emit
    // on each call.
    if (new_type == type)
        return;
    type = new_type;
    emit type_changed();
}

void Effect::set_input_sentinel(int x, int y)
{
    input_sentinel = ZIntPoint(x, y);
}

void Effect::set_output_sentinel(int x, int y)
{
    output_sentinel = ZIntPoint(x, y);
}

// Walks from the output upstream through input 0 alone, so the chain lists the output first and
// leaves out the effect's input. reaches_input stays false when there is no output, when the walk
// runs out of sources or when it meets an operation twice; the operations found so far are
// returned all the same. If input and output are the same operation, the chain is empty and
// reaches_input is true.
QList<PixelMapOperation*> Effect::inq_chain(bool& reaches_input) const
{
    QList<PixelMapOperation*> chain;
    reaches_input = false;
    PixelMapOperation* in = input.data();
    PixelMapOperation* op = output.data();
    if (!op)
        return chain;
    // Nets refuse cycles; the visited set only keeps a damaged graph from
    // looping forever.
    std::set<PixelMapOperation*> visited;
    while (op) {
        // Tested before op is added, which keeps the effect's input out of the chain and so out of
        // reach of the edits made to chain members.
        if (op == in) {
            reaches_input = true;
            break;
        }
        if (!visited.insert(op).second)
            break;
        chain.append(op);
        op = op->inq_input_source(0);
    }
    return chain;
}

// ---- Switching on and off -------------------------------------------------------------------------

bool Effect::is_enabled() const
{
    // Only an effect that ends in a DummyOp can be bypassed; with another output, or none, it
    // counts as enabled. It is off exactly when the dummy reads the effect's input directly, so
    // the state lives in the net's wiring and needs no flag of its own.
    PixelMapOperation* out = output.data();
    if (!out || !qobject_cast<DummyOp*>(out))
        return true;
    return out->inq_input_source(0) != input.data();
}

void Effect::set_enabled(bool on)
{
    PixelMapOperation* out = output.data();
    if (!out || !qobject_cast<DummyOp*>(out) || on == is_enabled() || !net)
        return;
    if (on) {
        PixelMapOperation* previous = bypassed.data();
        // Without a remembered source there is nothing to reconnect, and the effect stays off.
        if (!previous)
            return;
        net->set_input(out, previous, 0, 0);
    } else {
        // Must be read before the rewiring below, which replaces the very source that switching on
        // needs later.
        bypassed = out->inq_input_source(0);
        net->set_input(out, input.data(), 0, 0);
    }
}

// ---- Fading -------------------------------------------------------------------------------------------

void Effect::fade(float amount)
{
    // A non-finite amount would write NaN or infinity into every parameter
    // (the range checks let NaN through).
    if (amount == 1.0f || !std::isfinite(amount))
        return;
    PixelMapOperation* out = output.data();
    OperationNet* out_net = out ? out->inq_net() : nullptr;
    if (!out_net)
        return;

    NetMacroGuard macro(out_net, tr("Fade effect"));
    // Has to come before the chain is read. An inserted merge sits directly under the output and
    // reads the effect's input on its input 0, so the chain then runs output, merge, input, and
    // the fade acts on the merge instead of the operations it covers.
    ensure_fadable();

    // A chain that does not reach the input leads into operations that are
    // not the effect's; they are left as they are.
    bool reaches = false;
    const QList<PixelMapOperation*> chain = inq_chain(reaches);
    if (reaches) {
        const double t = amount;
        for (PixelMapOperation* op : chain) {
            for (int i = 0; i < op->inq_n_parameters(); ++i) {
                Parameter* q = op->inq_parameter(i);
                if (!q || !q->inq_meta() || !q->inq_meta()->checks_neutral())
                    continue;
                if (auto* f = dynamic_cast<ParameterTyped<float>*>(q)) {
                    const MetaParameterTyped<float>* m = f->inq_meta();
                    // Moves the value along the line from neutral through its current value. With
                    // neutral 1 and value 3, an amount of 0.5 gives 2, 0 gives 1, and 2 gives 5
                    // before clamping. The current value is the starting point, so two fades by
                    // 0.5 leave a quarter of the distance to neutral.
                    const double v = (1.0 - t) * m->inq_neutral() + t * f->inq_value();
                    out_net->set_parameter(f, clamp_min_first(static_cast<float>(v), m->inq_minimum(),
                                                              m->inq_maximum()));
                } else if (auto* c = dynamic_cast<ParameterTyped<ZF_Pixel>*>(q)) {
                    const MetaParameterTyped<ZF_Pixel>* m = c->inq_meta();
                    ZF_Pixel v = interpolate_colour(t, m->inq_neutral(), c->inq_value());
                    const ZF_Pixel lo = m->inq_minimum();
                    const ZF_Pixel hi = m->inq_maximum();
                    // The channels are clamped one by one, so a channel that hits its limit does
                    // not pull the others along.
                    v.blue = clamp_min_first(v.blue, lo.blue, hi.blue);
                    v.green = clamp_min_first(v.green, lo.green, hi.green);
                    v.red = clamp_min_first(v.red, lo.red, hi.red);
                    out_net->set_parameter(c, v);
                }
            }
        }
    }
    macro.end();
}

bool Effect::is_fadable() const
{
    // An empty chain that reaches the input counts as fadable, since no operation objects. One
    // operation without meta data is enough to make the answer false.
    bool reaches = false;
    const QList<PixelMapOperation*> chain = inq_chain(reaches);
    if (!reaches)
        return false;
    for (const PixelMapOperation* op : chain)
        if (!op->inq_meta() || !op->inq_meta()->is_fadable())
            return false;
    return true;
}

bool Effect::can_fade() const
{
    // Matches the cases ensure_fadable can deal with: either the chain fades by itself, or input
    // and output images cover the same rectangle and a merge can be put between them.
    return is_fadable() || have_equal_output_rects(input.data(), output.data());
}

void Effect::ensure_fadable()
{
    // When neither condition holds, no merge is added and fade works on the chain as it stands.
    if (!is_fadable() && have_equal_output_rects(input.data(), output.data()))
        add_fade_merge(0, nullptr);
}

void Effect::add_fade_merge(int component_id, PixelMapOperation* source)
{
    PixelMapOperation* out = output.data();
    OperationNet* out_net = out ? out->inq_net() : nullptr;
    if (!out_net)
        return;

    NetMacroGuard macro(out_net, tr("Add merge to facilitate fade"));
    PixelMapOperation* merge = out_net->add_operation(OpTypeIds::merge, 0, 0, nullptr);
    if (merge) {
        // Read before out is connected to the merge below; afterwards input 0 of out would give
        // the merge itself, and the effect's result would be lost from the wiring.
        PixelMapOperation* result = out->inq_input_source(0);
        // The result keeps the output it was read from; only an unconnected
        // input has no index to keep.
        const int result_output = result ? std::max(out->inq_input_source_output(0), 0) : 0;
        // Input 0 takes the unprocessed picture, or the given source, and input 1 the effect's
        // result. Since inq_chain follows input 0, later walks pass from the merge straight to
        // this source and no longer visit the operations behind input 1.
        out_net->set_input(merge, source ? source : input.data(), 0, 0);
        out_net->set_input(merge, result, 1, result_output);
        out_net->set_input(out, merge, 0, 0);
        // Component 0 leaves the merge's area parameter as it was created.
        if (component_id != 0)
            if (ParameterComponent* area = merge->inq_area_parameter())
                out_net->set_parameter(area, component_id);
    }
    macro.end();
}

// ---- Masking ------------------------------------------------------------------------------------------

bool Effect::mask_with(PixelMapOperation* mask_maker)
{
    PixelMapOperation* out = output.data();
    OperationNet* out_net = out ? out->inq_net() : nullptr;
    if (!out_net || !mask_maker)
        return false;
    const int component = mask_maker->inq_selection_component(0);
    PixelMapOperation* in = input.data();

    NetMacroGuard macro(out_net, tr("Mask Effect"));

    // Up to five operations may carry the mask themselves; a longer chain
    // or one operation that cannot be limited gets a masked merge instead.
    constexpr int max_steps = 5;
    std::vector<PixelMapOperation*> chain;
    bool maskable = false;
    PixelMapOperation* op = out;
    // The test for the input comes before the step limit, so a chain of exactly five operations
    // still qualifies: steps 0 to 4 collect them and step 5 finds the input. With a sixth
    // operation, step 5 stops the walk and maskable stays false.
    for (int step = 0; op && in; ++step) {
        if (op == in) {
            maskable = true;
            break;
        }
        if (step == max_steps)
            break;
        // An operation qualifies if it passes the mask on, or if it can be limited and its area is
        // still 0. One already limited to another component ends the walk, so its setting is not
        // overwritten.
        if (!passes_effect_mask(op) && !(AreaLimitedOperation::is_area_limited(op) && area_value(op) == 0))
            break;
        chain.push_back(op);
        op = op->inq_input_source(0);
    }

    if (maskable) {
        // Held as a separate list because the set_input calls below change who reads the input
        // while the loop runs.
        const std::vector<OutputWatcher> readers = in->inq_watchers(0);
        for (const OutputWatcher& w : readers)
            if (w.operation && w.operation->inq_net() == out_net)
                out_net->set_input(w.operation, mask_maker, w.input, 0);
        // The operations that were checked above, not a fresh walk: the
        // inserted maker may not read the effect's input itself.
        for (PixelMapOperation* p : chain)
            if (!passes_effect_mask(p))
                if (ParameterComponent* area = p->inq_area_parameter())
                    out_net->set_parameter(area, component);
    } else {
        // Here the mask maker becomes input 0 of the merge, and the merge alone carries the
        // component; the effect's own operations keep their areas.
        add_fade_merge(component, mask_maker);
    }
    return macro.end();
}

std::set<int> Effect::inq_area_components() const
{
    std::set<int> ids;
    PixelMapOperation* in = input.data();
    PixelMapOperation* out = output.data();
    if (!in || !out)
        return ids;

    // Looks through all inputs, not just the chain, so components used on side branches are found
    // too. Operations that pass the mask on are skipped, as their area says nothing about the
    // effect's.
    for (PixelMapOperation* op : inq_operations(true)) {
        if (passes_effect_mask(op))
            continue;
        ParameterComponent* area = op->inq_area_parameter();
        OperationNet* op_net = op->inq_net();
        if (area && op_net && op_net->inq_component_flag(area->inq_value()))
            ids.insert(area->inq_value());
    }
    // A 0 added here tells set_area_component that the chain itself can take a component. An empty
    // set means that it cannot and that no component is in use.
    if (ids.empty() && has_unmasked_chain())
        ids.insert(0);
    return ids;
}

bool Effect::has_unmasked_chain() const
{
    bool reaches = false;
    const QList<PixelMapOperation*> chain = inq_chain(reaches);
    if (!reaches)
        return false;
    for (PixelMapOperation* op : chain) {
        // An operation without an area parameter gives -1 here and fails the test just like one
        // that is already limited.
        if (!passes_effect_mask(op) && area_value(op) != 0)
            return false;
        if (op->inq_max_n_inputs() < 1)
            return false;
    }
    return true;
}

void Effect::set_area_component(int id)
{
    PixelMapOperation* out = output.data();
    OperationNet* out_net = out ? out->inq_net() : nullptr;
    if (!out_net)
        return;
    // Three cases follow. If 0 is in the set, the id is written into the chain's operations; if
    // the set is empty, a merge limited to id is added; if it holds only other components, nothing
    // changes.
    const std::set<int> used = inq_area_components();
    if (used.count(0)) {
        bool reaches = false;
        for (PixelMapOperation* op : inq_chain(reaches))
            if (!passes_effect_mask(op))
                if (ParameterComponent* area = op->inq_area_parameter())
                    out_net->set_parameter(area, id);
    } else if (used.empty()) {
        add_fade_merge(id, nullptr);
    }
}

// ---- Operations of the effect -------------------------------------------------------------------------

QList<PixelMapOperation*> Effect::inq_operations(bool all_inputs) const
{
    PixelMapOperation* out = output.data();
    if (!out)
        return {};
    // The input counts as visited, so the walk never enters it.
    OperationSet visited;
    if (PixelMapOperation* in = input.data())
        visited.insert(in);
    QVector<PixelMapOperation*> found;
    OperationNet::collect_upstream(found, visited, out, all_inputs, nullptr);
    return QList<PixelMapOperation*>(found.begin(), found.end());
}

int Effect::inq_n_owned_operations() const
{
    if (!net)
        return 0;
    // Counts by the effect recorded on the operation, not by connection, so an operation cut off
    // from the output still counts. The result can therefore differ from the size of
    // inq_operations.
    int n = 0;
    for (const PixelMapOperation* op : net->inq_operations())
        if (op && op->inq_effect() == this)
            ++n;
    return n;
}

void Effect::reset_init_scripts()
{
    // Goes through all inputs, so operations on side branches are reset as well; the effect's
    // input is not.
    for (PixelMapOperation* op : inq_operations(true))
        op->set_init_script_taken(false);
}
