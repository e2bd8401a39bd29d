#pragma once
// VShapeClusteredBase: a mixture of shape models of one kind. A Procrustes
// clustering splits the training shapes into clusters of similar shapes,
// one member model is trained per cluster, and every query goes to the
// member whose template is nearest to the observed points. A prototype
// member carries the configuration that every member receives when the
// members are created. The concrete kinds are in VShapeClustered.h.
//
// Without clusters (too few examples, or every cluster removed) training
// fails and queries give empty results, after a report.

#include "vision/framework/families/VShapeBase.h"
#include "vision/learning/shape/VKProcrustes.h"

#include <memory>
#include <vector>

namespace TavikVisionLib {

class VShapeClusteredBase : public VShapeBase {
public:
    // The members go first, then the prototype, then the clustering.
    ~VShapeClusteredBase() override
    {
        delete_models();
        prototype.reset();
    }

    VXmlNode write_config_to_xml(VXmlDoc* destination) const override;
    // The clustering's element, then every member's written for the file
    // name with "_<index>" inserted before its extension.
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_config_from_xml(const VXmlNode& node) override;
    bool read_params_from_xml(const VXmlNode& node) override;

    // True when every member trained.
    bool train(const VArray& data) override;
    VPoint2DVec predict_missing_points(const VPoint2DVec& shape) override;
    VPoint2DVec fit(const std::vector<VConfidenceMapBase*>& maps) override;
    using VShapeBase::fit;
    using VShapeBase::train;

    // Creates the prototype when there is none; true when one exists.
    virtual bool create_prototype_model() = 0;
    // count new members, each configured from the prototype.
    virtual bool create_models(int count) = 0;
    void delete_models() { models.clear(); }

    const VKProcrustes& inq_clustering() const { return clustering; }
    VKProcrustes& inq_clustering() { return clustering; }
    VShapeBase* inq_prototype() const { return prototype.get(); }
    int inq_no_models() const { return int(models.size()); }
    VShapeBase* inq_model(int index) const { return models[size_t(index)].get(); }

protected:
    // The member for the points, null after a report without clusters.
    VShapeBase* route(const VPoint2DVec& points, const char* method) const;

    std::vector<std::unique_ptr<VShapeBase>> models;
    std::unique_ptr<VShapeBase> prototype;
    VKProcrustes clustering;
};

}  // namespace TavikVisionLib
