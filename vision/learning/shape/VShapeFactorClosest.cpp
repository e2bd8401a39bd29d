/*
 * Answers shape queries with a factor analyser trained on the spot from the stored shapes that
 * most resemble the query. Training or reading fills data, one aligned shape per column, and
 * data_mean, which must change together. A query is brought into the frame of data_mean by a
 * similarity, its nearest columns re-train the inherited analyser, and VShapeFactor then does the
 * prediction or fit. The analyser is therefore replaced by a query, and what it holds afterwards
 * reflects the latest one.
 */
#include "vision/learning/shape/VShapeFactorClosest.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/learning/shape/VShapeStarts.h"
#include "vision/segmentation/VConfidenceMapBase.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"
#include "vision/core/text/VFileNames.h"

namespace TavikVisionLib {

namespace {

// Re-training at fit time always runs this many EM iterations.
constexpr int closest_iterations = 100;

// The first two rows of a 2 x n array as an interleaved column.
VArray interleaved(const VArray& points)
{
    return VPoint2DVec(points).inq_xy_column();
}

// The aligned shapes of a float-record file; false when it cannot be read.
bool read_shapes(const VString& file_name, VArray& shapes)
{
    VFile file(file_name, 0);
    return file.inq_is_open() && shapes.read_float(file);
}

}  // namespace

VShapeFactorClosest::VShapeFactorClosest(const VString& data_file, int starts, bool project_after,
                                         bool constrain, double ratio, unsigned int closest)
    : no_closest(closest)
{
    // These members belong to the base class, so they are assigned here and cannot stand in the
    // initialiser list. The number of factors keeps its default.
    max_rand_starts = starts;
    project_to_subspace_after = project_after;
    constrain_to_subspace_flag = constrain;
    shape_data_ratio = ratio;
    read_data(data_file);
}

VString VShapeFactorClosest::inq_component_sub_type() const { return VString("VShapeFactorClosest"); }

VXmlNode VShapeFactorClosest::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VShapeFactorClosest"));
    node.add_property("no_closest", no_closest);
    // The base settings are nested as the first child, which is where read_config_from_xml looks
    // for them.
    node.add_child(VShapeFactor::write_config_to_xml(destination));
    return node;
}

VXmlNode VShapeFactorClosest::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    VXmlNode node(destination, VString("VShapeFactorClosestParams"));
    // A file name of face.xml gives face_FA_CL.bin, distinct from the _FA file of the base class.
    const VString side = file_name.inq_change_suffix("bin").inq_insert_before_suffix("_FA_CL");
    VFile file(side, 1);
    // Closing is part of the test, so the file name is recorded only when opening, writing and
    // closing all succeeded.
    if (file.inq_is_open() && data.write_float(file) && file.close())
        VSideFileAddSource(node, "data_filename", side);
    else
        VError(VString("VShapeFactorClosest::write_params_to_xml -- cannot write ") + side + VString("\n"));
    return node;
}

bool VShapeFactorClosest::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("no_closest", no_closest);
    return VShapeFactor::read_config_from_xml(node.inq_first_child());
}

// The configuration must be read first, because the check on the number of factors uses it.
bool VShapeFactorClosest::read_params_from_xml(const VXmlNode& node)
{
    VString side;
    node.inq_prop_val("data_filename", side);
    if (!VSideFileInqSource(node, "data_filename", side) || !VFileExists(side)) {
        VError(VString("VShapeFactorClosest::read_params_from_xml -- cannot find data file: ") + side +
               VString("\n"));
        return false;
    }
    // Read into a local array, so a failure or a refused count leaves the current shapes in place.
    VArray shapes;
    if (!read_shapes(side, shapes))
        return false;
    // The analyser is trained at every fit with the count the configuration
    // gave: a count it cannot train with leaves no model rather than one
    // that fails at its first use.
    if (no_factors < 1 || no_factors >= shapes.inq_no_rows()) {
        VError(VString("VShapeFactorClosest::read_params_from_xml -- the number of factors must be from 1 to below "
                       "the shape's %d coordinates, not %d\n",
                       shapes.inq_no_rows(), no_factors));
        return false;
    }
    take_data(shapes);
    return true;
}

bool VShapeFactorClosest::read_data(const VString& file_name)
{
    VArray shapes;
    if (!read_shapes(file_name, shapes))
        return false;
    take_data(shapes);
    return true;
}

// Expects shapes that are already aligned, as no Procrustes step is run here. The mean is taken
// over the columns, giving one value per coordinate row.
void VShapeFactorClosest::take_data(const VArray& shapes)
{
    data = shapes;
    data_mean = data.mean1();
    no_points = data.inq_no_rows() / 2;
}

// Aligns and stores the shapes without training an analyser, since the choice of columns depends
// on the query. Empty data gives an empty mean.
bool VShapeFactorClosest::train(const VArray& shapes)
{
    VProcrustes aligner;
    aligner.train(VArray(shapes));
    data = aligner.align(shapes);
    data_mean = data.inq_is_empty() ? VArray() : data.mean1();
    return true;
}

// Chooses the neighbours by the set points alone, re-trains the analyser on them and leaves the
// completion to the base class.
VPoint2DVec VShapeFactorClosest::predict_missing_points(const VPoint2DVec& shape)
{
    const VPoint2DVec mean = VShapeColumnToPoints(data_mean);
    VPoint2DVec set_points, mean_points;
    VArray rows;
    std::vector<int> set_rows;
    for (size_t i = 0; i < shape.size() && i < mean.size(); ++i) {
        if (!shape[i].set_flag)
            continue;
        set_points.push_back(shape[i]);
        mean_points.push_back(mean[i]);
        // Keeps the coordinate rows of the set points: with points 0 and 2 set out of three, these
        // are rows 0, 1, 4 and 5.
        set_rows.push_back(int(2 * i));
        set_rows.push_back(int(2 * i + 1));
    }
    VTransform2DSim t;
    t.compute(VPoint2D::point_vector_to_array(set_points), VPoint2D::point_vector_to_array(mean_points));
    const VArray observed = t.apply(set_points).inq_xy_column();

    // Distances are measured on the set rows only, so unset points have no say in which shapes are
    // near. With the rows above, selected has 4 rows and a column for each stored shape.
    VArray selected(int(set_rows.size()), data.inq_no_cols());
    for (size_t r = 0; r < set_rows.size(); ++r)
        for (int c = 0; c < data.inq_no_cols(); ++c)
            selected.set(int(r), c, data.inq(set_rows[r], c));
    const VArray indices = selected.inq_closest_column_indices(observed, int(no_closest));
    // The indices pick full columns of data, so the analyser also learns the coordinates that the
    // query lacks.
    factor_analyser.train(data.inq_cols_by_index(indices), no_factors, closest_iterations);
    // The qualified call avoids recursion into this override. It aligns the shape afresh to the
    // mean of the newly trained analyser, so t is not used again.
    return VShapeFactor::predict_missing_points(shape);
}

// Unlike predict_missing_points, this compares all coordinates, as each map supplies a position
// for its point.
bool VShapeFactorClosest::train_on_closest_to_maps(const std::vector<VConfidenceMapBase*>& new_maps)
{
    if (int(new_maps.size()) != data_mean.inq_no_rows() / 2) {
        VError("VShapeFactorClosest::fit -- the number of confidence maps is wrong\n");
        return false;
    }
    const VArray best = VPoint2D::point_vector_to_array(VShapeBestPositions(new_maps));
    const VArray mean = VPoint2D::point_vector_to_array(VShapeColumnToPoints(data_mean));
    VTransform2DSim t;
    // Each best position comes from its own map without regard to the others, so some may lie far
    // from a plausible shape. A robust estimate is used here in place of the plain compute of
    // predict_missing_points.
    t.compute_robust(best, mean, 10.0, 50, 2);
    const VArray observed = interleaved(t.apply(best));
    factor_analyser.train(data.inq_closest_columns(observed, int(no_closest)), no_factors, closest_iterations);
    return true;
}

VPoint2DVec VShapeFactorClosest::fit(const VPoint2DVec& initial, const std::vector<VConfidenceMapBase*>& new_maps)
{
    if (!train_on_closest_to_maps(new_maps))
        return VPoint2DVec();
    // With free points the base class calls predict_missing_points, whose override trains the
    // analyser again around the start. With the subspace constraint the analyser trained here
    // serves the whole optimisation.
    return VShapeFactor::fit(initial, new_maps);
}

VPoint2DVec VShapeFactorClosest::fit(const std::vector<VConfidenceMapBase*>& new_maps)
{
    if (!train_on_closest_to_maps(new_maps))
        return VPoint2DVec();
    // The base class takes its mean shape for the two-point starts from the analyser trained here.
    // Its first start then goes through the predict_missing_points override, which trains again.
    return VShapeFactor::fit(new_maps);
}

void VShapeFactorClosest::copy_config(const VShapeBase& other)
{
    if (other.inq_component_sub_type() != VString("VShapeFactorClosest")) {
        VError("VShapeFactorClosest::copy_config -- the pointer is not valid\n");
        return;
    }
    // The inherited settings of this object, such as no_factors, stay as they are.
    no_closest = static_cast<const VShapeFactorClosest&>(other).no_closest;
}

}  // namespace TavikVisionLib
