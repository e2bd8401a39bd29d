// Wiring of operations: which output feeds which input, the readers' lists
// that mirror it, and how an output follows its inputs (a shared
// pass-through handle on input 0's image, or a rebuild by the kind).

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/net/OperationNetLink.h"
#include "operations/core/parameters/Parameter.h"
#include "operations/core/parameters/ParameterPoint.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/operation/PixelMapOperationShared.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>
#include <deque>
#include <set>
#include <vector>

namespace {

// Operations whose outputs must be rebuilt, in the order of their latest
// request, and whether an outermost input_source_changed is draining them.
std::deque<PixelMapOperation*>& pending_output_rebuilds()
{
    static std::deque<PixelMapOperation*> pending;
    return pending;
}
bool rebuilds_busy = false;

// Clears the busy flag when the outermost call ends, also when an exception
// passes: the queue is then dropped, since the operations in it may not
// survive the failure, and a stuck flag would stop every later rebuild.
class RebuildBracket {
public:
    RebuildBracket() : outermost(!rebuilds_busy) { rebuilds_busy = true; }
    ~RebuildBracket()
    {
        if (outermost) {
            pending_output_rebuilds().clear();
            rebuilds_busy = false;
        }
    }
    RebuildBracket(const RebuildBracket&) = delete;
    RebuildBracket& operator=(const RebuildBracket&) = delete;
    bool is_outermost() const { return outermost; }

private:
    bool outermost;
};

} // namespace

void pmo_shared::forget_pending_rebuild(PixelMapOperation* op)
{
    auto& pending = pending_output_rebuilds();
    pending.erase(std::remove(pending.begin(), pending.end(), op), pending.end());
}

bool PixelMapOperation::can_connect_input(PixelMapOperation* source, int input, int source_output)
{
    if (!source)
        return true;
    if (!is_valid_input(input) || !source->is_valid_output(source_output))
        return false;
    if (const ZVirtualGeneralPixelMap* map = source->inq_output(source_output)) {
        const int c = map->inq_n_channels();
        const int m = meta ? meta->inq_accepted_input_types(input) : 5;
        if ((c & m) != c || (c == 0 && m != 0))
            return false;
    }
    return cannot_reach(source);
}

void PixelMapOperation::set_input(PixelMapOperation* source, int input, int source_output)
{
    if (!is_valid_input(input) || !can_connect_input(source, input, source_output))
        return;
    const size_t i = static_cast<size_t>(input);
    PixelMapOperation* previous = inputs[i];
    const int previous_output = input_outputs[i];

    if (previous) {
        if (previous->is_valid_output(previous_output)) {
            auto& list = previous->watchers[static_cast<size_t>(previous_output)];
            list.erase(std::remove(list.begin(), list.end(), OutputWatcher{this, input}), list.end());
        }
        emit previous->output_watchers_changed();
    }

    inputs[i] = source;
    input_outputs[i] = source_output;

    if (source) {
        source->watchers[static_cast<size_t>(source_output)].push_back(OutputWatcher{this, input});
        emit source->output_watchers_changed();
    }

    init_script_taken = false;
    input_source_changed(input, previous, previous_output);
    emit input_swapped(input);
    if (net)
        net->note_input_connection(this, input, previous, previous_output, source, source_output);
}

void PixelMapOperation::add_output_watcher(int output, PixelMapOperation* op, int input)
{
    if (!is_valid_output(output))
        return;
    watchers[static_cast<size_t>(output)].push_back(OutputWatcher{op, input});
    emit output_watchers_changed();
}

void PixelMapOperation::remove_output_watcher(int output, PixelMapOperation* op, int input)
{
    if (!is_valid_output(output))
        return;
    auto& list = watchers[static_cast<size_t>(output)];
    list.erase(std::remove(list.begin(), list.end(), OutputWatcher{op, input}), list.end());
    emit output_watchers_changed();
}

void PixelMapOperation::set_output(int output, ZVirtualGeneralPixelMap* map)
{
    if (!is_valid_output(output)) {
        delete map; // the caller handed it over
        return;
    }
    const size_t o = static_cast<size_t>(output);
    if (outputs[o] == map)
        return;
    delete outputs[o];
    outputs[o] = map;

    const std::vector<OutputWatcher> readers = watchers[o];
    for (const OutputWatcher& w : readers) {
        w.operation->init_script_taken = false;
        w.operation->input_source_changed(w.input, this, w.operation->inq_input_source_output(w.input));
    }
    emit output_swapped(output);
}

bool PixelMapOperation::do_input_selections_differ()
{
    const ZVirtualGeneralPixelMap* first = inq_input_map(0);
    if (!first)
        return false;
    const QList<int> ids = first->inq_selection_ids();
    for (int i = 1; i < n_inputs; ++i) {
        const ZVirtualGeneralPixelMap* map = inq_input_map(i);
        if (map && !is_auxiliary_input(i) && map->inq_selection_ids() != ids)
            return true;
    }
    return false;
}

void PixelMapOperation::input_source_changed(int input, PixelMapOperation*, int)
{
    RebuildBracket bracket;

    if (input == 0) {
        std::vector<ParameterPoint*> points;
        for (int p = 0; p < inq_n_parameters(); ++p)
            if (auto* point = dynamic_cast<ParameterPoint*>(inq_parameter(p)))
                points.push_back(point);
        // Points keep their relative place when the picture changes size,
        // and stay as fractions while there is no picture.
        for (ParameterPoint* point : points)
            point->normalise();
        if (const ZVirtualGeneralPixelMap* map = inq_input_map(0))
            for (ParameterPoint* point : points)
                point->set_reference_size(*map);
    }

    bool inputs_ok = true;
    for (int i = 0; i < n_inputs; ++i)
        if (!inq_input_map(i))
            inputs_ok = inputs_ok && is_auxiliary_input(i);
    const bool selections_differ = do_input_selections_differ();

    ZVirtualGeneralPixelMap* first = inq_input_map(0);
    if (n_outputs == 1 && n_inputs != 0 && inputs_ok && !selections_differ && first && !has_effect()) {
        // A rebuild queued by an earlier change of this bracket (another
        // input not there yet) would replace the shared picture by one of
        // the operation's own, made as if it had an effect.
        pmo_shared::forget_pending_rebuild(this);
        ZVirtualGeneralPixelMap* out = outputs[0];
        if (!out || !out->has_same_content(*first))
            set_output(0, new ZVirtualGeneralPixelMap(*first));
    } else {
        pmo_shared::forget_pending_rebuild(this);
        pending_output_rebuilds().push_back(this);
    }

    if (bracket.is_outermost()) {
        auto& pending = pending_output_rebuilds();
        while (!pending.empty()) {
            PixelMapOperation* op = pending.front();
            pending.pop_front();
            op->create_outputs(0, nullptr);
        }
    }
}

void PixelMapOperation::parameter_modified(Parameter* parameter)
{
    ZVirtualGeneralPixelMap* first = inq_input_map(0);
    // A count that grows shows points the last change of picture did not
    // reach: they still hold fractions. Expressed in pixels of the picture
    // before anything sets them, so a value set in pixels is one.
    if (first && meta && parameter && meta->is_count_parameter(parameter->inq_meta_parameter())) {
        for (int p = 0; p < inq_n_parameters(); ++p) {
            auto* point = dynamic_cast<ParameterPoint*>(inq_parameter(p));
            if (point && (point->inq_reference_width() != first->inq_width() ||
                          point->inq_reference_height() != first->inq_height()))
                point->set_reference_size(*first);
        }
    }
    if (n_outputs == 1 && n_inputs != 0 && first && !makes_selection()) {
        const bool selections_differ = do_input_selections_differ();
        ZVirtualGeneralPixelMap* out = outputs[0];
        const bool shares_image = out && out->inq_component() == first->inq_component();
        if (!has_effect() && !selections_differ) {
            if (!shares_image)
                set_output(0, new ZVirtualGeneralPixelMap(*first));
        } else if (shares_image) {
            create_outputs(0, inputs[0]);
        }
    }
    handle_parameter_change(parameter);
    emit parameter_changed();
}

void PixelMapOperation::set_net(OperationNetLink* new_net, int index)
{
    if (net) {
        OperationNetLink* old = net;
        net = nullptr;
        old->detach_operation(this);
    }
    if (!new_net)
        return;
    net = new_net;
    new_net->attach_operation(this, true, index);
}

int PixelMapOperation::inq_index_in_net() const
{
    return net ? net->inq_operation_index(this) : -1;
}

void PixelMapOperation::set_n_inputs(int n)
{
    n = std::clamp(n, 0, static_cast<int>(inputs.size()));
    if (n == n_inputs)
        return;
    n_inputs = n;
    emit n_ports_changed();
}

void PixelMapOperation::set_n_outputs(int n)
{
    n = std::clamp(n, 0, static_cast<int>(outputs.size()));
    if (n == n_outputs)
        return;
    n_outputs = n;
    emit n_ports_changed();
}

// ---- Graph queries ---------------------------------------------------------------------------

namespace {

// Whether target lies downstream of from, or equally from upstream of
// target. Both walks keep their own stacks (a chain read from a file can be
// far longer than the call stack is deep) and run in step; the first to run
// out answers, so the question costs what the smaller side costs: linking a
// long chain in either order stays linear.
bool reaches(const PixelMapOperation* from, const PixelMapOperation* target)
{
    if (from == target)
        return true;
    std::vector<const PixelMapOperation*> down{from};
    std::vector<const PixelMapOperation*> up{target};
    std::set<const PixelMapOperation*> seen_down{from};
    std::set<const PixelMapOperation*> seen_up{target};
    while (!down.empty() && !up.empty()) {
        const PixelMapOperation* d = down.back();
        down.pop_back();
        for (int o = 0; o < d->inq_max_n_outputs(); ++o)
            for (const OutputWatcher& w : d->inq_watchers(o)) {
                if (w.operation == target)
                    return true;
                if (seen_down.insert(w.operation).second)
                    down.push_back(w.operation);
            }
        const PixelMapOperation* u = up.back();
        up.pop_back();
        for (int i = 0; i < u->inq_max_n_inputs(); ++i) {
            const PixelMapOperation* s = u->inq_input_source(i);
            if (!s)
                continue;
            if (s == from)
                return true;
            if (seen_up.insert(s).second)
                up.push_back(s);
        }
    }
    return false;
}

} // namespace

bool PixelMapOperation::cannot_reach(const PixelMapOperation* target) const
{
    return !reaches(this, target);
}

void PixelMapOperation::collect_downstream(std::set<PixelMapOperation*>& ops) const
{
    // Walked with a stack of its own, like reaches() above.
    std::vector<const PixelMapOperation*> pending{this};
    while (!pending.empty()) {
        const PixelMapOperation* op = pending.back();
        pending.pop_back();
        for (const auto& list : op->watchers)
            for (const OutputWatcher& w : list)
                if (ops.insert(w.operation).second)
                    pending.push_back(w.operation);
    }
}

void PixelMapOperation::collect_downstream_list(QList<PixelMapOperation*>& ops) const
{
    // Depth first, each reader listed before its own readers, in the order
    // of the outputs and their watchers; the stack holds the readers still
    // to visit, the last pushed first.
    std::set<const PixelMapOperation*> listed(ops.begin(), ops.end());
    std::vector<std::pair<const PixelMapOperation*, size_t>> frames;
    auto readers_of = [](const PixelMapOperation* op) {
        std::vector<PixelMapOperation*> readers;
        for (const auto& list : op->watchers)
            for (const OutputWatcher& w : list)
                readers.push_back(w.operation);
        return readers;
    };
    std::vector<std::vector<PixelMapOperation*>> reader_lists{readers_of(this)};
    frames.emplace_back(this, 0);
    while (!frames.empty()) {
        auto& frame = frames.back();
        std::vector<PixelMapOperation*>& readers = reader_lists.back();
        if (frame.second >= readers.size()) {
            frames.pop_back();
            reader_lists.pop_back();
            continue;
        }
        PixelMapOperation* next = readers[frame.second++];
        if (!listed.insert(next).second)
            continue;
        ops.append(next);
        reader_lists.push_back(readers_of(next));
        frames.emplace_back(next, 0);
    }
}

namespace {

int count_links(const PixelMapOperation* op, std::set<const PixelMapOperation*>& visited)
{
    if (!visited.insert(op).second)
        return 0;
    int n = 0;
    for (int i = 0; i < op->inq_max_n_inputs(); ++i)
        if (const PixelMapOperation* source = op->inq_input_source(i))
            n += count_links(source, visited) + 1;
    return n;
}

QList<int> input_path(const PixelMapOperation* op, const PixelMapOperation* target, int output,
                      std::set<const PixelMapOperation*>& visited)
{
    if (!visited.insert(op).second)
        return {};
    for (int i = 0; i < op->inq_max_n_inputs(); ++i)
        if (op->inq_input_source(i) == target && op->inq_input_source_output(i) == output)
            return {i};
    for (int i = 0; i < op->inq_max_n_inputs(); ++i) {
        const PixelMapOperation* source = op->inq_input_source(i);
        if (!source)
            continue;
        QList<int> rest = input_path(source, target, output, visited);
        if (!rest.isEmpty()) {
            rest.prepend(i);
            return rest;
        }
    }
    return {};
}

} // namespace

int PixelMapOperation::count_upstream_links() const
{
    std::set<const PixelMapOperation*> visited;
    return count_links(this, visited);
}

QList<int> PixelMapOperation::find_input_path(const PixelMapOperation* source, int source_output) const
{
    std::set<const PixelMapOperation*> visited;
    return input_path(this, source, source_output, visited);
}

bool PixelMapOperation::is_equivalent(const PixelMapOperation* other, bool compare_parameters)
{
    std::map<const PixelMapOperation*, const PixelMapOperation*> matched;
    return is_equivalent_matched(other, compare_parameters, matched);
}

bool PixelMapOperation::is_equivalent_matched(const PixelMapOperation* other_const, bool compare_parameters,
                                              std::map<const PixelMapOperation*, const PixelMapOperation*>& matched)
{
    if (other_const == this)
        return true;
    if (!other_const)
        return false;
    // Parameters are read through the non-const owner interface only.
    auto* other = const_cast<PixelMapOperation*>(other_const);
    if (inq_type_id() != other->inq_type_id() || inq_n_parameters() != other->inq_n_parameters())
        return false;
    if (compare_parameters) {
        if (meta && meta->has_colour_source_input())
            return false;
        for (int p = 0; p < inq_n_parameters(); ++p) {
            Parameter* mine = inq_parameter(p);
            Parameter* theirs = other->inq_parameter(p);
            if (mine != theirs && (!mine || !theirs || !mine->is_similar(theirs)))
                return false;
        }
        if (!has_same_data(other))
            return false;
    }
    for (int i = 0; i < n_inputs; ++i) {
        if (inq_input_source_output(i) != other->inq_input_source_output(i))
            return false;
        PixelMapOperation* a = inq_input_source(i);
        PixelMapOperation* b = other->inq_input_source(i);
        if (a == b)
            continue;
        if (!a || !b)
            return false;
        if (a->net != net)
            continue;
        auto it = matched.find(a);
        if (it != matched.end()) {
            if (it->second == b)
                continue;
            return false;
        }
        if (!a->is_equivalent_matched(b, compare_parameters, matched))
            return false;
        matched[a] = b;
    }
    return true;
}

bool PixelMapOperation::is_pass_through(int input) const
{
    const ZVirtualGeneralPixelMap* out = inq_output(0);
    const ZVirtualGeneralPixelMap* in = inq_input_map(input);
    return out && in && out->has_same_content(*in);
}

PixelMapOperation* PixelMapOperation::last_selection_consumer()
{
    PixelMapOperation* current = this;
    while (current->n_outputs > 0 && current->watchers[0].size() == 1) {
        PixelMapOperation* reader = current->watchers[0].front().operation;
        if (reader->inq_type_id() != OpTypeIds::make_selection)
            break;
        current = reader;
    }
    return current;
}
