#include "operations/core/parameters/ParameterPointCoordSpace.h"

#include "operations/core/parameters/ParameterOwner.h"
#include "operations/core/parameters/ParameterPoint.h"

ParameterPointCoordSpace::ParameterPointCoordSpace(int n_readers, const MetaParameterPointCoordSpace* meta,
                                                   ParameterOwner* operation)
    : ParameterEnum(n_readers, meta, operation)
{
}

ParameterPointCoordSpace::~ParameterPointCoordSpace() = default;

void ParameterPointCoordSpace::value_changed()
{
    apply_mode();
}

void ParameterPointCoordSpace::read(ZRStream& stream)
{
    ParameterEnum::read(stream);
    apply_mode();
}

void ParameterPointCoordSpace::apply_mode()
{
    ParameterOwner* owner = inq_owner();
    if (!owner)
        return;
    // The capacity is asked again on every step: kinds with repeated
    // parameter groups may change it while their points are told.
    for (int i = 0; i < owner->inq_max_n_parameters(); ++i) {
        if (auto* point = dynamic_cast<ParameterPoint*>(owner->inq_parameter(i)))
            point->set_mode(read_value(0));
    }
}
