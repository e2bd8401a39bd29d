// k-nearest-neighbour classification on OpenCV's engine, with its side file.
#include "vision/learning/classify/VClassifyNearestNeighbour.h"

#include "vision/framework/components/VSideFile.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/files/VFile.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// The voted label as the engine returns it, truncated towards zero.
int truncated_label(float value) { return int(value); }

}  // namespace

// The engine object exists from the start, but no_dimensions stays 0 until a training succeeds,
// and is_query_valid refuses queries on that 0.
VClassifyNearestNeighbour::VClassifyNearestNeighbour() : knn(cv::ml::KNearest::create())
{
    no_labels = 0;
}

VClassifyNearestNeighbour::~VClassifyNearestNeighbour() = default;

VString VClassifyNearestNeighbour::inq_component_sub_type() const { return VString("VClassifyNearestNeighbour"); }

VXmlNode VClassifyNearestNeighbour::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, inq_config_element_name());
    node.add_property(VString("no_k_neighbour"), no_k_neighbour);
    return node;
}

VXmlNode VClassifyNearestNeighbour::write_params_to_xml(VXmlDoc* destination, const VString& file_name) const
{
    VXmlNode node(destination, inq_params_element_name());
    const VString side_file = VSideFilePath(file_name, VString("_knn.bin"));
    // One extra row makes room for the labels: 3 x 100 training data gives a 4 x 100 array with
    // the labels in row 3.
    VArray stored(train_data.inq_no_rows() + 1, train_labels.inq_count());
    // The rows are filled only when there is one label per sample, since n values are read from
    // each data row and from the labels alike.
    if (train_data.inq_no_cols() == train_labels.inq_count()) {
        const int n = stored.inq_no_cols();
        for (int r = 0; r < train_data.inq_no_rows(); ++r)
            std::copy(train_data.inq_data_ptr(r, 0), train_data.inq_data_ptr(r, 0) + n, stored.inq_data_ptr(r, 0));
        std::copy(train_labels.inq_data_ptr(), train_labels.inq_data_ptr() + n,
                  stored.inq_data_ptr(stored.inq_no_rows() - 1, 0));
    }
    VFile file(side_file, 1);
    // Open, write and close must all succeed, otherwise the file is discarded. The node is
    // returned either way, so a failed write shows only in the error report.
    if (!file.inq_is_open() || !file.write(stored) || !file.close()) {
        file.discard();
        VError(VString("VClassifyNearestNeighbour::write_params_to_xml -- cannot write ") + side_file +
               VString("\n"));
    }
    VSideFileAddSource(node, VString("knn_src"), side_file);
    // The class count is stored because the labels alone do not give it: a set whose highest label
    // is 2 may still belong to a problem of five classes.
    node.add_property(VString("no_labels"), unsigned(no_labels));
    return node;
}

bool VClassifyNearestNeighbour::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val(VString("no_k_neighbour"), no_k_neighbour);
    // Only the upper end is limited here, and silently: 50 becomes 32. A k below 1 is kept and
    // refused later by is_query_valid.
    no_k_neighbour = std::min(no_k_neighbour, max_neighbours);
    return true;
}

bool VClassifyNearestNeighbour::read_params_from_xml(const VXmlNode& node)
{
    // Without the property the count stays 0, and train_engine then refuses the samples because no
    // label lies below 0.
    unsigned stored_labels = 0;
    node.inq_prop_val(VString("no_labels"), stored_labels);
    no_labels = int(stored_labels);
    VString side_file;
    if (!VSideFileInqSource(node, VString("knn_src"), side_file)) {
        VError("VClassifyNearestNeighbour::read_params_from_xml -- cannot read the side file name\n");
        return false;
    }
    VFile file(side_file, 0);
    if (!file.inq_is_open())
        return false;
    VArray stored;
    // At least two rows are needed, one of data and the last one for the labels.
    if (!file.read(stored) || stored.inq_no_rows() < 2) {
        VError(VString("VClassifyNearestNeighbour::read_params_from_xml -- no samples in ") + side_file +
               VString("\n"));
        return false;
    }
    file.close();
    const int rows = stored.inq_no_rows();
    // With 4 stored rows, rows 0 to 2 are the data and row 3 the labels. Going through
    // train_classifier checks the labels against the stored class count and keeps the arrays, so a
    // reloaded model can be written again.
    return train_classifier(stored.inq_rows(0, rows - 2), stored.inq_row(rows - 1), no_labels);
}

// Does the work for both training methods; caller only names the method in reports. Both checks
// come before any member is changed, so refused input leaves the engine, no_labels and
// no_dimensions as they were. An error raised by the engine itself instead leaves the classifier
// untrained.
bool VClassifyNearestNeighbour::train_engine(const VArray& data, const VArray& labels, int no_classes,
                                             const char* caller)
{
    const int n = data.inq_no_cols();
    if (data.inq_no_rows() < 1 || n < 1 || labels.inq_count() != n) {
        VError("VClassifyNearestNeighbour::%s -- needs one label for each of at least one sample\n", caller);
        return false;
    }
    const double* label = labels.inq_data_ptr();
    for (int i = 0; i < n; ++i) {
        // The condition is written as a negated range test so that NaN, for which both comparisons
        // are false, is refused as well.
        if (!(label[i] >= 0.0 && label[i] < no_classes)) {
            VError("VClassifyNearestNeighbour::%s -- training labels must lie in 0 .. %d\n", caller,
                   no_classes - 1);
            return false;
        }
    }
    no_labels = no_classes;
    try {
        // Samples are columns here but rows in the engine, hence the transpose and ROW_SAMPLE.
        cv::Mat samples = data.inq_transpose().to_cv_mat_float();
        // The reshape gives n rows of one response each, whether the labels came as a row or as a
        // column.
        cv::Mat responses = labels.inq_transpose().to_cv_mat_float().reshape(1, n);
        knn = cv::ml::KNearest::create();
        knn->setIsClassifier(true);
        // This default does not decide the vote, because find_nearest passes no_k_neighbour with
        // each search.
        knn->setDefaultK(max_neighbours);
        knn->train(samples, cv::ml::ROW_SAMPLE, responses);
    } catch (const cv::Exception& e) {
        VError("VClassifyNearestNeighbour::%s -- training failed: %s\n", caller, e.what());
        // The new engine and the zero dimension return the object to its untrained state, so later
        // queries are refused instead of reaching an engine whose training broke off.
        knn = cv::ml::KNearest::create();
        no_dimensions = 0;
        return false;
    }
    no_dimensions = data.inq_no_rows();
    return true;
}

bool VClassifyNearestNeighbour::train_classifier(const VArray& data, const VArray& labels, int no_classes)
{
    if (!train_engine(data, labels, no_classes, "train_classifier"))
        return false;
    // Reached only once the engine has accepted the samples, so refused data never gets into the
    // side file.
    train_data = data;
    train_labels = labels;
    return true;
}

bool VClassifyNearestNeighbour::train_without_copy(const VArray& data, const VArray& labels, int no_classes)
{
    // train_data and train_labels are left untouched, so a model that is to be saved must be
    // trained with train_classifier.
    return train_engine(data, labels, no_classes, "train_without_copy");
}

void VClassifyNearestNeighbour::set_no_k_neighbors(int k)
{
    if (k > max_neighbours) {
        VError("VClassifyNearestNeighbour::set_no_k_neighbors - maximum allowed number of neighbors is 32. "
               "Using 32.\n");
        k = max_neighbours;
    }
    // The new k applies from the next query without retraining, as it is handed to each search.
    no_k_neighbour = k;
}

bool VClassifyNearestNeighbour::is_query_valid(int length, const char* caller) const
{
    // Tested first, so that an untrained classifier is reported as such and not as a mismatch of
    // sample lengths.
    if (no_dimensions == 0) {
        VError("VClassifyNearestNeighbour::%s -- the classifier is not trained\n", caller);
        return false;
    }
    if (no_k_neighbour < 1) {
        VError("VClassifyNearestNeighbour::%s -- the number of neighbours must be at least 1\n", caller);
        return false;
    }
    if (length != no_dimensions) {
        VError("VClassifyNearestNeighbour::%s -- samples have %d values, the training samples %d\n", caller, length,
               no_dimensions);
        return false;
    }
    return true;
}

bool VClassifyNearestNeighbour::find_nearest(const cv::Mat& samples, cv::Mat& results, const char* caller) const
{
    try {
        // results receives one single-precision vote per query row, which is why the callers read
        // it with at<float>(i, 0).
        knn->findNearest(samples, no_k_neighbour, results);
    } catch (const cv::Exception& e) {
        VError("VClassifyNearestNeighbour::%s -- the search failed: %s\n", caller, e.what());
        return false;
    }
    return true;
}

int VClassifyNearestNeighbour::closest_class(const VArray& sample)
{
    if (sample.inq_no_cols() != 1) {
        VError("VClassifyNearestNeighbour::closest_class -- expects input variable data to be a column vector\n");
        // Training admits no negative label, so -1 cannot be mistaken for a class.
        return -1;
    }
    if (!is_query_valid(sample.inq_no_rows(), "closest_class"))
        return -1;
    cv::Mat results;
    if (!find_nearest(sample.inq_transpose().to_cv_mat_float(), results, "closest_class"))
        return -1;
    return truncated_label(results.at<float>(0, 0));
}

VArray VClassifyNearestNeighbour::classify_one(const VArray& sample)
{
    if (sample.inq_no_cols() != 1) {
        VError("VClassifyNearestNeighbour::classify_one -- expects input variable data to be a column vector\n");
        return VArray();
    }
    if (!is_query_valid(sample.inq_no_rows(), "classify_one"))
        return VArray();
    cv::Mat results;
    if (!find_nearest(sample.inq_transpose().to_cv_mat_float(), results, "classify_one"))
        return VArray();
    VArray result;
    result.zeros(no_labels, 1);
    const int label = truncated_label(results.at<float>(0, 0));
    // The test keeps the write inside the no_labels entries. With three classes a vote of 1 gives
    // [0, 1, 0]; a vote outside the range would leave the column all zero.
    if (label >= 0 && label < no_labels)
        result.inq_data_ptr()[label] = 1.0;
    return result;
}

VArray VClassifyNearestNeighbour::classify_many(const VArray& data, const VArray&)
{
    const int n = data.inq_no_cols();
    // Zeroed before any check, so a refused or failed query still returns no_labels rows and one
    // column per sample, all zero, where classify_one returns an empty array.
    last_result.zeros(no_labels, n);
    // The empty batch is tested first and returns without an error report.
    if (n == 0 || !is_query_valid(data.inq_no_rows(), "classify_many"))
        return last_result;
    cv::Mat results;
    if (!find_nearest(data.inq_transpose().to_cv_mat_float(), results, "classify_many"))
        return last_result;
    // Row i of the votes belongs to column i of the data, because the samples were transposed for
    // the search.
    for (int i = 0; i < n; ++i) {
        const int label = truncated_label(results.at<float>(i, 0));
        if (label >= 0 && label < no_labels)
            *last_result.inq_data_ptr(label, i) = 1.0;
    }
    return last_result;
}

}  // namespace TavikVisionLib
