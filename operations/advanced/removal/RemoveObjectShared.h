// What the removal records and the operation share: truncating positions to
// pixels, and locking an area view for one scope.
#pragma once

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"

#include <QRectF>

#include <algorithm>
#include <cmath>

class ZGeneralPixelMap;

// Truncated toward zero; positions far beyond any picture (and NaN) are
// held where no integer arithmetic on them can overflow.
inline int removal_truncate(double v)
{
    constexpr double limit = 1 << 30;
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::clamp(v, -limit, limit));
}

// A rectangle as the render requests take it: x, y, width and height each
// truncated toward zero.
inline ZIntRect removal_truncated_rect(const QRectF& r)
{
    return ZIntRect(ZIntPoint(removal_truncate(r.x()), removal_truncate(r.y())), removal_truncate(r.width()),
                    removal_truncate(r.height()));
}

// Every pixel a rectangle touches: its left and top edges rounded down,
// its right and bottom edges rounded up (a pixel partly covered counts).
inline ZIntRect removal_covering_rect(const QRectF& r)
{
    if (r.isEmpty())
        return ZIntRect();
    const int x0 = removal_truncate(std::floor(r.left()));
    const int y0 = removal_truncate(std::floor(r.top()));
    const int x1 = removal_truncate(std::ceil(r.right()));
    const int y1 = removal_truncate(std::ceil(r.bottom()));
    return ZIntRect(x0, y0, x1, y1);
}

// Locks an area view of a picture for one scope; a view pointed at nothing
// is not locked, and map stays null then.

class RemoveObjectViewLock {
public:
    explicit RemoveObjectViewLock(PixelMapContainerWrapper* view)
        : view(view && view->inq_container() ? view : nullptr)
    {
        if (this->view) {
            map = this->view->lock();
            if (!map)
                this->view = nullptr;
        }
    }
    ~RemoveObjectViewLock()
    {
        if (view)
            view->unlock();
    }
    RemoveObjectViewLock(const RemoveObjectViewLock&) = delete;
    RemoveObjectViewLock& operator=(const RemoveObjectViewLock&) = delete;

    ZGeneralPixelMap* map = nullptr;

private:
    PixelMapContainerWrapper* view;
};
