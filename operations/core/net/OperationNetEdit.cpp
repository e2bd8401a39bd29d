// The editing side of OperationNet: change brackets, groups and macros, the
// push step through which every command enters the net, undo and redo, and
// the entries that edit operations, connections, named components and the
// stored state of operations. Every entry turns its change into undo
// commands so that one user action is one undoable step.
#include "operations/core/net/OperationNet.h"

#include "foundation/errors/ZException.h"
#include "operations/core/commands/AddComponentCommand.h"
#include "operations/core/commands/BrushCommand.h"
#include "operations/core/commands/CopyPMOCommand.h"
#include "operations/core/commands/CopyPMOFromNetCommand.h"
#include "operations/core/commands/CreatePMOCommand.h"
#include "operations/core/commands/DeletePMOCommand.h"
#include "operations/core/net/Effect.h"
#include "operations/core/commands/GeneralSetParamCommand.h"
#include "operations/core/commands/GroupCommand.h"
#include "operations/core/operation/ImageLoaderLink.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/OpRegistry.h"
#include "operations/core/net/OperationNetGuards.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/commands/ParametersLoadedCommand.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/commands/ReadNonParamDataCommand.h"
#include "operations/core/commands/ReadParamCommand.h"
#include "operations/core/commands/RemoveComponentCommand.h"
#include "operations/core/commands/SetEffectOpCommand.h"
#include "operations/core/commands/SetInitScriptCommand.h"
#include "operations/core/commands/SetInputCommand.h"
#include "operations/core/commands/SetOwningEffectCommand.h"
#include "operations/core/commands/SetPMOLocationCommand.h"

#include <QList>

#include <typeinfo>

#include <memory>
#include <vector>

namespace {

QString kind_name(const PixelMapOperation* op)
{
    return op && op->inq_meta() ? op->inq_meta()->inq_name() : QString();
}

// True when command is the last top-level command of the stack or the last
// command of a macro still open in it, that is when the stack took it.
bool stack_holds(const QUndoStack& stack, const QUndoCommand* command)
{
    if (stack.count() < 1)
        return false;
    const QUndoCommand* c = stack.command(stack.count() - 1);
    while (c) {
        if (c == command)
            return true;
        c = c->childCount() > 0 ? c->child(c->childCount() - 1) : nullptr;
    }
    return false;
}

// A macro shell (a plain QUndoCommand, as the stack's beginMacro makes)
// does nothing but run its children; one whose children are all such empty
// shells changes nothing at all. Inside a group every command goes to the
// group, so the macros of the entries called there end up exactly like this.
bool is_empty_shell(const QUndoCommand* command)
{
    if (typeid(*command) != typeid(QUndoCommand))
        return false;
    for (int i = 0; i < command->childCount(); ++i)
        if (!is_empty_shell(command->child(i)))
            return false;
    return true;
}

// Removes the last top-level step when it is a macro that changed nothing,
// so that it is offered neither for undo nor for redo. Inside a macro that
// is still open (canUndo is false there) the step is not finished and is
// left alone.
bool drop_empty_top_step(QUndoStack& stack)
{
    if (!stack.canUndo() || stack.index() != stack.count())
        return false;
    auto* last = const_cast<QUndoCommand*>(stack.command(stack.count() - 1));
    if (!last || !is_empty_shell(last))
        return false;
    // An obsolete step is deleted by the stack's undo instead of undone.
    last->setObsolete(true);
    stack.undo();
    return true;
}

} // namespace

// ---- Change brackets, groups, macros ----------------------------------------------------------

void OperationNet::begin_change()
{
    if (change_depth == 0) {
        topology_pending = false;
        parameters_pending = false;
        location_pending = false;
        placement_pending = false;
        effect_list_pending = false;
        component_names_pending = false;
    }
    ++change_depth;
}

void OperationNet::end_change()
{
    if (change_depth <= 0) {
        // An unbalanced end: keep the depth at 0 rather than going negative,
        // which would hold every later signal back for ever.
        change_depth = 0;
        return;
    }
    if (--change_depth != 0)
        return;
    // Clear each flag before emitting, so that a listener that edits the
    // net from a slot starts from a clean slate.
    if (topology_pending) {
        topology_pending = false;
        parameters_pending = false;
        placement_pending = false;
        location_pending = false;
        emit net_topology_changed();
    } else {
        if (parameters_pending) {
            parameters_pending = false;
            emit parameters_changed();
        }
        if (placement_pending) {
            placement_pending = false;
            emit net_placement_changed();
        }
        if (location_pending) {
            location_pending = false;
            emit location_changed();
        }
    }
    if (component_names_pending) {
        component_names_pending = false;
        emit component_names_changed();
    }
    if (effect_list_pending) {
        effect_list_pending = false;
        emit effect_list_changed();
    }
}

void OperationNet::begin_group(const QString& text)
{
    // Only one group can be open. Opening a second one would orphan the
    // first, whose commands have already run; it is ended (and so kept in
    // the history) before the new one starts.
    if (open_group)
        end_group();
    NetGroupGuard::note_failed_command(this, nullptr);
    open_group = new GroupCommand(text);
    begin_change();
}

bool OperationNet::end_group()
{
    if (!open_group)
        return false;
    GroupCommand* group = open_group;
    open_group = nullptr;
    NetGroupGuard::note_failed_command(this, nullptr);
    NetChangeGuard change(this);
    end_change(); // the change begin_group opened; the guard's closes the last
    if (group->childCount() > 0) {
        // The group's first redo does not run its children again. With
        // open_group cleared the push goes to the stack.
        push_command(group);
        return true;
    }
    delete group;
    return false;
}

void OperationNet::begin_macro(const QString& text)
{
    ++macro_depth;
    undo_stack.beginMacro(text);
    begin_change();
}

bool OperationNet::end_macro()
{
    if (macro_depth <= 0)
        return false;
    NetChangeGuard change(this);
    end_change(); // the change begin_macro opened
    --macro_depth;
    undo_stack.endMacro();
    // Only an outermost macro can be dropped; a nested one is judged with
    // the macro that encloses it when that one ends.
    return !drop_empty_top_step(undo_stack);
}

void OperationNet::push_command(QUndoCommand* command)
{
    if (!command)
        return;
    if (open_group) {
        // The command is already a child of the group (its parent since
        // construction); it runs now and the group is pushed whole later.
        try {
            command->redo();
        } catch (...) {
            NetGroupGuard::note_failed_command(this, command);
            throw;
        }
        return;
    }
    try {
        undo_stack.push(command);
    } catch (...) {
        // A command whose redo threw never reached the stack; nobody else
        // would delete it.
        if (!stack_holds(undo_stack, command))
            delete command;
        throw;
    }
}

void OperationNet::undo()
{
    emit undo_about_to_happen();
    {
        NetChangeGuard change(this);
        undo_stack.undo();
    }
    emit undo_happened();
}

void OperationNet::redo()
{
    emit redo_about_to_happen();
    {
        NetChangeGuard change(this);
        undo_stack.redo();
    }
    emit redo_happened();
}

// ---- Operations -------------------------------------------------------------------------------

PixelMapOperation* OperationNet::add_operation(MetaPixelMapOperation* kind, int x, int y, Effect* effect)
{
    if (!kind)
        throw ZException("Operation kind not registered");
    NetChangeGuard change(this);
    auto* command = new CreatePMOCommand(open_group, this, kind, x, y, effect);
    push_command(command);
    topology_pending = true;
    PixelMapOperation* op = command->inq_operation();
    change.end();
    return op;
}

PixelMapOperation* OperationNet::add_operation(OpTypeId type_id, int x, int y, Effect* effect)
{
    return add_operation(OpRegistry::instance().find(type_id), x, y, effect);
}

PixelMapOperation* OperationNet::copy_operation(PixelMapOperation* op)
{
    if (!op || op->inq_net() != this)
        return nullptr;
    auto* command = new CopyPMOCommand(open_group, this, op);
    push_command(command);
    return command->inq_copy();
}

PixelMapOperation* OperationNet::copy_operation_from_net(PixelMapOperation* op)
{
    // An operation outside every net has no place to leave its copy in.
    if (!op || !op->inq_net() || op->inq_net() == this)
        return nullptr;
    auto* command = new CopyPMOFromNetCommand(open_group, this, op);
    push_command(command);
    return command->inq_copy();
}

void OperationNet::remove_operation(PixelMapOperation* op)
{
    if (!op)
        return;
    NetMacroGuard macro(this, tr("Remove %1").arg(kind_name(op)));

    // A stroke-based kind only adds to the picture it reads, so its readers
    // are bridged to that picture; any other kind's readers lose their input.
    PixelMapOperation* bridge = nullptr;
    int bridge_output = 0;
    if (op->inq_meta() && op->inq_meta()->uses_strokes() && op->inq_max_n_inputs() > 0) {
        bridge = op->inq_input_source(0);
        if (bridge)
            bridge_output = op->inq_input_source_output(0);
    }

    for (int output = 0; output < op->inq_max_n_outputs(); ++output) {
        const std::vector<OutputWatcher> readers = op->inq_watchers(output);
        for (const OutputWatcher& w : readers) {
            OperationNet* reader_net = w.operation ? w.operation->inq_net() : nullptr;
            if (!reader_net || w.operation == op)
                continue;
            // A refused bridge would leave the reader on op, and deleting op
            // would then cut it off without a command to undo; disconnect it
            // through the history instead.
            if (!reader_net->set_input(w.operation, bridge, w.input, bridge_output) && bridge)
                reader_net->set_input(w.operation, nullptr, w.input, 0);
        }
    }

    for (int e = static_cast<int>(effects.size()) - 1; e >= 0; --e) {
        Effect* effect = effects.at(e);
        if (!effect)
            continue;
        if (effect->inq_input() == op) {
            push_command(new SetEffectOpCommand(open_group, true, this, e, bridge));
            // Only the input side is re-pointed; an output that is op as well
            // is lost with op. Letting go of it through a command keeps that
            // loss in the history, so undo gives the effect its output back.
            if (effect->inq_output() == op)
                push_command(new SetEffectOpCommand(open_group, false, this, e, nullptr));
        } else if (effect->inq_output() == op) {
            push_command(new SetEffectOpCommand(open_group, false, this, e, bridge));
        }
    }

    // The deletion runs on op's own net, which holds the index it records.
    OperationNet* owner = op->inq_net();
    if (owner == this) {
        push_command(new DeletePMOCommand(open_group, op));
    } else if (owner) {
        NetMacroGuard owner_macro(owner, tr("Remove %1").arg(kind_name(op)));
        owner->push_command(new DeletePMOCommand(owner->open_group, op));
    }
}

void OperationNet::insert_operation(PixelMapOperation* new_op, PixelMapOperation* before)
{
    if (!new_op || !before || !new_op->inq_net() || !before->inq_net())
        return;
    NetMacroGuard macro(this, tr("Insert %1").arg(kind_name(new_op)));
    PixelMapOperation* source = before->inq_max_n_inputs() > 0 ? before->inq_input_source(0) : nullptr;
    const int source_output = source ? before->inq_input_source_output(0) : 0;
    new_op->inq_net()->set_input(new_op, source, 0, source_output);
    before->inq_net()->set_input(before, new_op, 0, 0);
}

void OperationNet::insert_after(PixelMapOperation* new_op, PixelMapOperation* anchor)
{
    if (!new_op || !anchor || !new_op->inq_net())
        return;
    const std::vector<OutputWatcher> readers = anchor->inq_watchers(0);
    for (const OutputWatcher& w : readers) {
        OperationNet* reader_net = w.operation ? w.operation->inq_net() : nullptr;
        if (reader_net)
            reader_net->set_input(w.operation, new_op, w.input, 0);
    }
    new_op->inq_net()->set_input(new_op, anchor, 0, 0);
}

bool OperationNet::set_input(PixelMapOperation* consumer, PixelMapOperation* source, int input, int source_output)
{
    if (!consumer || !consumer->can_connect_input(source, input, source_output))
        return false;
    if (consumer->inq_input_source(input) == source) {
        // Disconnecting an input that has no source is no change, whatever
        // output index the empty input remembers.
        if (!source || consumer->inq_input_source_output(input) == source_output)
            return false;
    }
    NetMacroGuard macro(this, tr("%1 input changed").arg(kind_name(consumer)));
    push_command(new SetInputCommand(open_group, consumer, source, input, source_output));
    QList<PixelMapOperation*> affected;
    affected.append(consumer);
    consumer->collect_downstream_list(affected);
    for (PixelMapOperation* op : affected)
        op->check_components();
    return true;
}

void OperationNet::set_location(PixelMapOperation* op, int x, int y)
{
    if (!op)
        return;
    push_command(new SetPMOLocationCommand(open_group, op, x, y));
}

void OperationNet::set_init_script(PixelMapOperation* op, const QString& script)
{
    if (!op)
        return;
    push_command(new SetInitScriptCommand(open_group, op, script));
}

void OperationNet::set_owning_effect(PixelMapOperation* op, Effect* effect)
{
    if (!op || op->inq_effect() == effect)
        return;
    push_command(new SetOwningEffectCommand(open_group, op, effect));
}

void OperationNet::add_image(Effect* effect, const QString& file_name, bool with_scale)
{
    NetMacroGuard macro(this, tr("Add Image"));
    PixelMapOperation* loader = add_operation(OpTypeIds::load_image, 20, 120, effect);
    if (ImageLoaderLink* link = ImageLoaderLink::of(loader)) {
        if (ParameterString* name = link->inq_file_name_parameter())
            set_parameter(name, file_name);
    }
    if (with_scale) {
        PixelMapOperation* scale = add_operation(OpTypeIds::scale, 130, 120, effect);
        set_input(scale, loader, 0, 0);
        // Without an effect there is nothing to scale against.
        if (effect)
            set_input(scale, effect->inq_input(), 1, 0);
    }
}

// ---- Selection strokes ------------------------------------------------------------------------

void OperationNet::add_brush_stroke(PixelMapOperation* op, const ZIntRect& rect, bool notify, bool live_map,
                                    const QString& text)
{
    if (!op)
        return;
    push_command(new BrushCommand(open_group, op, rect, notify, live_map, text));
}

void OperationNet::change_selection(PixelMapOperation* op, const ZIntRect& rect, bool notify, QUndoCommand* extra)
{
    // Until it is pushed the extra command is ours to free; inside a group
    // it is the group's child and the group frees it.
    std::unique_ptr<QUndoCommand> pending_extra(open_group ? nullptr : extra);
    if (!op)
        return;
    NetStackMacroGuard macro(this, tr("Change selection"));
    push_command(new BrushCommand(open_group, op, rect, notify, false, QString()));
    if (extra) {
        pending_extra.release();
        push_command(extra);
    }
    macro.end();
    // Inside a group the stroke went to the group, and the macro holds
    // nothing; an empty step would only be an undo that does nothing.
    drop_empty_top_step(undo_stack);
}

// ---- Named components -------------------------------------------------------------------------

void OperationNet::add_component(ParameterString* component_name, ParameterComponent* target, bool flag)
{
    add_component(component_name ? component_name->inq_value() : QString(), target, flag);
}

void OperationNet::add_component(const QString& component_name, ParameterComponent* target, bool flag)
{
    auto* command = new AddComponentCommand(open_group, this, component_name, flag, 0);
    if (!open_group) {
        // Not yet pushed: the command is ours until push_command takes it.
        std::unique_ptr<AddComponentCommand> owned(command);
        if (target)
            set_parameter(target, owned->inq_id());
        push_command(owned.release());
        return;
    }
    try {
        if (target)
            set_parameter(target, command->inq_id());
    } catch (...) {
        // The command is a child of the group but never ran.
        NetGroupGuard::note_failed_command(this, command);
        throw;
    }
    push_command(command);
}

void OperationNet::add_component(const QString& component_name, int id, bool flag)
{
    push_command(new AddComponentCommand(open_group, this, component_name, flag, id));
}

void OperationNet::remove_component(const QString& component_name, int id)
{
    if (id == 0 || !component_names.contains(id))
        return;
    push_command(new RemoveComponentCommand(open_group, this, component_name, id));
}

void OperationNet::suggest_component_name(ParameterString* component_name, ParameterComponent* component, bool flag)
{
    if (!component_name)
        return;
    suggest_component_name(component_name->inq_value(), component, flag);
}

void OperationNet::suggest_component_name(const QString& component_name, ParameterComponent* component, bool flag)
{
    // Id 0 stands for no component: naming it would make "nothing" look
    // like a selection in every list of names.
    if (!component || component->inq_value() <= 0)
        return;
    if (component_ids.contains(component_name))
        return;
    insert_component(component_name, component->inq_value(), flag);
}

// ---- Stored state and parameter snapshots -----------------------------------------------------

void OperationNet::push_parameters_loaded(PixelMapOperation* op, int highest_index)
{
    push_command(new ParametersLoadedCommand(open_group, op, highest_index));
}

void OperationNet::push_read_operation_data(PixelMapOperation* op, ZRStream* stream)
{
    push_command(new ReadNonParamDataCommand(open_group, op, stream));
}

void OperationNet::push_read_parameter(Parameter* parameter, ZRStream* stream)
{
    push_command(new ReadParamCommand(open_group, parameter, stream));
}

void OperationNet::begin_parameter_snapshot(const QString& text)
{
    undo_stack.beginMacro(text);
    try {
        for (PixelMapOperation* op : QList<PixelMapOperation*>(operations)) {
            const int n = op->inq_n_parameters();
            for (int i = 0; i < n; ++i)
                if (Parameter* parameter = op->inq_parameter(i))
                    push_command(new GeneralSetParamCommand(open_group, parameter));
        }
    } catch (...) {
        // Nothing has been changed yet; close the macro so that later
        // commands are not swallowed by it, and drop it.
        undo_stack.endMacro();
        roll_back_closed_macro(undo_stack);
        throw;
    }
    parameter_snapshot_open = true;
}

void OperationNet::end_parameter_snapshot()
{
    // Without an open snapshot the stack's innermost macro belongs to
    // someone else, and closing it here would cut that step in two.
    if (!parameter_snapshot_open)
        return;
    parameter_snapshot_open = false;
    undo_stack.endMacro();
    drop_empty_top_step(undo_stack);
}

void OperationNet::copy_parameters_from(const QString& text, PixelMapOperation* source, PixelMapOperation* destination)
{
    begin_parameter_snapshot(text);
    try {
        OperationSet visited;
        copy_parameter_values(source, destination, visited);
    } catch (...) {
        // The snapshot's own commands put back every value the copy had
        // changed before it failed.
        parameter_snapshot_open = false;
        undo_stack.endMacro();
        roll_back_closed_macro(undo_stack);
        throw;
    }
    end_parameter_snapshot();
}
