// The kind of one lasso part: what the lasso method paints it as.
#pragma once

#include <QList>
#include <QPolygonF>

enum LassoPartKind : int {
    lasso_inside = 0,   // painted 255
    lasso_band = 1,     // painted 127, decided from the photo's colours
    lasso_outside = 2   // painted 0
};

using LassoParts = QList<QPolygonF>;
using LassoKinds = QList<LassoPartKind>;
