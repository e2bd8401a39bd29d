#pragma once
// VTopoMSDiff: multi-scale difference features. The vector of a pixel holds
// the byte differences (plus 127) of every pair of sample points on discs
// around the pixel, on a stack of increasingly blurred grey levels, then the
// three colour-minus-grey values (plus 127) and the grey value, and with
// add_xy_flag the pixel's x and y. compute prepares the image once; queries
// read bytes only.

#include "vision/descriptors/dense/VTopoMSDiffEngine.h"
#include "vision/framework/features/VTopoBase.h"

#include <memory>

namespace TavikVisionLib {

class VTopoMSDiff : public VTopoBase, public VTopoMSDiffSettings {
public:
    using VTopoBase::inq_descriptor;

    VTopoMSDiff() = default;
    // Computes the image at once with the default settings.
    explicit VTopoMSDiff(const VArray& image);

    VString inq_component_sub_type() const override { return VString("VTopoMSDiff"); }
    int inq_no_opt_parameters() const override { return 10; }
    bool define_opt_parameters() override;
    // Copies the candidates into the settings; blur candidates whose levels
    // cannot be built are refused (reported, previous blurs kept, false).
    bool SetOptParameters() override;
    bool is_valid_opt_parameters() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // Absent keys stay; a blur pair whose levels cannot be built is refused
    // (reported, previous blurs kept, false).
    bool read_config_from_xml(const VXmlNode& node) override;

    // image: one or three layers, else reported and false (the previous
    // engine stays).
    bool compute(const VArray& image) override;
    VArray inq_descriptor(int x, int y) const override;
    int inq_descriptor_length() const override;

    // The settings are the inherited members; add_xy_flag is the family's.
    using VTopoBase::add_xy_flag;

private:
    // Takes the settings, except a blur pair that cannot be built.
    bool apply_settings(const VTopoMSDiffSettings& s, const char* caller);

    std::unique_ptr<VTopoMSDiffEngine> engine;
};

}  // namespace TavikVisionLib
