/*
 * Describes one kind of operation with fixed answers and two parameter objects, and makes
 * instances through a function pointer shared by the whole program. The pointers from
 * inq_parameter lead into this object and are valid only as long as it lives. set_factory has to
 * run before create_operation can give an operation.
 */
#include "operations/canvas/MetaMakeSelectionOp.h"

#include "operations/core/operation/OpCategory.h"
#include "operations/core/operation/OpTypeId.h"

#include <atomic>

MetaMakeSelectionOp::MetaMakeSelectionOp()
    : name_meta(QStringLiteral("Name"), QStringLiteral("The name of the selection"), QString()),
      id_meta(QStringLiteral("id"), QStringLiteral("The id of the selection"), -1)
{
    id_meta.set_copied_between_nets(false);
    id_meta.set_shown_in_controls(false);
}

MetaMakeSelectionOp::~MetaMakeSelectionOp() = default;

const MetaParameter* MetaMakeSelectionOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &name_meta;
    case 1:
        return &id_meta;
    default:
        return nullptr;
    }
}

int32_t MetaMakeSelectionOp::inq_accepted_input_types(int input) const
{
    // Colour images on the picture input.
    return input == 0 ? 4 : 1;
}

OpTypeId MetaMakeSelectionOp::inq_type_id() const
{
    return OpTypeIds::make_selection;
}

QString MetaMakeSelectionOp::inq_name() const
{
    return QObject::tr("Make selection");
}

QStringList MetaMakeSelectionOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::hidden)};
}

namespace {

// Atomic, so one thread can set the factory while another reads it without a lock.
std::atomic<MetaMakeSelectionOp::Factory> make_selection_factory{nullptr};

}  // namespace

void MetaMakeSelectionOp::set_factory(Factory factory)
{
    make_selection_factory.store(factory);
}

PixelMapOperation* MetaMakeSelectionOp::create_operation()
{
    // The operation comes with the selection layer, which sets the factory.
    Factory factory = make_selection_factory.load();
    // Tests and calls the one loaded value, so a change of factory in between cannot matter.
    return factory ? factory(this) : nullptr;
}
