#pragma once
// Small members of the component families for the tests, and the scope that
// installs one in its family's creation table for the length of a test.
#include "vision/segmentation/VConfidenceMapBase.h"
#include "vision/framework/families/VFamilyMembers.h"
#include "vision/framework/families/VImageAlignBase.h"
#include "vision/framework/families/VKeypointDescriptorBase.h"
#include "vision/framework/families/VRegionDescriptorBase.h"
#include "vision/framework/families/VRegressMultiPredBase.h"
#include "vision/framework/families/VRegressSinglePredBase.h"
#include "vision/framework/families/VShapeBase.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/geometry/transform/VTransform2DSim.h"

#include <algorithm>
#include <cmath>
#include <memory>

// A three-layer image whose value rises by 10 a row, 1 a column and 40 a
// layer from shift.
inline TavikVisionLib::VArray colour_ramp(int rows, int cols, double shift)
{
    // With shift 5, row 2, column 3 of layer 1 holds 5 + 20 + 3 + 40 = 68. With more than 10
    // columns values repeat within a layer: row 0, column 10 equals row 1, column 0.
    TavikVisionLib::VArray image(rows, cols, 3);
    for (int l = 0; l < 3; ++l)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                image.set(r, c, l, shift + 10 * r + c + 40 * l);
    return image;
}

// Installs a member for a type text and withdraws it again.
template <typename Base>
class MemberScope {
public:
    // Keeps a reference to the table and the bare type pointer, not copies, so both must outlive
    // the scope; a string literal serves well for the type.
    MemberScope(TavikVisionLib::VFamilyMembers<Base>& table, const char* type,
                typename TavikVisionLib::VFamilyMembers<Base>::Maker make)
        : table(table), type(type)
    {
        // set_member hands back the maker it replaces, which is kept for the destructor.
        previous = table.set_member(TavikVisionLib::VString(type), make);
    }
    // Puts back the earlier maker instead of clearing the entry, so scopes nested on the same type
    // unwind correctly in reverse order.
    ~MemberScope() { table.set_member(TavikVisionLib::VString(type), previous); }
    // A copy would restore the same entry a second time, possibly after another scope had changed
    // it.
    MemberScope(const MemberScope&) = delete;
    MemberScope& operator=(const MemberScope&) = delete;

private:
    TavikVisionLib::VFamilyMembers<Base>& table;
    const char* type;
    typename TavikVisionLib::VFamilyMembers<Base>::Maker previous = nullptr;
};

// Describes every point by the prepared image's value at it.
class TestPointDescriptor : public TavikVisionLib::VRegionDescriptorBase {
public:
    TavikVisionLib::VString inq_component_sub_type() const override { return "TestPointDescriptor"; }
    TavikVisionLib::VXmlNode write_config_to_xml(TavikVisionLib::VXmlDoc* destination) const override
    {
        TavikVisionLib::VXmlNode node(destination, "region_config");
        node.add_property("fixed_size", fixed_size);
        return node;
    }
    bool read_config_from_xml(const TavikVisionLib::VXmlNode& node) override
    {
        return node.inq_prop_val("fixed_size", fixed_size);
    }
    // Must agree with the single row that compute fills for each point.
    int inq_descriptor_length() const override { return 1; }
    TavikVisionLib::VArray compute(const TavikVisionLib::VArray& image,
                                   const TavikVisionLib::VPoint2DVec& points) override
    {
        // Values are read from the prepared image and not from the argument, so the expected
        // numbers in a test have to allow for the base class's preparation.
        const TavikVisionLib::VArray prepared = prepare_image(image);
        // One row and one column per point, in the order of the points.
        TavikVisionLib::VArray result(1, int(points.size()));
        // y selects the row and x the column, both cut to whole numbers: the point (4.7, 2.2)
        // reads row 2, column 4. Nothing is clamped here, so points must lie inside the prepared
        // image.
        for (size_t i = 0; i < points.size(); ++i)
            result.set(0, int(i), prepared.inq(int(points[i].y), int(points[i].x)));
        return result;
    }
};

// Predicts the mean of its training targets plus a configured offset.
class TestMeanRegressor : public TavikVisionLib::VRegressSinglePredBase {
public:
    double offset = 0.0;  // configuration
    double mean = 0.0;    // trained
    bool trained = false;
    // Absolute errors of the last prediction made with targets, in sorted order. The statistics
    // below read only this array and give -1 while it is empty.
    TavikVisionLib::VArray errors;

    TavikVisionLib::VString inq_component_sub_type() const override { return "VRegressTestMean"; }
    int inq_no_opt_parameters() const override { return 0; }
    bool SetOptParameters() override { return true; }
    bool define_opt_parameters() override { return true; }
    TavikVisionLib::VXmlNode write_config_to_xml(TavikVisionLib::VXmlDoc* destination) const override
    {
        TavikVisionLib::VXmlNode node(destination, "regressor_config");
        node.add_property("offset", offset);
        return node;
    }
    TavikVisionLib::VXmlNode write_params_to_xml(TavikVisionLib::VXmlDoc* destination,
                                                 const TavikVisionLib::VString&) const override
    {
        TavikVisionLib::VXmlNode node(destination, "regressor_params");
        node.add_property("mean", mean);
        return node;
    }
    bool read_config_from_xml(const TavikVisionLib::VXmlNode& node) override
    {
        return node.inq_prop_val("offset", offset);
    }
    bool read_params_from_xml(const TavikVisionLib::VXmlNode& node) override
    {
        // The component counts as trained only if the mean was found in the node.
        trained = node.inq_prop_val("mean", mean);
        return trained;
    }
    bool train(const TavikVisionLib::VArray&, const TavikVisionLib::VArray& targets) override
    {
        // The data is ignored; the mean runs over all target values.
        mean = targets.inq_mean_all();
        trained = true;
        return true;
    }
    // The confidence pointer is left untouched, so a caller must not expect a value there.
    double predict_one(const TavikVisionLib::VArray&, double*) override { return mean + offset; }
    TavikVisionLib::VArray predict_many(const TavikVisionLib::VArray& data,
                                        TavikVisionLib::VArray* confidences_out) override
    {
        // Each column of data is one sample, so only the column count matters. The result stays in
        // a member, where the overload with targets picks it up.
        predictions.zeros(1, data.inq_no_cols());
        predictions += mean + offset;
        confidences.ones(1, data.inq_no_cols());
        if (confidences_out != nullptr)
            *confidences_out = confidences;
        return predictions;
    }
    TavikVisionLib::VArray predict_many(const TavikVisionLib::VArray& data, const TavikVisionLib::VArray& targets,
                                        TavikVisionLib::VArray* confidences_out) override
    {
        // Called for its effect on predictions; the returned copy is not needed.
        predict_many(data, confidences_out);
        // Targets must have the shape of predictions, one row with a column per sample.
        errors = (targets - predictions).inq_fabs();
        // The percentile and percent-better queries rely on the errors running from smallest to
        // largest.
        errors.sort_rows();
        return predictions;
    }
    TavikVisionLib::VString inq_stats_string() const override
    {
        return TavikVisionLib::VString("Mean error %f\n", inq_mean_error());
    }
    double inq_mean_error() const override { return errors.inq_is_empty() ? -1.0 : errors.inq_mean_all(); }
    double inq_mean_square_error() const override
    {
        // Errors of 3 and 4 give (9 + 16) / 2 = 12.5.
        return errors.inq_is_empty() ? -1.0 : errors.inq_norm_squared() / errors.inq_count();
    }
    double inq_percentile_error(double p) const override
    {
        if (errors.inq_is_empty())
            return -1.0;
        // With four errors, p = 50 gives index 2, the third smallest, and p = 100 gives 4, which
        // is cut to the last index, 3. A negative p is raised to index 0.
        const int k = std::min(errors.inq_count() - 1, std::max(0, int(errors.inq_count() * p / 100.0)));
        return errors.inq(k);
    }
    double inq_percent_better_than_this(double x) const override
    {
        if (errors.inq_is_empty())
            return -1.0;
        int i = 0;
        // Counts errors up to and including x and stops at the first larger one, which is right
        // only for sorted errors. For 1, 2, 3, 4 and x = 2 it stops at 2, giving 50 percent.
        while (i < errors.inq_count() && errors.inq(i) <= x)
            ++i;
        return 100.0 * i / errors.inq_count();
    }
    bool is_trained() const override { return trained; }
};

// Predicts, for output k of D, (k + 1) times the data vector's first value;
// its confidences are the output numbers.
class TestScaleMulti : public TavikVisionLib::VRegressMultiPredBase {
public:
    double gain = 1.0;  // trained

    // Sets the output count at once, so the object can predict without a call to train.
    explicit TestScaleMulti(unsigned outputs = 2) { no_predicted_dimensions = outputs; }
    TavikVisionLib::VString inq_component_sub_type() const override { return "TestScale_Multi"; }
    int inq_no_opt_parameters() const override { return 0; }
    bool SetOptParameters() override { return true; }
    bool define_opt_parameters() override { return true; }
    TavikVisionLib::VXmlNode write_config_to_xml(TavikVisionLib::VXmlDoc* destination) const override
    {
        return TavikVisionLib::VXmlNode(destination, "multi_config");
    }
    TavikVisionLib::VXmlNode write_params_to_xml(TavikVisionLib::VXmlDoc* destination,
                                                 const TavikVisionLib::VString&) const override
    {
        TavikVisionLib::VXmlNode node(destination, "multi_params");
        node.add_property("gain", gain);
        // The output count is saved with the trained values because train sets it; a reloaded
        // component needs it to size its predictions.
        node.add_property("outputs", no_predicted_dimensions);
        return node;
    }
    bool read_config_from_xml(const TavikVisionLib::VXmlNode&) override { return true; }
    bool read_params_from_xml(const TavikVisionLib::VXmlNode& node) override
    {
        // Both properties are required, and outputs is not read when gain fails.
        return node.inq_prop_val("gain", gain) && node.inq_prop_val("outputs", no_predicted_dimensions);
    }
    bool train(const TavikVisionLib::VArray&, const TavikVisionLib::VArray& targets) override
    {
        // Training takes only the number of target rows, one per output. The gain stays as it was.
        no_predicted_dimensions = unsigned(targets.inq_no_rows());
        return true;
    }
    bool is_trained() const override { return true; }
    TavikVisionLib::VArray predict_one(const TavikVisionLib::VArray& x, TavikVisionLib::VArray& confidence) override
    {
        const int d = int(no_predicted_dimensions);
        TavikVisionLib::VArray prediction(d, 1);
        // The caller's array is replaced, so its earlier size does not matter.
        confidence = TavikVisionLib::VArray(d, 1);
        for (int k = 0; k < d; ++k) {
            // With gain 1, two outputs and a first value of 3, the predictions are 3 and 6 and the
            // confidences 1 and 2.
            prediction.set(k, gain * (k + 1) * x.inq(0));
            confidence.set(k, double(k + 1));
        }
        return prediction;
    }
};

// Keeps the mean of its training shapes; fits the maps' best positions.
class TestMeanShape : public TavikVisionLib::VShapeBase {
public:
    // The training matrix is kept whole, so tests can inspect what train received; the mean is
    // worked out from it when needed.
    TavikVisionLib::VArray last_data;
    double spread = 1.0;  // configuration

    TavikVisionLib::VString inq_component_sub_type() const override { return "TestMeanShape"; }
    TavikVisionLib::VXmlNode write_config_to_xml(TavikVisionLib::VXmlDoc* destination) const override
    {
        TavikVisionLib::VXmlNode node(destination, "shape_config");
        node.add_property("spread", spread);
        return node;
    }
    bool read_config_from_xml(const TavikVisionLib::VXmlNode& node) override
    {
        return node.inq_prop_val("spread", spread);
    }
    bool train(const TavikVisionLib::VArray& data) override
    {
        last_data = data;
        // Each point takes two rows, x then y, so 10 rows make 5 points.
        no_points = data.inq_no_rows() / 2;
        return true;
    }
    TavikVisionLib::VPoint2DVec predict_missing_points(const TavikVisionLib::VPoint2DVec& shape) override
    {
        TavikVisionLib::VPoint2DVec result(shape);
        // Needs an earlier call to train, and a shape with no more points than the training data
        // had.
        const TavikVisionLib::VArray mean = last_data.mean1();
        // Points already set are kept. A missing point j takes mean entries 2j and 2j + 1, so
        // point 3 takes entries 6 and 7.
        for (size_t j = 0; j < result.size(); ++j)
            if (!result[j].set_flag)
                result[j] = TavikVisionLib::VPoint2D(mean.inq(int(2 * j)), mean.inq(int(2 * j + 1)));
        return result;
    }
    TavikVisionLib::VPoint2DVec fit(const std::vector<TavikVisionLib::VConfidenceMapBase*>& maps) override
    {
        // One point per map, in map order. Each map's best position is taken by itself, so the
        // training shapes do not influence the fit.
        TavikVisionLib::VPoint2DVec result;
        for (const TavikVisionLib::VConfidenceMapBase* map : maps)
            result.push_back(map->inq_best_position());
        return result;
    }
    using TavikVisionLib::VShapeBase::fit;
    using TavikVisionLib::VShapeBase::train;
};

// A round bump of evidence around a centre.
class TestBumpMap : public TavikVisionLib::VConfidenceMapBase {
public:
    explicit TestBumpMap(const TavikVisionLib::VPoint2D& centre) : centre(centre) {}
    TavikVisionLib::VPoint2D inq_best_position() const override { return centre; }
    double inq_confidence(const TavikVisionLib::VPoint2D& p, int) const override
    {
        // Falls with the squared distance: 1 at the centre, about 0.37 one pixel away and about
        // 0.02 two pixels away.
        return std::exp(-((p.x - centre.x) * (p.x - centre.x) + (p.y - centre.y) * (p.y - centre.y)));
    }
    // The small addend keeps the result above zero where the exponential underflows, for example
    // 30 pixels out, so a logarithm of it stays finite.
    double inq_probability(const TavikVisionLib::VPoint2D& p) const override { return inq_confidence(p, 0) + 1e-12; }
    // Nothing is learnt from an update, so the bump stays where the constructor put it.
    int update(int value, const TavikVisionLib::VTransform2DSim&) override { return value; }
    void reset_models() override {}
    void add_model(const TavikVisionLib::VProbModelMVarGauss&) override {}

private:
    TavikVisionLib::VPoint2D centre;
};

// Describes each keypoint by the 3 x 3 grey values around it, row by row.
class TestGreyPatchDescriptor : public TavikVisionLib::VKeypointDescriptorBase {
public:
    TavikVisionLib::VString inq_component_sub_type() const override { return "TestGreyPatchDescriptor"; }
    int inq_no_opt_parameters() const override { return 0; }
    bool SetOptParameters() override { return true; }
    bool define_opt_parameters() override { return true; }
    TavikVisionLib::VXmlNode write_config_to_xml(TavikVisionLib::VXmlDoc* destination) const override
    {
        return TavikVisionLib::VXmlNode(destination, "descriptor_config");
    }
    bool read_config_from_xml(const TavikVisionLib::VXmlNode&) override { return true; }
    std::vector<TavikVisionLib::VKeypointFeature> inq_descriptors(const TavikVisionLib::VArray& image,
                                                                  const std::vector<TavikVisionLib::VKeypoint>& keypoints,
                                                                  TavikVisionLib::VKeypointBase* = nullptr) override
    {
        std::vector<TavikVisionLib::VKeypointFeature> features;
        // A null pointer means no grey image is available; the result is then empty, not one
        // feature per keypoint.
        const TavikVisionLib::VArray* grey = inq_grey_image(image);
        if (grey == nullptr)
            return features;
        for (const TavikVisionLib::VKeypoint& k : keypoints) {
            TavikVisionLib::VArray column(9, 1);
            const int x = int(k.position.x), y = int(k.position.y);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // Rows and columns outside the image take the nearest edge value. For a
                    // keypoint on row 0, the row above reads row 0 again, so the column always
                    // gets nine values.
                    const int r = std::min(std::max(y + dy, 0), grey->inq_no_rows() - 1);
                    const int c = std::min(std::max(x + dx, 0), grey->inq_no_cols() - 1);
                    // The offsets map to 0 through 8: the upper left neighbour goes to 0, the
                    // keypoint's own pixel to 4 and the lower right to 8.
                    column.set((dy + 1) * 3 + dx + 1, grey->inq(r, c));
                }
            features.emplace_back(k, column);
        }
        return features;
    }
};

// Fits a similarity to the point pairs; the tests may also set a transform.
class TestSimilarityAligner : public TavikVisionLib::VImageAlignBase {
public:
    TavikVisionLib::VString inq_component_sub_type() const override { return "TestSimilarityAligner"; }
    int inq_no_opt_parameters() const override { return 0; }
    bool SetOptParameters() override { return true; }
    bool define_opt_parameters() override { return true; }
    TavikVisionLib::VXmlNode write_config_to_xml(TavikVisionLib::VXmlDoc* destination) const override
    {
        return TavikVisionLib::VXmlNode(destination, "align_config");
    }
    bool read_config_from_xml(const TavikVisionLib::VXmlNode&) override { return true; }
    void compute(TavikVisionLib::VPoint2DVec from, TavikVisionLib::VPoint2DVec to) override
    {
        // The fit is made through a pointer of the concrete type, then moved into transform,
        // replacing whatever was there.
        auto fit = std::make_unique<TavikVisionLib::VTransform2DSim>();
        fit->compute_from_point_vector(from, to);
        source = from;
        target = to;
        transform = std::move(fit);
    }
    double compute_ransac(TavikVisionLib::VPoint2DVec from, TavikVisionLib::VPoint2DVec to,
                          TavikVisionLib::VTransform2DBase*) override
    {
        // Fits all pairs with no sampling or rejection of outliers, so a bad pair shifts the
        // result. The returned 1.0 is fixed and says nothing about the fit.
        compute(from, to);
        return 1.0;
    }
    TavikVisionLib::VPoint2DVec inq_source_points() const override { return source; }
    TavikVisionLib::VPoint2DVec inq_target_points() const override { return target; }
    // Takes ownership of the transform. The stored source and target points stay those of the last
    // compute, so they need not match it.
    void set_transform(std::unique_ptr<TavikVisionLib::VTransform2DBase> t) { transform = std::move(t); }
    using TavikVisionLib::VImageAlignBase::apply;

private:
    TavikVisionLib::VPoint2DVec source, target;
};
