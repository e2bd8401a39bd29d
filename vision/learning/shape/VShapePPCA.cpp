/*
 * Trains the inherited factor model with PPCA on data that prepare_training() has checked and
 * aligned.
 */
#include "vision/learning/shape/VShapePPCA.h"

namespace TavikVisionLib {

VString VShapePPCA::inq_component_sub_type() const { return VString("VShapePPCA"); }

bool VShapePPCA::train(const VArray& data)
{
    VArray aligned;
    if (!prepare_training(data,
                          "VShapeFacor::train -- the number of factors is too large compared to the data "
                          "dimensions\n",
                          aligned))
        return false;
    // Trained in a local, so the inherited analyser is replaced only once training has returned.
    VProbModelFactorAnalyser trained;
    trained.train_ppca(aligned, no_factors);
    factor_analyser = trained;
    return true;
}

}  // namespace TavikVisionLib
