// ParameterPointCoordSpace: the choice of how the point parameters of its
// operation follow a picture of another size. Whenever its value changes or
// is read from a stream, it sets that mode on every ParameterPoint of the
// operation; the points keep their coordinates until they are next
// re-expressed against a picture.
#pragma once

#include "operations/core/parameters/MetaParameterPointCoordSpace.h"
#include "operations/core/parameters/ParameterEnum.h"

class ParameterPointCoordSpace : public ParameterEnum {
public:
    ParameterPointCoordSpace(int n_readers, const MetaParameterPointCoordSpace* meta, ParameterOwner* operation);
    ~ParameterPointCoordSpace() override;

    void value_changed() override;
    void read(ZRStream& stream) override;

    // Gives every point parameter of the operation this parameter's mode
    // (taken for reader 0).
    void apply_mode();
};
