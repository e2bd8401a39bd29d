// VImageAlignNonRigid: configuration, the fit of the set pairs and the mesh
// warp.
#include "vision/descriptors/align/VImageAlignNonRigid.h"

#include "vision/framework/optimise/VOptParam.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/warp/VWarpImage.h"

#include "vision/core/diagnostics/VError.h"

namespace TavikVisionLib {

VImageAlignNonRigid::VImageAlignNonRigid() : VImageAlignPoints(VTransform2DMLSEuclidean) {}

VImageAlignNonRigid::VImageAlignNonRigid(VPoint2DVec source_points, VPoint2DVec target_points, int type)
    : VImageAlignPoints(type)
{
    // The members already hold their defaults when the body runs, and the call resolves to this
    // class's compute. Lists of different lengths leave the new object without a fit.
    compute(std::move(source_points), std::move(target_points));
}

bool VImageAlignNonRigid::define_opt_parameters()
{
    // Must come first: it clears the list and puts the three shared parameters at positions 0 to
    // 2, so the four added below land at 3 to 6, where SetOptParameters reads them.
    define_common_opt_parameters({"MLS_Euclidean", "MLS_Similarity", "MLS_Affine"});
    const struct {
        const char* name;
        double min, max, step;
    } grids[] = {{"no_ransac_points", 5, 25, 5},
                 {"mesh_grid_x", 10, 40, 10},
                 {"mesh_grid_y", 10, 40, 10},
                 {"mesh_include_source_points", 0, 1, 1}};
    for (const auto& g : grids) {
        VOptParam p;
        // The minimum is passed twice, as the lower bound and again as the last argument.
        p.set_range(VString(g.name), g.min, g.max, g.step, g.min);
        add_parameter(p);
    }
    return true;
}

bool VImageAlignNonRigid::SetOptParameters()
{
    // The shared settings are copied by the first operand, so with three to six parameters they
    // have already changed when false is returned.
    if (!set_common_opt_parameters() || parameters.size() < 7)
        return false;
    // Positions, not names, link parameters to members, so this order must follow the grids table.
    parameters[3].inq_value(no_ransac_points);
    parameters[4].inq_value(mesh_grid_x);
    parameters[5].inq_value(mesh_grid_y);
    parameters[6].inq_value(mesh_include_source_points);
    return true;
}

VXmlNode VImageAlignNonRigid::write_config_to_xml(VXmlDoc* destination) const
{
    // The keys written here must stay identical to those in read_config_from_xml, or a saved
    // setting is not found again.
    VXmlNode node(destination, VString("image_align_nonrigid_config"));
    write_common_config(node);
    node.add_property("no_ransac_points", no_ransac_points);
    node.add_property("mesh_grid_x", mesh_grid_x);
    node.add_property("mesh_grid_y", mesh_grid_y);
    node.add_property("mesh_include_source_points", mesh_include_source_points);
    return node;
}

bool VImageAlignNonRigid::read_config_from_xml(const VXmlNode& node)
{
    read_common_config(node);
    node.inq_prop_val("no_ransac_points", no_ransac_points);
    node.inq_prop_val("mesh_grid_x", mesh_grid_x);
    node.inq_prop_val("mesh_grid_y", mesh_grid_y);
    node.inq_prop_val("mesh_include_source_points", mesh_include_source_points);
    return true;
}

void VImageAlignNonRigid::compute(VPoint2DVec source_points, VPoint2DVec target_points)
{
    if (source_points.size() != target_points.size()) {
        VError("VImageAlignNonRigid::compute -- the point vectors must be the same size\n");
        return;
    }
    VPoint2DVec source, target;
    for (size_t i = 0; i < source_points.size(); ++i) {
        // A pair is dropped when either point is unset, and both lists are filled in the same
        // step, so index i still names one pair in each. Of five pairs with one source and another
        // pair's target unset, three are fitted.
        if (source_points[i].set_flag && target_points[i].set_flag) {
            source.push_back(source_points[i]);
            target.push_back(target_points[i]);
        }
    }
    fit(source, target);
}

VArray VImageAlignNonRigid::apply(const VArray& image, int mode)
{
    if (transform == nullptr || image.inq_is_empty())
        return VImageAlignBase::apply(image, mode);
    // Both branches build the same plain vector type, which the conditional expression needs.
    const std::vector<VPoint2D> extra =
        mesh_include_source_points ? std::vector<VPoint2D>(stored_source) : std::vector<VPoint2D>();
    std::vector<VPoint2D> mesh = VPoint2D::grid_vector(VRect(image), int(mesh_grid_x), int(mesh_grid_y));
    // The source points have to join before the mesh is mapped below, so that they get mapped
    // positions as well.
    mesh.insert(mesh.end(), extra.begin(), extra.end());
    // The two point lists correspond index by index: each mesh point and where the transform moves
    // it. map_points is used because the generic mapping of moving-least-squares kinds would leave
    // the mesh unmoved.
    return VWarpImage::non_linear_warp(image, mesh, map_points(*transform, mesh), VRect(image));
}

}  // namespace TavikVisionLib
