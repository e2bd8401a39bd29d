// Classifiers on OpenCV's learners: standardisation, one-hot answers and
// the two side files.
#include "vision/learning/classify/VClassifyStatModelBase.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"

#include "imaging/multiviewfacedetector/OpenCVFaceDetectorOverrides.h"

#include <string>

namespace TavikVisionLib {

namespace {

// Model files beyond this are not taken for models of ours.
constexpr int64_t max_model_file_bytes = int64_t(1) << 30;
// OpenCV's models nest a few levels (trees store their nodes in lists).
constexpr int max_model_depth = 64;

}  // namespace

// The three texts are kept as bare pointers, not copied, so they must outlive the object; string
// literals do.
VClassifyStatModelBase::VClassifyStatModelBase(const char* class_name, const char* model_key,
                                               const char* model_ending)
    : class_name(class_name), model_key(model_key), model_ending(model_ending)
{
}

VClassifyStatModelBase::~VClassifyStatModelBase() = default;

// Statistics and learner are built in locals and stored after training has returned, so a refused
// call, or one in which the learner throws, leaves the former model, its statistics and its counts
// usable together.
bool VClassifyStatModelBase::train_classifier(const VArray& data, const VArray& labels, int no_classes)
{
    // Samples are columns and input dimensions are rows: a 4 x 100 array is 100 samples of 4
    // values and needs 100 labels.
    const int d = data.inq_no_rows(), n = data.inq_no_cols();
    if (d < 1 || n < 1 || labels.inq_count() != n || no_classes < 1) {
        VError("%s::train_classifier -- needs one label for each of at least one sample\n", class_name);
        return false;
    }
    // Integer responses make OpenCV treat the labels as categories; floating-point responses would
    // be taken as an ordered quantity to regress on.
    cv::Mat responses(n, 1, CV_32S);
    for (int i = 0; i < n; ++i) {
        const double label = labels.inq_data_ptr()[i];
        // Written as a negated range so that a NaN label, which fails both comparisons, is refused
        // too. With no_classes 3 the labels 0, 1 and 2 pass, while -1 and 3 are refused.
        if (!(label >= 0.0 && label < no_classes)) {
            VError("%s::train_classifier -- training labels must lie in 0 .. %d\n", class_name, no_classes - 1);
            return false;
        }
        responses.at<int>(i, 0) = int(label);
    }
    VStandardisation statistics;
    statistics.fit(data);
    // The sample layout and the flag given to train() must agree. For 4 values and 100 samples the
    // learner gets 100 x 4 with ROW_SAMPLE or 4 x 100 with COL_SAMPLE; a mismatch would swap
    // samples with dimensions.
    const bool rows = takes_samples_as_rows();
    try {
        cv::Ptr<cv::ml::StatModel> trained = create_model();
        trained->train(statistics.to_samples(data, rows), rows ? cv::ml::ROW_SAMPLE : cv::ml::COL_SAMPLE,
                       responses);
        // Reached when the learner raised nothing; an exception skips it and the old model stays.
        model = trained;
    } catch (const cv::Exception& e) {
        VError("%s::train_classifier -- training failed: %s\n", class_name, e.what());
        return false;
    }
    // These statistics belong to the model just stored: classification standardises with them, so
    // replacing one without the other would feed the learner values on a different scale.
    standardisation = statistics;
    no_dimensions = unsigned(d);
    no_categories = unsigned(no_classes);
    no_labels = no_classes;
    return true;
}

// The model is tested first because no_dimensions means nothing until training or loading has set
// it. The reports carry classify_one's name, the method this check serves.
bool VClassifyStatModelBase::is_sample_valid(const VArray& sample) const
{
    if (model.empty()) {
        VError("%s::classify_one -- the classifier is not trained\n", class_name);
        return false;
    }
    if (!sample.inq_is_col_vector() || sample.inq_count() != int(no_dimensions)) {
        VError("%s::classify_one -- the sample must be a column of %u values\n", class_name, no_dimensions);
        return false;
    }
    return true;
}

// Expects samples with one sample per row, however the learner was trained, and out already zeroed
// with no_categories rows and a column per sample, since it writes nothing but the ones. A label
// out of range leaves its column zero while the other samples are still answered.
bool VClassifyStatModelBase::predict_rows(const cv::Mat& samples, VArray& out, const char* caller) const
{
    cv::Mat predicted;
    try {
        model->predict(samples, predicted);
    } catch (const cv::Exception& e) {
        VError("%s::%s -- prediction failed: %s\n", class_name, caller, e.what());
        return false;
    }
    bool all_valid = true;
    for (int i = 0; i < samples.rows; ++i) {
        // OpenCV returns class labels as single-precision floats even though training got
        // integers.
        const int label = int(predicted.at<float>(i, 0));
        // no_categories can come from a parameter element, which is not compared with the classes
        // inside the model, so this test keeps the write within out. With 3 categories, label 1
        // for sample 4 sets row 1 of column 4; label 3 sets nothing.
        if (label >= 0 && label < int(no_categories))
            *out.inq_data_ptr(label, i) = 1.0;
        else
            all_valid = false;
    }
    if (!all_valid)
        VError("%s::%s -- the learner predicted a label outside 0 .. %d\n", class_name, caller,
               int(no_categories) - 1);
    return all_valid;
}

// A sample without a valid prediction gives an empty array rather than a zero column, so callers
// can tell failure by the size.
VArray VClassifyStatModelBase::classify_one(const VArray& sample)
{
    if (!is_sample_valid(sample))
        return VArray();
    VArray result;
    result.zeros(int(no_categories), 1);
    if (!predict_rows(standardisation.to_sample(sample), result, "classify_one"))
        return VArray();
    return result;
}

// The result is sized before anything is checked, so callers get one column per sample even on
// failure; unanswered columns stay zero, unlike the empty array of classify_one. The labels
// argument is not used.
VArray VClassifyStatModelBase::classify_many(const VArray& data, const VArray&)
{
    const int n = data.inq_no_cols();
    last_result.zeros(int(no_categories), n);
    if (n == 0)
        return last_result;
    if (model.empty() || data.inq_no_rows() != int(no_dimensions)) {
        VError("%s::classify_many -- needs a trained classifier and samples of %u values\n", class_name,
               no_dimensions);
        return last_result;
    }
    // Rows are asked for even when the learner trained on columns, because predict() reads one
    // sample per row.
    predict_rows(standardisation.to_samples(data, true), last_result, "classify_many");
    return last_result;
}

VXmlNode VClassifyStatModelBase::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    // An empty node stands for "nothing to store", here as well as after a failed write below.
    if (no_dimensions == 0 || model.empty())
        return VXmlNode();
    const VString statistics_file = VClassifyBase::inq_side_file_name(file_name, VString(".bin"));
    const VString model_file = VClassifyBase::inq_side_file_name(file_name, VString(model_ending));
    // A parameter element whose side files are missing would load as a
    // broken classifier: nothing is claimed unless both were written.
    if (!standardisation.write(statistics_file, class_name) || !save_model(model_file))
        return VXmlNode();
    VXmlNode node(destination, inq_params_element_name());
    node.add_property(VString("no_dimensions"), no_dimensions);
    node.add_property(VString("no_categories"), no_categories);
    VSideFileAddSource(node, VString("src"), statistics_file);
    VSideFileAddSource(node, VString(model_key), model_file);
    return node;
}

// Works on locals up to the last check, so a false return leaves the present classifier as it was.
bool VClassifyStatModelBase::read_params_from_xml(const VXmlNode& node)
{
    unsigned stated_dimensions = no_dimensions, categories = no_categories;
    node.inq_prop_val(VString("no_dimensions"), stated_dimensions);
    node.inq_prop_val(VString("no_categories"), categories);
    VString statistics_file, model_file;
    if (!VSideFileInqSource(node, VString("src"), statistics_file)) {
        VPrint("%s::read_params_from_xml -- cannot read the standardisation file name\n", class_name);
        return false;
    }
    VStandardisation statistics;
    if (!statistics.read(statistics_file, class_name))
        return false;
    if (!VSideFileInqSource(node, VString(model_key), model_file)) {
        VError("%s::read_params_from_xml -- cannot read the model file name\n", class_name);
        return false;
    }
    cv::Ptr<cv::ml::StatModel> loaded = load_model(model_file);
    if (loaded.empty())
        return false;
    // Each side file can be sound by itself and still belong to another model. A learner of 12
    // values beside statistics of 10 would be handed samples of the wrong length.
    if (loaded->getVarCount() != statistics.inq_no_dimensions()) {
        VError("%s::read_params_from_xml -- the model takes %d values, the standardisation file has %d\n",
               class_name, loaded->getVarCount(), statistics.inq_no_dimensions());
        return false;
    }
    model = loaded;
    standardisation = statistics;
    // The dimension count is taken from the statistics, which have just been matched against the
    // model, not from the element's attribute.
    no_dimensions = unsigned(statistics.inq_no_dimensions());
    no_categories = categories;
    no_labels = int(categories);
    return true;
}

// Serialises into memory first, so an exception from the learner comes before the model file is
// opened.
bool VClassifyStatModelBase::save_model(const VString& file_name) const
{
    std::string text;
    try {
        // With the MEMORY flag the name ".xml" just selects the format; no file of that name is
        // made.
        cv::FileStorage storage(".xml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
        // The model is wrapped in one named top-level element, which load_model fetches by
        // position, whatever its name.
        storage << model->getDefaultName() << "{";
        model->write(storage);
        storage << "}";
        text = storage.releaseAndGetString();
    } catch (const cv::Exception& e) {
        VError("%s::write_params_to_xml -- the learner cannot store its model: %s\n", class_name, e.what());
        return false;
    }
    VFile file(file_name, 1);
    // close() is part of the condition because buffered data may fail to reach the disk only then.
    if (file.inq_is_open() && file.write(text.data(), 1, unsigned(text.size())) && file.close())
        return true;
    file.discard();
    VError("%s::write_params_to_xml -- cannot write the model file %s\n", class_name,
           file_name.to_std_string().c_str());
    return false;
}

// Returns a null pointer on each failure, which the caller tests with empty().
cv::Ptr<cv::ml::StatModel> VClassifyStatModelBase::load_model(const VString& file_name) const
{
    VFile file(file_name, 0);
    if (!file.inq_is_open())
        return nullptr;
    const int64_t size = file.inq_bytes_left();
    std::string text;
    // The size is bounded before memory is reserved, and the bound of 2^30 also keeps the cast to
    // unsigned below from cutting it.
    if (size > 0 && size <= max_model_file_bytes) {
        text.resize(size_t(size));
        if (!file.read(&text[0], 1, unsigned(size)))
            text.clear();
    }
    // An empty file, an oversized one and a failed read all arrive here as empty text and share
    // one report.
    if (text.empty()) {
        VError("%s::read_params_from_xml -- cannot read the model file %s\n", class_name,
               file_name.to_std_string().c_str());
        return nullptr;
    }
    // OpenCV's parser descends once per level on the stack: deeply nested
    // text would end the program, not the read.
    if (!is_shallow_xml(text, max_model_depth)) {
        VError("%s::read_params_from_xml -- the model file %s is damaged: it is no XML of at most %d levels\n",
               class_name, file_name.to_std_string().c_str(), max_model_depth);
        return nullptr;
    }
    try {
        cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        cv::Ptr<cv::ml::StatModel> loaded = create_empty_model();
        loaded->read(storage.getFirstTopLevelNode());
        // Well-formed XML may still leave the learner untrained; that case falls through to the
        // last report.
        if (loaded->isTrained())
            return loaded;
    } catch (const cv::Exception& e) {
        VError("%s::read_params_from_xml -- the model file %s is damaged: %s\n", class_name,
               file_name.to_std_string().c_str(), e.what());
        return nullptr;
    }
    VError("%s::read_params_from_xml -- the model file %s holds no trained model\n", class_name,
           file_name.to_std_string().c_str());
    return nullptr;
}

}  // namespace TavikVisionLib
