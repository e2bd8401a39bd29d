// The Bayesian classifier: one Gaussian per class, posteriors under equal
// priors, and its side file of Gaussians.
#include "vision/learning/classify/VClassifyBayesian.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"

namespace TavikVisionLib {

namespace {

// The log score of a class that has no Gaussian.
constexpr double missing_class_score = -1e30;

// Indexed by the covariance type number and also the texts of the configuration file: the order
// must follow the enum, and changing a text makes files written earlier fall back to full.
const char* const covariance_names[] = {"full", "diagonal", "spherical"};

// Guards the index into covariance_names; relies on full being the lowest and spherical the
// highest type.
bool is_covariance_type(int type) { return type >= full && type <= spherical; }

}  // namespace

VClassifyBayesian::~VClassifyBayesian() = default;

// The indices 0 and 1 follow the order in which define_opt_parameters adds the parameters, so the
// two methods must change together.
bool VClassifyBayesian::SetOptParameters()
{
    double value = 0.0;
    VOptObject::parameters[0].inq_value(regularisation);
    VOptObject::parameters[1].inq_value(value);
    // Goes through set_opt_value so that the optimiser's double is truncated and range-checked
    // before it becomes a type.
    set_opt_value(1, value);
    return true;
}

bool VClassifyBayesian::define_opt_parameters()
{
    // List and count are reset together, so a second call rebuilds the two parameters instead of
    // adding them again.
    VOptObject::parameters.clear();
    no_parameters = 0;
    const double ridges[] = {0.1, 0.01, 0.001, 0.0001, 0.00001, 1e-6};
    VOptParam ridge;
    ridge.set_values_random_start(VString("regularisation"), VArray(ridges, 6));
    add_parameter(ridge);
    VOptParam type;
    // Start 0, end 2 and step 1 name the three covariance types by number.
    type.set_range_random_start(VString("covariance_type"), 0.0, 2.0, 1.0);
    add_parameter(type);
    return true;
}

// The regularisation is taken as given. A type is truncated towards zero, so 1.9 gives 1
// (diagonal) and 3.0 leaves the type as it was. Other indices change nothing, and the result is
// true in each case.
bool VClassifyBayesian::set_opt_value(int index, double value)
{
    if (index == 0) {
        regularisation = value;
    } else if (index == 1) {
        const int type = int(value);
        if (is_covariance_type(type))
            covariance_type = type;
    }
    return true;
}

VString VClassifyBayesian::inq_component_sub_type() const { return VString("BayesianClassifier"); }

VXmlNode VClassifyBayesian::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("classifier_config"));
    node.add_property(VString("regularisation_value"), regularisation);
    node.add_property(VString("covariance_type"), covariance_names[is_covariance_type(covariance_type) ? covariance_type : full]);
    return node;
}

bool VClassifyBayesian::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val(VString("regularisation_value"), regularisation);
    VString text;
    node.inq_prop_val(VString("covariance_type"), text);
    // -1 marks that no name has matched yet. It does not outlast the method: an unknown text is
    // replaced by full below, so the type stays a valid index.
    covariance_type = -1;
    for (int type = spherical; type >= full; --type)
        if (text == VString(covariance_names[type]))
            covariance_type = type;
    if (covariance_type < 0) {
        VError("VClassifyBayesian::read_config_from_xml -- could not understand covariance type, defaulting to full\n");
        covariance_type = full;
    }
    return true;
}

VXmlNode VClassifyBayesian::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    if (gaussians.empty())
        return VXmlNode();
    VXmlNode node(destination, inq_params_element_name());
    const VString side_file = inq_side_file_name(file_name, VString(".bin"));
    // Writing the side file is part of building the node. The result is not passed on here;
    // VClassifyBase::save watches VFile's count of failed writes instead.
    save_binary(side_file);
    node.add_property(VString("no_dimensions"), unsigned(gaussians[0].inq_no_dimensions()));
    node.add_property(VString("no_categories"), int(gaussians.size()));
    VSideFileAddSource(node, VString("src"), side_file);
    return node;
}

bool VClassifyBayesian::read_params_from_xml(const VXmlNode& node)
{
    // The side file states its own count; the attributes only document it.
    unsigned int stated_dimensions = 0;
    int stated_categories = 0;
    node.inq_prop_val(VString("no_dimensions"), stated_dimensions);
    node.inq_prop_val(VString("no_categories"), stated_categories);
    VString side_file;
    if (!VSideFileInqSource(node, VString("src"), side_file)) {
        VPrint("VClassifyBayesian::read_params_from_xml - Cannot read binary filename\n");
        return false;
    }
    return load_binary(side_file);
}

bool VClassifyBayesian::save_binary(const VString& file_name) const
{
    VFile file(file_name, 1);
    if (!file.inq_is_open())
        return false;
    // A record that cannot be written in full discards the file, and otherwise the answer is that
    // of close, so a failure that shows only on closing is also returned.
    if (!file.write(gaussians)) {
        file.discard();
        return false;
    }
    return file.close();
}

bool VClassifyBayesian::load_binary(const VString& file_name)
{
    VFile file(file_name, 0);
    if (!file.inq_is_open())
        return false;
    // Read into a local vector and moved over only after a complete read, which keeps the present
    // Gaussians and no_labels on any failure.
    std::vector<VProbModelMVarGauss> loaded;
    if (!file.read(loaded)) {
        VError(VString("VClassifyBayesian::load_binary -- the file holds fewer Gaussians than it states: ") +
               file_name + VString("\n"));
        return false;
    }
    gaussians = std::move(loaded);
    // The class count follows the file, one class per Gaussian, whatever the XML attributes state.
    no_labels = int(gaussians.size());
    return true;
}

bool VClassifyBayesian::train_classifier(const VArray& data, const VArray& labels, int no_classes)
{
    // Checked before anything is cleared, so refused labels leave the earlier training in place.
    if (labels.inq_count() != data.inq_no_cols() || labels.inq_length() != labels.inq_count() || no_classes < 0) {
        VError("VClassifyBayesian::train_classifier - the labels do not match the samples\n");
        return false;
    }
    gaussians.clear();
    for (int c = 0; c < no_classes; ++c) {
        // Picks the columns whose label equals c exactly. With labels 0, 2, 2 and three classes,
        // class 0 gets one column, class 1 none and class 2 two. A label outside 0 .. no_classes -
        // 1 matches no class and its sample is passed over.
        const VArray samples = data.inq_cols(labels == double(c));
        VProbModelMVarGauss g;
        if (samples.inq_no_cols() == 0)
            VError("VClassifyBayesian::train_classifier - class %d has no samples and gets no Gaussian\n", c);
        else
            g.fit_ml(samples, VCovType(covariance_type), regularisation);
        // Pushed even when empty: the position in the vector is the class index, and leaving a
        // class out would shift all later ones.
        gaussians.push_back(g);
    }
    no_labels = no_classes;
    return true;
}

// Skips empty models, since class 0 may have had no samples. 0 covers both an empty list and one
// with empty models only, and classify_one takes it as untrained.
int VClassifyBayesian::trained_dimension() const
{
    for (const VProbModelMVarGauss& g : gaussians)
        if (!g.inq_is_empty())
            return g.inq_no_dimensions();
    return 0;
}

VArray VClassifyBayesian::classify_one(const VArray& sample)
{
    const int d = trained_dimension();
    if (d == 0) {
        VError("VClassifyBayesian::classify_one - the classifier is not trained\n");
        return VArray();
    }
    if (!sample.inq_is_col_vector() || sample.inq_count() != d) {
        VError("VClassifyBayesian:: classify one - data is not correct size");
        return VArray();
    }
    const int n = int(gaussians.size());
    VArray scores(n, 1);
    // At least one class has a Gaussian here, because d is not 0, so a missing class is always
    // weighed against a real log density.
    for (int i = 0; i < n; ++i)
        scores.set(i, gaussians[size_t(i)].inq_is_empty() ? missing_class_score
                                                           : gaussians[size_t(i)].inq_one_log_prob(sample));
    // Turns log scores into shares that sum to 1: scores of 0 and -1.0986 give about 0.75 and
    // 0.25. A class at -1e30 vanishes beside any ordinary score.
    scores.exp_sum_norm_col();
    return scores;
}

}  // namespace TavikVisionLib
