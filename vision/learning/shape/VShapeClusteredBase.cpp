/*
 * Splits shapes into clusters and gives each cluster a shape model of its own. Training clusters
 * the data, creates one member per cluster and trains it on the columns assigned to it. Prediction
 * and fitting first find the cluster of the given points, then hand the whole task to that member.
 * The index of a member in the list equals its cluster index, in memory and in the stored XML.
 */
#include "vision/learning/shape/VShapeClusteredBase.h"

#include "vision/learning/shape/VShapeStarts.h"

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

VXmlNode VShapeClusteredBase::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VShapeClusteredBase"));
    node.add_child(clustering.write_config_to_xml(destination));
    if (prototype)
        node.add_child(prototype->write_config_to_xml(destination));
    return node;
}

VXmlNode VShapeClusteredBase::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    VXmlNode node(destination, inq_component_sub_type());
    node.add_child(clustering.write_params_to_xml(destination, file_name));
    // The index keeps the members' file names apart: a name ending in "shape.xml" becomes
    // "shape_0.xml", "shape_1.xml" and so on.
    for (size_t i = 0; i < models.size(); ++i)
        node.add_child(
            models[i]->write_params_to_xml(destination, file_name.inq_insert_before_suffix(VString("_%d", int(i)))));
    return node;
}

bool VShapeClusteredBase::read_config_from_xml(const VXmlNode& node)
{
    const VXmlNode first = node.inq_first_child();
    if (!clustering.read_config_from_xml(first))
        return false;
    return prototype && prototype->read_config_from_xml(first.inq_next_sibling());
}

bool VShapeClusteredBase::read_params_from_xml(const VXmlNode& node)
{
    VXmlNode child = node.inq_first_child();
    if (!clustering.read_params_from_xml(child))
        return false;
    // The clustering has to be read first, as it tells how many members follow. They copy the
    // prototype's configuration, so that must be in place before.
    create_models(clustering.inq_no_templates());
    if (clustering.inq_no_templates() > 0)
        no_points = clustering.inq_template_array(0).inq_no_cols();
    for (std::unique_ptr<VShapeBase>& model : models) {
        child = child.inq_next_sibling();
        if (!model->read_params_from_xml(child))
            return false;
    }
    return true;
}

bool VShapeClusteredBase::train(const VArray& data)
{
    clustering.train(data);
    const int clusters = clustering.inq_no_templates();
    create_models(clusters);
    if (clusters == 0) {
        VError(inq_component_sub_type() + VString("::train -- the clustering found no clusters\n"));
        return false;
    }
    no_points = data.inq_no_rows() / 2;
    VArray assignment;
    clustering.align(data, assignment);
    // Each member sees the columns whose assignment equals its index: assignments 0, 1, 0 give
    // columns 0 and 2 to member 0. The first failure ends the training.
    for (int i = 0; i < clusters; ++i)
        if (!models[size_t(i)]->train(data.inq_cols(assignment == double(i))))
            return false;
    return true;
}

// The returned pointer is still owned by the list and holds until the members are created anew;
// null means there are no clusters.
VShapeBase* VShapeClusteredBase::route(const VPoint2DVec& points, const char* method) const
{
    if (models.empty()) {
        VError(inq_component_sub_type() + VString("::") + VString(method) +
               VString(" -- the model has no clusters\n"));
        return nullptr;
    }
    return models[size_t(clustering.inq_cluster_index(points))].get();
}

VPoint2DVec VShapeClusteredBase::predict_missing_points(const VPoint2DVec& shape)
{
    VShapeBase* member = route(shape, "predict_missing_points");
    return member != nullptr ? member->predict_missing_points(shape) : VPoint2DVec();
}

VPoint2DVec VShapeClusteredBase::fit(const std::vector<VConfidenceMapBase*>& maps)
{
    // A cluster can't be chosen from maps directly, so points derived from them serve for the
    // routing, while the member gets the maps themselves.
    VShapeBase* member = route(VShapeBestPositions(maps), "fit");
    return member != nullptr ? member->fit(maps) : VPoint2DVec();
}

}  // namespace TavikVisionLib
