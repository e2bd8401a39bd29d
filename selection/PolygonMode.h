// The mode of a finished polygon of the polygon tool, and its place among
// the lasso part kinds with which requests and undo steps carry polygons:
// an adding polygon is painted as an inside part (255), a subtracting one as
// an outside part (0).
#pragma once

#include "selection/LassoPartKind.h"

#include <QList>

enum PolygonMode : int {
    polygon_add = 0,      // its area becomes selected; drawn white
    polygon_subtract = 1  // its area becomes unselected; drawn black
};

using PolygonModes = QList<PolygonMode>;

inline LassoPartKind polygon_kind(PolygonMode mode)
{
    return mode == polygon_subtract ? lasso_outside : lasso_inside;
}

inline PolygonMode polygon_mode(LassoPartKind kind)
{
    return kind == lasso_outside ? polygon_subtract : polygon_add;
}

inline LassoKinds polygon_kinds(const PolygonModes& modes)
{
    LassoKinds kinds;
    kinds.reserve(modes.size());
    for (PolygonMode mode : modes)
        kinds.append(polygon_kind(mode));
    return kinds;
}

inline PolygonModes polygon_modes_of(const LassoKinds& kinds)
{
    PolygonModes modes;
    modes.reserve(kinds.size());
    for (LassoPartKind kind : kinds)
        modes.append(polygon_mode(kind));
    return modes;
}
