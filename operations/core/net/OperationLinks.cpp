// The dynamic type tests behind the interfaces that later kinds implement.
#include "operations/core/operation/AreaLimitedOperation.h"
#include "operations/core/operation/ImageLoaderLink.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/operation/SelectionMakerLink.h"

// The cast looks at the object's run-time class, so a null op, or one whose class lacks this
// interface, gives null.
SelectionMakerLink* SelectionMakerLink::of(PixelMapOperation* op)
{
    return dynamic_cast<SelectionMakerLink*>(op);
}

const SelectionMakerLink* SelectionMakerLink::of(const PixelMapOperation* op)
{
    return dynamic_cast<const SelectionMakerLink*>(op);
}

ImageLoaderLink* ImageLoaderLink::of(PixelMapOperation* op)
{
    return dynamic_cast<ImageLoaderLink*>(op);
}

// A null op counts as not area limited, since casting a null pointer gives null.
bool AreaLimitedOperation::is_area_limited(const PixelMapOperation* op)
{
    return dynamic_cast<const AreaLimitedOperation*>(op) != nullptr;
}
