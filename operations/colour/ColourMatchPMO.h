// ColourMatchPMO: what the colour matches (RGB, HSV and Multi Color Match)
// share about their inputs. Input 0 is the picture to recolour, input 1 the
// colour source. The source is read whole (its statistics or samples), may
// be missing (what was stored from it stands in) and its selections are its
// own. The kernel's second input is the picture's own area, the selection
// the target area names, and only while one is named; never the source.
#pragma once

#include "operations/core/operation/PixelMapOperation.h"

class ParameterComponent;

class ColourMatchPMO : public PixelMapOperation {
    Q_OBJECT

public:
    explicit ColourMatchPMO(MetaPixelMapOperation* meta);
    ~ColourMatchPMO() override;

    bool is_input_local(int input) const override;
    int inq_n_inputs() const override;
    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    bool is_auxiliary_input(int input) const override;
    // A target area the picture no longer carries goes back to 0.
    void check_components() override;
    // A new source area calls for the source to be measured again, a new
    // target area for the picture; every change spoils the output over the
    // target area (all of it when the area itself changed or is 0).
    void handle_parameter_change(Parameter* parameter) override;

protected:
    // The selection of the picture that is sampled and recoloured (0: all).
    virtual ParameterComponent& inq_target_area() = 0;
    virtual const ParameterComponent& inq_target_area() const = 0;
    // The selection of the source whose colours are taken (0: all).
    virtual ParameterComponent& inq_source_area() = 0;
    // What was measured of the source is no longer its colours: it is
    // measured again at the next computation.
    virtual void forget_source_measurement() = 0;
    // What was measured of the picture is out of date: it stays in use until
    // the picture can be measured again.
    virtual void mark_target_measurement_stale() = 0;
};
