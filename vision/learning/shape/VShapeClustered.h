/*
 * Ties the generic clustered model to a concrete member type. A class template implements the two
 * creation steps that the base calls: one makes the prototype that receives the configuration, the
 * other makes a member per cluster and copies that configuration into it. The prototype therefore
 * has to be configured before the members are created.
 */
#pragma once
// The six clustered shape models: VShapeClusteredBase with members of one
// kind each (the prototype and every member are default-constructed models
// of that kind).

#include "vision/learning/shape/VShapeChain.h"
#include "vision/learning/shape/VShapeClusteredBase.h"
#include "vision/learning/shape/VShapeFactor.h"
#include "vision/learning/shape/VShapeFactorClosest.h"
#include "vision/learning/shape/VShapeIndependent.h"
#include "vision/learning/shape/VShapePPCA.h"
#include "vision/learning/shape/VShapeTriangulate.h"

namespace TavikVisionLib {

template <typename Member>
class VShapeClusteredOf : public VShapeClusteredBase {
public:
    // The qualified call makes it plain that no override in a further derived class can run during
    // construction.
    VShapeClusteredOf() { VShapeClusteredOf::create_prototype_model(); }

    bool create_prototype_model() override
    {
        // An existing prototype is kept, so a repeated call doesn't lose its configuration.
        if (!prototype)
            prototype = std::make_unique<Member>();
        return true;
    }
    bool create_models(int count) override
    {
        // Old members go first, which ends the life of any pointer to them; a count of 0 leaves
        // the model empty.
        delete_models();
        for (int i = 0; i < count; ++i) {
            models.push_back(std::make_unique<Member>());
            models.back()->copy_config(*prototype);
        }
        return true;
    }
};

class VShapeClusteredIndependent : public VShapeClusteredOf<VShapeIndependent> {
public:
    VString inq_component_sub_type() const override;
};

class VShapeClusteredFactor : public VShapeClusteredOf<VShapeFactor> {
public:
    VString inq_component_sub_type() const override;
};

class VShapeClusteredPPCA : public VShapeClusteredOf<VShapePPCA> {
public:
    VString inq_component_sub_type() const override;
};

class VShapeClusteredFactorClosest : public VShapeClusteredOf<VShapeFactorClosest> {
public:
    VString inq_component_sub_type() const override;
};

class VShapeClusteredChain : public VShapeClusteredOf<VShapeChain> {
public:
    VString inq_component_sub_type() const override;
};

class VShapeClusteredTriangulate : public VShapeClusteredOf<VShapeTriangulate> {
public:
    VString inq_component_sub_type() const override;
};

}  // namespace TavikVisionLib
