// SecondaryOperationNet: the component fallbacks to the parent, applying
// the net's work to the parent, and re-pointing the net at another source.
#include "operations/core/net/SecondaryOperationNet.h"

#include "operations/core/net/Effect.h"
#include "operations/core/net/OperationNetGuards.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/operation/PixelMapOperation.h"

#include <QList>
#include <QPair>
#include <QSet>

namespace {

// Components made here must not take ids the parent is about to hand out.
constexpr int component_id_offset = 1000;

} // namespace

SecondaryOperationNet::SecondaryOperationNet(const char* name, OperationNet* parent)
    : OperationNet(name, 1), parent_net(parent)
{
    if (parent)
        set_next_component_id(parent->inq_next_component_id() + component_id_offset);
}

SecondaryOperationNet::~SecondaryOperationNet() = default;

// ---- Fallbacks to the parent ------------------------------------------------------------------

PixelMapOperation* SecondaryOperationNet::inq_first_operation() const
{
    return parent_net ? parent_net->inq_final_operation() : nullptr;
}

int SecondaryOperationNet::inq_component_id(const QString& component_name) const
{
    const int own = OperationNet::inq_component_id(component_name);
    if (own != 0 || !parent_net)
        return own;
    return parent_net->inq_component_id(component_name);
}

QString SecondaryOperationNet::inq_component_name(int id) const
{
    QString own = OperationNet::inq_component_name(id);
    if (!own.isEmpty() || !parent_net)
        return own;
    return parent_net->inq_component_name(id);
}

bool SecondaryOperationNet::inq_component_flag(int id) const
{
    // An own entry answers even when its flag is false.
    const QMap<int, bool>& own = inq_component_flags();
    const auto it = own.constFind(id);
    if (it != own.constEnd())
        return it.value();
    return parent_net ? parent_net->inq_component_flag(id) : false;
}

// ---- Applying the net to its parent -----------------------------------------------------------

void SecondaryOperationNet::apply_effect()
{
    OperationNet* parent = parent_net.data();
    if (!parent)
        return;

    // The parent's part is one undo step there. Should a command throw, the
    // guard closes the macro (rolling the parent back) instead of leaving it
    // open to swallow every later command of the parent.
    NetMacroGuard parent_macro(parent, OperationNet::tr("Apply effect"));

    // The parent must know every selection the moved operations use, under
    // the same ids.
    const QMap<int, QString> names = inq_component_names();
    const QMap<int, bool>& flags = inq_component_flags();
    for (auto it = names.constBegin(); it != names.constEnd(); ++it)
        parent->add_component(it.value(), it.key(), flags.value(it.key(), false));

    // Move in dependency order: an operation goes once none of its inputs
    // is fed from this net any more. Each move leaves a copy at the same
    // index, so indices name the same place throughout.
    QMap<PixelMapOperation*, PixelMapOperation*> moved_from; // copy -> moved original
    QMap<PixelMapOperation*, PixelMapOperation*> copy_of;    // moved original -> copy
    QSet<int> picked;
    const int n = inq_n_operations();
    for (int round = 0; round < n; ++round) {
        int index = -1;
        for (int i = 0; i < inq_n_operations(); ++i) {
            if (picked.contains(i))
                continue;
            PixelMapOperation* candidate = inq_operation(i);
            bool fed_from_here = false;
            for (int k = 0; k < candidate->inq_max_n_inputs() && !fed_from_here; ++k) {
                PixelMapOperation* source = candidate->inq_input_source(k);
                fed_from_here = source && source->inq_net() == this;
            }
            if (!fed_from_here) {
                index = i;
                break;
            }
        }
        // Connections never form cycles, so this only guards the loop.
        if (index < 0)
            break;
        picked.insert(index);
        PixelMapOperation* original = inq_operation(index);

        // Effects must not keep pointing at an operation that is about to
        // belong to another net; they are pointed at its copy afterwards.
        // Both lists are taken before anything is let go: letting go of an
        // output also lets go of the effects that start there, which would
        // then no longer be found starting at the operation.
        QList<Effect*> input_of;
        QList<Effect*> output_of;
        const QList<Effect*> effect_list = inq_effects();
        for (Effect* effect : effect_list) {
            if (effect->inq_input() == original)
                input_of.append(effect);
            if (effect->inq_output() == original)
                output_of.append(effect);
        }
        for (Effect* effect : effect_list) {
            if (input_of.contains(effect))
                set_effect_op(true, effect, nullptr);
            if (output_of.contains(effect))
                set_effect_op(false, effect, nullptr);
        }

        PixelMapOperation* copy = parent->copy_operation_from_net(original);
        PixelMapOperation* replacement = copy ? copy : original;
        if (copy) {
            moved_from.insert(copy, original);
            copy_of.insert(original, copy);
        }

        for (Effect* effect : input_of)
            set_effect_op(true, effect, replacement);
        for (Effect* effect : output_of)
            set_effect_op(false, effect, replacement);
    }

    // Wire the copies as the moved operations are wired: to each other's
    // copies where the source moved too, else to the parent's operation.
    const QList<PixelMapOperation*> ops = inq_operations();
    for (PixelMapOperation* copy : ops) {
        PixelMapOperation* original = moved_from.value(copy, nullptr);
        if (!original)
            continue;
        for (int i = 0; i < copy->inq_max_n_inputs(); ++i) {
            PixelMapOperation* source = original->inq_input_source(i);
            if (!source)
                continue;
            PixelMapOperation* target = copy_of.value(source, source);
            // A refused connection leaves that input open; the rest goes on.
            set_input(copy, target, i, original->inq_input_source_output(i));
        }
    }

    parent_macro.end();
}

// ---- Another source ---------------------------------------------------------------------------

void SecondaryOperationNet::set_source_operation(PixelMapOperation* source, const QMap<int, int>& id_map)
{
    // The ids are read before rewiring: rewiring makes operations re-check
    // their area components, which may reset them.
    QList<QPair<ParameterComponent*, int>> mapped;
    const QList<PixelMapOperation*> ops = inq_operations();
    for (PixelMapOperation* op : ops) {
        for (int j = 0; j < op->inq_n_parameters(); ++j) {
            auto* component = dynamic_cast<ParameterComponent*>(op->inq_parameter(j));
            if (!component)
                continue;
            const auto it = id_map.constFind(component->inq_value());
            if (it != id_map.constEnd())
                mapped.append(qMakePair(component, it.value()));
        }
    }

    for (PixelMapOperation* op : ops) {
        for (int i = 0; i < op->inq_max_n_inputs(); ++i) {
            PixelMapOperation* feeding = op->inq_input_source(i);
            if (feeding && feeding->inq_net() != this)
                set_input(op, source, i, 0);
        }
    }

    for (const auto& entry : mapped)
        set_parameter(entry.first, entry.second);

    parent_net = source ? source->inq_net() : nullptr;
}
