// The editing entries for effects: create, delete, merge and re-point them.
// Each entry is one undo step; the commands name effects and operations by
// index, so undoing the step restores the list, the wiring and the owners.
#include "operations/core/net/OperationNet.h"

#include "operations/core/commands/CreateEffectCommand.h"
#include "operations/core/commands/DeleteEffectCommand.h"
#include "operations/core/commands/DeletePMOCommand.h"
#include "operations/core/operation/DummyOp.h"
#include "operations/core/commands/GroupCommand.h"
#include "operations/core/net/Effect.h"
#include "operations/core/net/OperationNetGuards.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/commands/SetEffectOpCommand.h"
#include "operations/core/commands/SetEffectSentinelLocationCommand.h"
#include "operations/core/commands/SetEffectTypeCommand.h"
#include "operations/core/commands/SetInputCommand.h"
#include "operations/core/commands/SetOwningEffectCommand.h"

#include <QPointer>

#include <algorithm>
#include <set>
#include <vector>

namespace {

bool has_readers(const PixelMapOperation* op)
{
    for (int o = 0; o < op->inq_max_n_outputs(); ++o)
        if (!op->inq_watchers(o).empty())
            return true;
    return false;
}

// The history an operation's own changes belong in: the net that holds it,
// which is where the commands' indices point.
OperationNet* home_net(PixelMapOperation* op, OperationNet* fallback)
{
    OperationNet* n = op->inq_net();
    return n ? n : fallback;
}

} // namespace

Effect* OperationNet::add_effect(const QString& effect_name, PixelMapOperation* input, PixelMapOperation* output,
                                 int type)
{
    NetMacroGuard macro(this, tr("Add %1 effect").arg(effect_name));
    if (output && !qobject_cast<DummyOp*>(output)) {
        PixelMapOperation* dummy = add_operation(OpTypeIds::dummy, 0, 0, nullptr);
        set_input(dummy, output, 0, 0);
        output = dummy;
    }
    auto* create = new CreateEffectCommand(open_group, this, effect_name, type);
    push_command(create);
    Effect* effect = create->inq_effect();
    const int k = inq_n_effects() - 1;
    push_command(new SetEffectOpCommand(open_group, true, this, k, input));
    push_command(new SetEffectOpCommand(open_group, false, this, k, output));
    macro.end();
    return effect;
}

void OperationNet::set_effect_op(bool is_input, Effect* effect, PixelMapOperation* op)
{
    const int k = inq_effect_index(effect);
    if (k < 0)
        return;
    PixelMapOperation* current = is_input ? effect->inq_input() : effect->inq_output();
    if (op == current)
        return;

    // Effects that read this effect's output follow it to the new output.
    // With no current output there is nothing to follow: effects whose
    // input is merely unset are not followers.
    std::vector<int> followers;
    if (!is_input && current) {
        for (int i = 1; i < inq_n_effects(); ++i) {
            Effect* other = inq_effect(i);
            if (other && other != effect && other->inq_input() == current)
                followers.push_back(i);
        }
    }

    NetChangeGuard change(this);
    auto* command = new SetEffectOpCommand(open_group, is_input, this, k, op);
    // Followers re-pointed as steps of their own could be undone apart from
    // the change they follow; one step under the command's own text keeps
    // them together.
    NetMacroGuard macro(this, command->text(), !followers.empty());
    push_command(command);
    for (int i : followers)
        push_command(new SetEffectOpCommand(open_group, true, this, i, op));
    macro.end();
    change.end();
}

void OperationNet::set_effect_type(Effect* effect, int type)
{
    const int k = inq_effect_index(effect);
    if (k < 0 || effect->inq_type() == type)
        return;
    NetChangeGuard change(this);
    push_command(new SetEffectTypeCommand(open_group, this, k, type));
    change.end();
}

void OperationNet::set_effect_sentinel_location(bool is_input, Effect* effect, int x, int y)
{
    const int k = inq_effect_index(effect);
    if (k < 0)
        return;
    NetChangeGuard change(this);
    push_command(new SetEffectSentinelLocationCommand(open_group, this, is_input, k, x, y));
    change.end();
}

void OperationNet::delete_effect(Effect* effect, bool delete_operations)
{
    const int index = inq_effect_index(effect);
    if (index < 0)
        return;
    // The effect object goes with its command below; keep what is needed of it.
    const QString step_text = tr("Delete %1 effect").arg(effect->inq_display_name());
    NetMacroGuard macro(this, step_text);

    if (!delete_operations) {
        push_command(new DeleteEffectCommand(open_group, this, effect, index));
        macro.end();
        return;
    }

    PixelMapOperation* in = effect->inq_input();
    PixelMapOperation* out = effect->inq_output();
    std::vector<QPointer<OperationNet>> nets{this};
    auto note_net = [&nets](OperationNet* n) {
        if (n && std::find(nets.begin(), nets.end(), n) == nets.end())
            nets.emplace_back(n);
    };

    // Readers of the effect's result read its input from now on.
    if (out) {
        for (int o = 0; o < out->inq_max_n_outputs(); ++o) {
            const std::vector<OutputWatcher> readers = out->inq_watchers(o);
            for (const OutputWatcher& w : readers) {
                OperationNet* reader_net = w.operation ? w.operation->inq_net() : nullptr;
                if (!reader_net)
                    continue;
                reader_net->set_input(w.operation, in, w.input, 0);
                // A refused bypass would leave the reader on an operation that
                // is about to go, cut off without a command to undo it. When
                // the effect starts where it ends, that operation stays and
                // its readers keep it.
                if (in != out && w.operation->inq_input_source(w.input) == out)
                    reader_net->set_input(w.operation, nullptr, w.input, 0);
                note_net(reader_net);
            }
        }
    }

    std::vector<PixelMapOperation*> doomed;
    if (out) {
        // Everything upstream of the output through all inputs, across
        // nets, never entering the input.
        OperationSet visited;
        if (in)
            visited.insert(in);
        QVector<PixelMapOperation*> upstream;
        collect_upstream(upstream, visited, out, true, nullptr);
        doomed.assign(upstream.begin(), upstream.end());
        // An effect whose input is its output has an empty stretch.
        bool met_input = in && in == out;
        for (PixelMapOperation* op : doomed)
            for (int j = 0; in && j < op->inq_max_n_inputs() && !met_input; ++j)
                met_input = op->inq_input_source(j) == in;
        // Without its input upstream the walk has no end short of the
        // net's source: the stretch is then only the output (and, below,
        // the operations that belong to the effect), never the picture
        // the net starts from.
        if (!met_input)
            doomed.assign(1, out);
        for (PixelMapOperation* op : doomed) {
            for (int j = 0; j < op->inq_max_n_inputs(); ++j) {
                if (!in || op->inq_input_source(j) != in)
                    continue;
                OperationNet* n = home_net(op, this);
                n->push_command(new SetInputCommand(n->inq_open_group(), op, nullptr, j, 0));
            }
        }
    }

    const QList<PixelMapOperation*> listed = operations;
    for (PixelMapOperation* op : listed) {
        if (!op || op->inq_effect() != effect || std::find(doomed.begin(), doomed.end(), op) != doomed.end())
            continue;
        doomed.push_back(op);
        push_command(new SetOwningEffectCommand(open_group, op, nullptr));
    }

    if (out) {
        for (const QPointer<OperationNet>& n : nets) {
            if (!n)
                continue;
            for (int i = 0; i < n->inq_n_effects(); ++i) {
                Effect* follower = n->inq_effect(i);
                if (follower && follower->inq_input() == out)
                    n->push_command(new SetEffectOpCommand(n->inq_open_group(), true, n.data(), i, in));
            }
        }
    }

    push_command(new DeleteEffectCommand(open_group, this, effect, index));

    // From the effect's end towards its input: an operation nobody reads
    // goes first, so deleting it never cuts a reader that is still listed.
    // The list holds guarded pointers: a deletion may take others with it.
    std::vector<QPointer<PixelMapOperation>> pending(doomed.begin(), doomed.end());
    while (!pending.empty()) {
        pending.erase(std::remove_if(pending.begin(), pending.end(),
                                     [](const QPointer<PixelMapOperation>& p) { return p.isNull(); }),
                      pending.end());
        if (pending.empty())
            break;
        auto pick = std::find_if(pending.begin(), pending.end(),
                                 [](const QPointer<PixelMapOperation>& p) { return !has_readers(p.data()); });
        if (pick == pending.end())
            pick = pending.end() - 1;
        PixelMapOperation* op = pick->data();
        pending.erase(pick);
        // A reader left on op (one outside the stretch, or one of the
        // stretch still to go) is cut through the history, so that undo
        // connects it again once op is back.
        for (int o = 0; o < op->inq_max_n_outputs(); ++o) {
            const std::vector<OutputWatcher> readers = op->inq_watchers(o);
            for (const OutputWatcher& w : readers) {
                if (!w.operation)
                    continue;
                OperationNet* n = home_net(w.operation, this);
                n->push_command(new SetInputCommand(n->inq_open_group(), w.operation, nullptr, w.input, 0));
            }
        }
        OperationNet* owner = op->inq_net();
        // Another effect that starts or ends at op would lose it without a
        // trace in the history; letting go of it through a command makes
        // undo point that effect at op again once op is back.
        auto release_and_delete = [op](OperationNet* n) {
            for (int i = n->inq_n_effects() - 1; i >= 0; --i) {
                Effect* other = n->inq_effect(i);
                if (!other)
                    continue;
                if (other->inq_input() == op)
                    n->push_command(new SetEffectOpCommand(n->inq_open_group(), true, n, i, nullptr));
                if (other->inq_output() == op)
                    n->push_command(new SetEffectOpCommand(n->inq_open_group(), false, n, i, nullptr));
            }
            n->push_command(new DeletePMOCommand(n->inq_open_group(), op));
        };
        if (owner == this) {
            release_and_delete(this);
        } else if (owner) {
            NetMacroGuard owner_macro(owner, step_text);
            release_and_delete(owner);
            owner_macro.end();
        }
    }
    macro.end();
}

void OperationNet::merge_effects(Effect* first, Effect* second)
{
    if (first == second || inq_effect_index(first) < 0 || inq_effect_index(second) < 0)
        return;
    NetMacroGuard macro(this, tr("Merge effects"));

    // The first effect's closing dummy has nothing to do once the two
    // stretches are one; its readers take what it passed on.
    QPointer<PixelMapOperation> old_output = first->inq_output();
    PixelMapOperation* bridge = nullptr;
    if (old_output && old_output->inq_type_id() == OpTypeIds::dummy) {
        bridge = old_output->inq_input_source(0);
        const int bridge_output = bridge ? std::max(old_output->inq_input_source_output(0), 0) : 0;
        const std::vector<OutputWatcher> readers = old_output->inq_watchers(0);
        for (const OutputWatcher& w : readers)
            if (w.operation)
                set_input(w.operation, bridge, w.input, bridge_output);
    }

    set_effect_op(false, first, second->inq_output());

    const QList<PixelMapOperation*> listed = operations;
    for (PixelMapOperation* op : listed)
        if (op && op->inq_effect() == second)
            push_command(new SetOwningEffectCommand(open_group, op, first));

    delete_effect(second, false);
    set_effect_type(first, Effect::custom_type);
    if (bridge && old_output)
        remove_operation(old_output.data());
    macro.end();
}
