// The net's table of named selection components: the display name and the
// flag of each selection id that operations store their selections under,
// the counter that hands out new ids, and the searches for the operation
// that makes a selection.

#include "operations/core/net/OperationNet.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/operation/SelectionMakerLink.h"

#include <QRegularExpression>
#include <QtDebug>

void OperationNet::insert_component(const QString& component_name, int id, bool flag)
{
    component_ids[component_name] = id;
    component_names[id] = component_name;
    component_flags[id] = flag;
    if (id + 1 > next_component_id)
        next_component_id = id + 1;
    qDebug() << "COMPONENT ID:" << id << " name:" << component_name;
    raise_component_names_changed();
}

void OperationNet::erase_component(const QString& component_name, int id)
{
    // The name goes only while it still names this id: two operations may
    // once have been given one name, and the other keeps it.
    const auto entry = component_ids.constFind(component_name);
    if (entry != component_ids.constEnd() && entry.value() == id)
        component_ids.remove(component_name);
    component_names.remove(id);
    component_flags.remove(id);
    raise_component_names_changed();
}

void OperationNet::erase_component(const QString& component_name, int id, int next_id)
{
    erase_component(component_name, id);
    next_component_id = next_id;
}

QString OperationNet::inq_unique_component_name(const QString& component_name) const
{
    if (!component_ids.contains(component_name))
        return component_name;
    // "Sky 2" taken: number on from the stem, "Sky 3", not "Sky 2 2".
    static const QRegularExpression trailing_number(QStringLiteral(" [0-9]{1,2}$"));
    QString stem = component_name;
    stem.remove(trailing_number);
    // The table is finite, so the search ends.
    for (int d = 2;; ++d) {
        const QString candidate = stem + QLatin1Char(' ') + QString::number(d);
        if (!component_ids.contains(candidate))
            return candidate;
    }
}

void OperationNet::set_component_name(int id, QString& component_name)
{
    // operator[] enters an id without a name with an empty one.
    const QString current = component_names[id];
    if (component_name == current)
        return;

    component_name = inq_unique_component_name(component_name);

    const QString old = component_names[id];
    component_names[id] = component_name;
    // Only the entry that still points at this id goes: a name the table
    // gave to another id (insert_component does not check) stays that id's.
    const auto entry = component_ids.constFind(old);
    if (entry != component_ids.constEnd() && entry.value() == id)
        component_ids.remove(old);
    component_ids[component_name] = id;
    raise_component_names_changed();
}

int OperationNet::inq_component_id(const QString& component_name) const
{
    return component_ids.value(component_name, 0);
}

QString OperationNet::inq_component_name(int id) const
{
    return component_names.value(id);
}

bool OperationNet::inq_component_flag(int id) const
{
    return component_flags.value(id, false);
}

PixelMapOperation* OperationNet::inq_selection_maker(int id) const
{
    for (PixelMapOperation* op : operations)
        if (SelectionMakerLink::of(op) && op->inq_selection_component(0) == id)
            return op;
    return nullptr;
}

PixelMapOperation* OperationNet::find_named_selection_maker(PixelMapOperation* op,
                                                            const QString& component_name) const
{
    if (!op)
        return nullptr;
    if (SelectionMakerLink* maker = SelectionMakerLink::of(op)) {
        const ParameterString* name_parameter = maker->inq_selection_name_parameter();
        if (name_parameter && name_parameter->inq_value() == component_name)
            return op;
    }
    for (int i = 0; i < op->inq_max_n_inputs(); ++i)
        if (PixelMapOperation* source = op->inq_input_source(i))
            if (PixelMapOperation* found = find_named_selection_maker(source, component_name))
                return found;
    return nullptr;
}
