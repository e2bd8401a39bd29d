#pragma once
// Two Gaussian blobs in a few dimensions for the boosted classifiers' tests,
// and the helpers that check their stage lines and write and read their side
// files.
#include "vision/core/array/VArray.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/support/ReportCapture.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <random>

namespace boosted_test_data {

using TavikVisionLib::VArray;

// Class 1 centred at +separation / 2 along every dimension, class 0 at
// -separation / 2, unit spread; alternating labels. One extra dimension is
// constant when asked.
inline void two_blobs(int n, int dimensions, double separation, unsigned seed, VArray& data, VArray& labels,
                      bool constant_dimension = false)
{
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    const int rows = dimensions + (constant_dimension ? 1 : 0);
    data.zeros(rows, n);
    labels.zeros(1, n);
    for (int i = 0; i < n; ++i) {
        const int y = i % 2;
        labels.set(i, y);
        for (int j = 0; j < dimensions; ++j)
            data.set(j, i, normal(generator) + (y != 0 ? 0.5 : -0.5) * separation);
        if (constant_dimension)
            data.set(dimensions, i, 0.7);
    }
}

template <typename Classifier>
double percent_correct(Classifier& classifier, const VArray& data, const VArray& labels)
{
    int correct = 0;
    for (int i = 0; i < data.inq_no_cols(); ++i) {
        const double p = classifier.classify_one(data.inq_col(i)).inq(1);
        if ((p > 0.5) == (labels.inq(i) != 0.0))
            ++correct;
    }
    return 100.0 * correct / data.inq_no_cols();
}

// The stage lines, without the optimiser's notes of its iteration limit.
inline QStringList stage_lines(const ReportCapture& reports)
{
    QStringList lines = reports.texts();
    lines.removeAll("Reached maximum iterations\n");
    return lines;
}

// Exactly count lines of plain training (no evaluation set), stage by stage.
inline void expect_plain_stage_lines(const QStringList& lines, int count)
{
    ASSERT_EQ(lines.size(), count);
    for (int h = 0; h < count; ++h)
        EXPECT_TRUE(QRegularExpression(QString("^Fitted function %1, train log like = \\d+\\.\\d{6}, train percent "
                                               "correct = \\d+\\.\\d{4}\\n$")
                                           .arg(h))
                        .match(lines[h])
                        .hasMatch())
            << lines[h].toStdString();
}

// Writes the classifier's parameters as the one child of a document saved
// as file_name (its side file beside it).
template <typename Classifier>
bool save_params(const Classifier& classifier, const TavikVisionLib::VString& file_name)
{
    TavikVisionLib::VXmlDoc doc;
    TavikVisionLib::VXmlNode root(TavikVisionLib::VString("classifier"));
    root.add_child(classifier.write_params_to_xml(nullptr, file_name));
    doc.add_root(root);
    return doc.save(file_name);
}

// Both classifiers give the same probabilities, to the bit, for the first
// count samples.
template <typename Classifier>
void expect_same_outputs(Classifier& a, Classifier& b, const VArray& data, int count)
{
    for (int i = 0; i < count; ++i) {
        const VArray x = data.inq_col(i);
        EXPECT_EQ(a.classify_one(x).inq(1), b.classify_one(x).inq(1));
    }
}

}  // namespace boosted_test_data
