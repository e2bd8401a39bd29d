// ParameterOwner: what a parameter needs of the operation that owns it. A
// changed parameter tells its operation before anyone else hears of the
// change; a coordinate-space choice walks its operation's parameters to set
// the mode of its points; a length in percent asks for the picture that
// feeds an input. PixelMapOperation implements this; tests use small fakes.
#pragma once

class Parameter;
class PixelMapOperation;
class ZVirtualGeneralPixelMap;

class ParameterOwner {
public:
    virtual ~ParameterOwner() = default;

    // The operation behind this owner (null for an owner that is not one).
    virtual PixelMapOperation* inq_owning_operation() = 0;

    // The operation's reaction to a changed value: pass-through or rebuild
    // of its output, the kind's own reaction, its parameter_changed signal.
    virtual void parameter_modified(Parameter* parameter) = 0;
    // On-canvas handles follow the value; runs right after
    // parameter_modified.
    virtual void update_handles(Parameter* parameter) = 0;

    // The parameter capacity and the parameter at an index (null for a gap).
    virtual int inq_max_n_parameters() = 0;
    virtual Parameter* inq_parameter(int index) = 0;

    // The map feeding an input; null when the input is not connected or its
    // source has no map yet.
    virtual ZVirtualGeneralPixelMap* inq_input(int input) = 0;

protected:
    ParameterOwner() = default;
    ParameterOwner(const ParameterOwner&) = default;
    ParameterOwner& operator=(const ParameterOwner&) = default;
};
