#pragma once
// The parameter layout that Black And White and Color Transform share: the
// Area, a count of samples, one setting for the whole picture, then three
// parameters per sample (its colour, its fuzziness and what it does). Each
// active sample is a group of its own, and the last group holds the rest;
// changing the count changes the number of parameters.
#include "operations/colour/MaskedOneToOnePMO.h"
#include "operations/core/parameters/ParameterTyped.h"

class MaskedSampleGroupsPMO : public MaskedOneToOnePMO {
public:
    int inq_n_parameters() const override;
    int inq_max_n_parameters() override { return 3 + 3 * max_samples; }
    int inq_n_parameter_groups() const override;
    bool is_parameter_group_active(int group) const override;
    Parameter* inq_parameter(int index) override;
    void handle_parameter_change(Parameter* parameter) override;

    // The samples in use: the count held to 0..max, whatever a record gave.
    int inq_active_samples() const;

protected:
    // count and setting are the derived kind's own parameters.
    MaskedSampleGroupsPMO(MetaMaskedOneToOnePMO* meta, int max_samples, ParameterTyped<int>* count,
                          Parameter* setting);
    // Parameter k (0..2) of sample s (0..max - 1).
    virtual Parameter* inq_sample_parameter(int s, int k) = 0;

private:
    int max_samples;
    ParameterTyped<int>* count;
    Parameter* setting;
};
