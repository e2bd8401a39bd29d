#pragma once
// ZGeneralPixelOp: one operation applied to every pixel of a whole map.
//
// A member class overrides apply (work in place) or applied_copy (work into a
// new map); the base version of each is built on the other, so a class that
// overrides neither recurses without end.

#include <memory>

class ZGeneralPixelMap;

class ZGeneralPixelOp {
public:
    ZGeneralPixelOp() = default;
    ZGeneralPixelOp(const ZGeneralPixelOp&) = delete;
    ZGeneralPixelOp& operator=(const ZGeneralPixelOp&) = delete;
    virtual ~ZGeneralPixelOp();

    // Whether the operation handles maps of this map's pixel type.
    virtual bool accepts(const ZGeneralPixelMap& map) const = 0;
    // Changes the map in place: the base version computes applied_copy and
    // copies the result into the map.
    virtual void apply(ZGeneralPixelMap& map);
    // A new map holding the result: the base version copies the map and
    // applies the operation to the copy.
    virtual std::unique_ptr<ZGeneralPixelMap> applied_copy(const ZGeneralPixelMap& map);
};
