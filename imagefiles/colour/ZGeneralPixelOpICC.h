#pragma once
// ZGeneralPixelOpICC: converts a whole 8- or 16-bit BGRA map in place from a
// source ICC profile to a target profile (perceptual intent, no chromatic
// adaptation). Alpha is left as it is.
//
// A missing profile, or one whose bytes Little CMS refuses, stands for sRGB:
// with only a target the map is taken as sRGB, with only a source it is
// converted to sRGB. Equal profiles change nothing. Profiles whose colour
// space does not fit the BGRA layout (grey, CMYK) build no transform and
// leave the map unchanged. The rows are converted on the OpenMP threads, so
// the caller must leave the map alone during apply.

#include "imagefiles/colour/ZGeneralPixelOp.h"

#include <memory>

class ZICC;

class ZGeneralPixelOpICC : public ZGeneralPixelOp {
public:
    ZGeneralPixelOpICC();
    ~ZGeneralPixelOpICC() override;

    void set_source_profile(std::shared_ptr<ZICC> profile);
    void set_target_profile(std::shared_ptr<ZICC> profile);
    const std::shared_ptr<ZICC>& inq_source_profile() const { return source; }
    const std::shared_ptr<ZICC>& inq_target_profile() const { return target; }

    // bgra8 and bgra16.
    bool accepts(const ZGeneralPixelMap& map) const override;
    // A map of another type is reported as a program error and left alone.
    // The transform is built on the first call and kept for the next ones
    // (a picture converted a strip at a time) until a profile changes.
    void apply(ZGeneralPixelMap& map) override;

private:
    void drop_transform();

    std::shared_ptr<ZICC> source;
    std::shared_ptr<ZICC> target;
    // The kept transform (a Little CMS handle) and the pixel type it is for;
    // built is set once a build was tried, also when it gave nothing.
    void* transform = nullptr;
    int transform_type = -1;
    bool built = false;
};
