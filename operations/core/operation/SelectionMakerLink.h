// SelectionMakerLink: what the net and its brush commands need of the
// operation that makes a selection from the user's strokes. That kind lives
// in the selection layer above; it implements this interface, and the net
// recognises it by a dynamic type test on it.
//
// The selection's id is the operation's inq_selection_component (0).
#pragma once

#include "foundation/math/ZIntRect.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

class ParameterString;
class PixelMapContainer;
class PixelMapOperation;
class ZGeneralPixelMap;

class SelectionMakerLink {
public:
    virtual ~SelectionMakerLink() = default;

    // The selection maker behind op, or null when op is another kind.
    static SelectionMakerLink* of(PixelMapOperation* op);
    static const SelectionMakerLink* of(const PixelMapOperation* op);

    // The parameter that holds the selection's display name.
    virtual ParameterString* inq_selection_name_parameter() = 0;
    // The selection component output 0 holds under the operation's id,
    // shared rather than copied.
    virtual ZVirtualGeneralPixelMapComponentPtr inq_shared_selection() = 0;
    // Keeps component as the selection, releasing the one held; used on a
    // fresh copy before its first computation.
    virtual void set_shared_selection(ZVirtualGeneralPixelMapComponentPtr component) = 0;
    // The container the strokes are written into (locked around every use).
    virtual PixelMapContainer* inq_selection_container() = 0;
    // The map the stroke under way is drawn into; read without locking.
    virtual ZGeneralPixelMap* inq_live_stroke_map() = 0;
    // A rectangle of the selection changed; the operation refreshes its
    // display and invalidates its output.
    virtual void selection_changed(const ZIntRect& rect, bool notify) = 0;

protected:
    SelectionMakerLink() = default;
    SelectionMakerLink(const SelectionMakerLink&) = default;
    SelectionMakerLink& operator=(const SelectionMakerLink&) = default;
};
