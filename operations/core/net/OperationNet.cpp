// OperationNet: construction, the undo limit from the settings, the primitive
// changes that undo commands and the net-file reader make without commands,
// the queries and the raise rule of the change signals.
#include "operations/core/net/OperationNet.h"

#include "operations/core/net/Effect.h"
#include "operations/core/commands/GroupCommand.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/operation/SelectionMakerLink.h"

#include <QSettings>
#include <QVariant>

#include <algorithm>

namespace {

const char* const maximum_undos_key = "maximum_undos";
constexpr int default_maximum_undos = 100;

// The stored limit, 100 when the key is absent; text that is not a number
// reads as 0 (no limit), like a plain conversion does.
int read_undo_limit(QSettings& settings)
{
    if (!settings.contains(QLatin1String(maximum_undos_key)))
        return default_maximum_undos;
    bool ok = false;
    const int limit = settings.value(QLatin1String(maximum_undos_key)).toInt(&ok);
    if (!ok || limit < 0)
        return 0;
    return limit;
}

} // namespace

OperationNet::OperationNet(const char* net_name, int first_component_id)
    : name(net_name ? net_name : ""), next_component_id(first_component_id)
{
    {
        QSettings settings;
        undo_stack.setUndoLimit(read_undo_limit(settings));
        settings.setValue(QLatin1String(maximum_undos_key), undo_stack.undoLimit());
    }
    connect(this, &OperationNet::net_topology_changed, this, &OperationNet::check_contents);
    connect(&undo_stack, &QUndoStack::canUndoChanged, this, &OperationNet::check_contents);
}

OperationNet::~OperationNet()
{
    // Nothing listening should hear about contents that are going away: the
    // change opened here is never ended, so every signal stays pending.
    disconnect(&undo_stack, nullptr, this, nullptr);
    begin_change();
    clear();
    delete open_group;
    open_group = nullptr;
}

void OperationNet::clear()
{
    const QList<Effect*> old_effects = effects;
    effects.clear();
    for (Effect* effect : old_effects)
        delete effect;

    // Each operation's destructor detaches it from the net (and from its
    // neighbours), so the list is walked as a copy.
    const QList<PixelMapOperation*> old_operations = operations;
    clearing = true;
    for (PixelMapOperation* op : old_operations)
        delete op;
    clearing = false;
    operations.clear();

    placement_grid.clear();
    placement_stamps.clear();
    undo_stack.clear();
}

void OperationNet::clear_undo_stack()
{
    undo_stack.clear();
}

// ---- Operation list ----------------------------------------------------------------------

void OperationNet::attach_operation(PixelMapOperation* op, bool reset_placement, int index)
{
    if (!op)
        return;
    begin_change();
    if (index < 0 || index >= operations.size())
        operations.append(op);
    else
        operations.insert(index, op);
    const ZIntPoint cell = reset_placement ? ZIntPoint(0, 0) : op->inq_placement();
    place_operation(op, cell.y, cell.x, true);
    topology_pending = true;
    end_change();
}

void OperationNet::detach_operation(PixelMapOperation* op)
{
    if (!op)
        return;
    begin_change();
    const ZIntPoint cell = op->inq_placement();
    // A placement that does not name op's cell (set from outside the grid)
    // must not leave op in the grid: the operation is usually about to be
    // deleted, and a later placement would push the dangling occupant.
    if (placement_grid.at(cell.y, cell.x) == op)
        placement_grid.set(cell.y, cell.x, nullptr);
    else
        placement_grid.remove(op);
    op->set_placement(ZIntPoint(-1, -1));
    placement_stamps.remove(op);
    operations.removeAll(op);
    topology_pending = true;
    end_change();
}

void OperationNet::move_operation(PixelMapOperation* op, int index)
{
    // A null entry would stand for an operation everywhere the list is walked.
    if (!op)
        return;
    operations.removeAll(op);
    if (index < 0 || index > operations.size())
        index = operations.size();
    operations.insert(index, op);
}

// ---- Effect primitives ---------------------------------------------------------------------

void OperationNet::append_effect(Effect* effect)
{
    effects.append(effect);
    raise_effect_list_changed();
}

void OperationNet::insert_effect(Effect* effect, int index)
{
    if (index < 0 || index > effects.size())
        index = effects.size();
    effects.insert(index, effect);
    raise_effect_list_changed();
}

Effect* OperationNet::take_effect(int index)
{
    if (index < 0 || index >= effects.size())
        return nullptr;
    Effect* effect = effects.takeAt(index);
    raise_effect_list_changed();
    return effect;
}

void OperationNet::assign_effect_operation(bool input_side, int index, PixelMapOperation* op)
{
    Effect* effect = inq_effect(index);
    if (!effect)
        return;
    effect->set_operation(input_side, op);
    raise_topology_changed();
}

void OperationNet::assign_effect_sentinel(bool input_side, int index, int x, int y)
{
    Effect* effect = inq_effect(index);
    if (!effect)
        return;
    if (input_side)
        effect->set_input_sentinel(x, y);
    else
        effect->set_output_sentinel(x, y);
    raise_location_changed();
}

void OperationNet::assign_effect_type(int index, int type)
{
    if (Effect* effect = inq_effect(index))
        effect->set_type(type);
}

void OperationNet::assign_location(PixelMapOperation* op, int x, int y)
{
    if (!op)
        return;
    op->set_location(ZIntPoint(x, y));
    raise_location_changed();
}

void OperationNet::assign_owning_effect(PixelMapOperation* op, Effect* effect)
{
    if (!op)
        return;
    op->set_effect(effect);
    raise_topology_changed();
}

// ---- Raise rule ------------------------------------------------------------------------------

void OperationNet::raise_effect_list_changed()
{
    if (change_depth == 0)
        emit effect_list_changed();
    else
        effect_list_pending = true;
}

void OperationNet::raise_location_changed()
{
    if (change_depth == 0)
        emit location_changed();
    else
        location_pending = true;
}

void OperationNet::raise_topology_changed()
{
    if (change_depth == 0)
        emit net_topology_changed();
    else
        topology_pending = true;
}

void OperationNet::raise_parameters_changed()
{
    if (change_depth == 0)
        emit parameters_changed();
    else
        parameters_pending = true;
}

void OperationNet::raise_component_names_changed()
{
    if (change_depth == 0)
        emit component_names_changed();
    else
        component_names_pending = true;
}

void OperationNet::raise_placement_changed()
{
    if (change_depth == 0)
        emit net_placement_changed();
    else
        placement_pending = true;
}

// ---- Queries -----------------------------------------------------------------------------------

int OperationNet::inq_operation_index(const PixelMapOperation* op) const
{
    return operations.indexOf(const_cast<PixelMapOperation*>(op));
}

PixelMapOperation* OperationNet::inq_operation(int index) const
{
    return index >= 0 && index < operations.size() ? operations[index] : nullptr;
}

PixelMapOperation* OperationNet::inq_last_operation() const
{
    return operations.isEmpty() ? nullptr : operations.last();
}

PixelMapOperation* OperationNet::inq_first_operation() const
{
    return operations.isEmpty() ? nullptr : operations.first();
}

PixelMapOperation* OperationNet::inq_final_operation() const
{
    PixelMapOperation* current = nullptr;
    if (effects.isEmpty())
        current = inq_last_operation();
    else if (Effect* last = effects.last())
        current = last->inq_output();
    // A chain of selection makers appended behind the last effect belongs
    // to what the net shows.
    while (current && current->inq_max_n_outputs() > 0) {
        const std::vector<OutputWatcher>& readers = current->inq_watchers(0);
        if (readers.empty() || !SelectionMakerLink::of(readers.front().operation))
            break;
        current = readers.front().operation;
    }
    return current;
}

Effect* OperationNet::inq_effect(int index) const
{
    return index >= 0 && index < effects.size() ? effects[index] : nullptr;
}

int OperationNet::inq_effect_index(const Effect* effect) const
{
    return effects.indexOf(const_cast<Effect*>(effect));
}

const QUndoCommand* OperationNet::inq_current_command() const
{
    const int index = undo_stack.index();
    if (index > 0)
        return undo_stack.command(index - 1);
    return &base_command;
}

void OperationNet::check_contents()
{
    bool can_save = false;
    if (!effects.isEmpty()) {
        Effect* last = effects.last();
        PixelMapOperation* output = last ? last->inq_output() : nullptr;
        if (output && output->inq_max_n_outputs() > 0 && output->inq_output(0))
            can_save = true;
    }
    emit contents_changed(can_save);
}
