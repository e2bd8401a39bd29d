#pragma once
// VMrfSuperpixels: one label per superpixel from per-superpixel label costs
// and a Potts term between touching superpixels, solved by alpha expansion.
// The pairwise weight of two neighbours is weight_potts plus weight_contrast
// times exp(-weight_beta d^2), d their mean-colour distance, so similar
// neighbours pay more for differing labels.
//
// Arrays: unary costs and probabilities are k x n (a row per candidate
// label, a column per superpixel); the pairwise term is n x n, symmetric,
// non-negative and zero between superpixels that do not touch; a labelling
// is a 1 x n row of labels 0 .. k-1. Problems are reported and give an
// empty array.

#include "vision/core/array/VArray.h"
#include "vision/framework/components/VPipelineComponentBase.h"

namespace TavikVisionLib {

class VSegmentation;

class VMrfSuperpixels : public VPipelineComponentBase {
public:
    VMrfSuperpixels() = default;
    ~VMrfSuperpixels() override = default;

    VString inq_component_name() const override;
    VString inq_component_sub_type() const override;
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // Each weight keeps its value when the node lacks it.
    bool read_config_from_xml(const VXmlNode& node) override;

    // n x n pairwise weights from the superpixels' mean colours over the
    // image (same rows and columns as the label map).
    VArray compute_pairwise_term(const VArray& image, const VSegmentation& segmentation) const;
    // The probability rows are passed to label_by_costs as they are.
    VArray label_superpixels(const VArray& probabilities, const VArray& image,
                             const VSegmentation& segmentation) const;
    // The labelling of least unary plus pairwise cost that alpha expansion
    // finds.
    VArray label_by_costs(const VArray& unary, const VArray& pairwise) const;

    double weight_potts = 0.0;
    double weight_contrast = 0.0;
    double weight_beta = 0.0025;
};

}  // namespace TavikVisionLib
