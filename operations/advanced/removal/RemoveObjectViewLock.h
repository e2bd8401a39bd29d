// Locks an area view of a picture for one scope; a view pointed at nothing
// is not locked, and map stays null then.
#pragma once

#include "pixelmaps/containers/PixelMapContainerWrapper.h"

class ZGeneralPixelMap;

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
