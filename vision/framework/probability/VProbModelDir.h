#pragma once
// VProbModelDir: the concentration parameters of a Dirichlet distribution
// over the categories of a categorical model (its prior). Accesses are
// checked against the number of categories, not against the array's size.

#include "vision/core/array/VArray.h"

namespace TavikVisionLib {

class VProbModelDir {
public:
    // One parameter 0 and no categories.
    VProbModelDir();
    VProbModelDir(const VProbModelDir&) = default;
    VProbModelDir& operator=(const VProbModelDir&) = default;

    // no_categories parameters all equal to value.
    bool initialise(unsigned no_categories, double value);
    // A copy of the array; one category per row.
    bool initialise(const VArray& parameters);
    bool set_all(int no_categories, double value) { return initialise(unsigned(no_categories), value); }

    // Reported and -1 (false) for an index not below the number of categories.
    double inq(unsigned index) const;
    bool set(unsigned index, double value);
    double inq_sum() const;
    int inq_no_categories() const { return no_categories; }
    const VArray& inq_parameters() const { return parameters; }

private:
    VArray parameters;
    int no_categories = 0;
};

}  // namespace TavikVisionLib
