/*
 * Supplies the type name of each clustered shape model, which the shared base writes as the tag of
 * its parameter element and puts in front of its error messages, so a changed name also changes
 * the stored XML.
 */
#include "vision/learning/shape/VShapeClustered.h"

namespace TavikVisionLib {

VString VShapeClusteredIndependent::inq_component_sub_type() const { return VString("VShapeClusteredIndependent"); }

VString VShapeClusteredFactor::inq_component_sub_type() const { return VString("VShapeClusteredFactor"); }

VString VShapeClusteredPPCA::inq_component_sub_type() const { return VString("VShapeClusteredPPCA"); }

VString VShapeClusteredFactorClosest::inq_component_sub_type() const
{
    return VString("VShapeClusteredFactorClosest");
}

VString VShapeClusteredChain::inq_component_sub_type() const { return VString("VShapeClusteredChain"); }

VString VShapeClusteredTriangulate::inq_component_sub_type() const { return VString("VShapeClusteredTriangulate"); }

}  // namespace TavikVisionLib
