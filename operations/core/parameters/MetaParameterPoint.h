// MetaParameterPoint: the metadata of a point on the picture; its default
// point is given normalised (fractions of the reference picture).
#pragma once

#include "operations/core/parameters/MetaParameter.h"

class MetaParameterPoint : public MetaParameter {
public:
    MetaParameterPoint() = default;
    MetaParameterPoint(const QString& name, const QString& help, bool flag, double x, double y);
    ~MetaParameterPoint() override;

    // Given by some kinds at construction; the core does not read it.
    bool flag = false;
    double default_x = 0.0;
    double default_y = 0.0;
};
