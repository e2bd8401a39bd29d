/*
 * Lays out a flat parameter list over a fixed head of three and a variable tail of three per
 * sample, with group and parameter counts derived from the clamped sample count.
 */
#include "operations/colour/MaskedSampleGroupsPMO.h"

#include <algorithm>

MaskedSampleGroupsPMO::MaskedSampleGroupsPMO(MetaMaskedOneToOnePMO* meta, int max_samples,
                                             ParameterTyped<int>* count, Parameter* setting)
    : MaskedOneToOnePMO(meta), max_samples(max_samples), count(count), setting(setting)
{
}

int MaskedSampleGroupsPMO::inq_active_samples() const
{
    return std::clamp(count->inq_value(), 0, max_samples);
}

int MaskedSampleGroupsPMO::inq_n_parameters() const
{
    return 3 + 3 * inq_active_samples();
}

int MaskedSampleGroupsPMO::inq_n_parameter_groups() const
{
    return inq_active_samples() + 1;
}

bool MaskedSampleGroupsPMO::is_parameter_group_active(int group) const
{
    return group < inq_active_samples();
}

Parameter* MaskedSampleGroupsPMO::inq_parameter(int index)
{
    if (index == 0)
        return &area;
    if (index == 1)
        return count;
    if (index == 2)
        return setting;
    // The limit is the maximum, not the active count, so parameters of samples not in use stay
    // reachable. Index 7 gives sample 1, parameter 1.
    if (index < 3 || index >= 3 + 3 * max_samples)
        return nullptr;
    return inq_sample_parameter((index - 3) / 3, (index - 3) % 3);
}

void MaskedSampleGroupsPMO::handle_parameter_change(Parameter* parameter)
{
    // Announced before the base class handles the change as it does for other parameters.
    if (parameter == count)
        emit n_parameters_changed();
    MaskedOneToOnePMO::handle_parameter_change(parameter);
}
