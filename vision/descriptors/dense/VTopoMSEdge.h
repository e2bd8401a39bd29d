#pragma once
// VTopoMSEdge: multi-scale edge features. On a stack of increasingly
// blurred copies of the colour image, edges are found along rows, columns
// and both diagonals; a pixel is described, per level, by its distances to
// the nearest edges on either side in each direction, the widths of the
// neighbouring segments, the gradients at those edges, its own gradient and
// its colour: 55 bytes per level, then x and y with add_xy_flag.

#include "vision/descriptors/dense/VTopoMSEdgeEngine.h"
#include "vision/framework/features/VTopoBase.h"

#include <memory>

namespace TavikVisionLib {

class VTopoMSEdge : public VTopoBase, public VTopoMSEdgeSettings {
public:
    using VTopoBase::inq_descriptor;

    VTopoMSEdge() = default;
    // Computes the image at once with the default settings.
    explicit VTopoMSEdge(const VArray& image);

    VString inq_component_sub_type() const override { return VString("VTopoMSEdge"); }
    int inq_no_opt_parameters() const override { return 11; }
    bool define_opt_parameters() override;
    // Copies the candidates into the settings; blur candidates whose levels
    // cannot be built are refused (reported, previous blurs kept, false).
    bool SetOptParameters() override;
    bool is_valid_opt_parameters() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // Absent keys stay; blurs whose levels cannot be built are refused
    // (reported, previous blurs kept, false).
    bool read_config_from_xml(const VXmlNode& node) override;

    // image: one or three layers, else reported and false (the previous
    // engine stays).
    bool compute(const VArray& image) override;
    VArray inq_descriptor(int x, int y) const override;
    int inq_descriptor_length() const override;

    // The engine of the last compute; null before.
    const VTopoMSEdgeEngine* inq_engine() const { return engine.get(); }

    // The settings are the inherited members; add_xy_flag is the family's.
    using VTopoBase::add_xy_flag;

private:
    // Takes the settings, except blurs whose levels cannot be built.
    bool apply_settings(const VTopoMSEdgeSettings& s, const char* caller);

    std::unique_ptr<VTopoMSEdgeEngine> engine;
};

}  // namespace TavikVisionLib
