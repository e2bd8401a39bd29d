// VDimRedBase: the defaults members inherit, the side-file header and
// creation by name.
#include "vision/framework/features/VDimRedBase.h"

#include "vision/descriptors/reduction/VDimRedKMeans.h"
#include "vision/framework/xml/VXmlDoc.h"

#include "vision/core/files/VFile.h"
#include "vision/core/numerics/VRandom.h"

#include "tests/vision/framework/features/FeatureTestMembers.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <QFileInfo>

using namespace TavikVisionLib;

namespace {

class VDimRedBaseTest : public FileBytesTest {};

// Nine points as columns, in three tight groups near 0, 5 and 9; the second feature is the
// negative of the first.
VArray three_clusters()
{
    VArray data(2, 9);
    const double xs[] = {0, 0.1, 0.2, 5, 5.1, 5.2, 9, 9.1, 9.2};
    for (int i = 0; i < 9; ++i) {
        data.set(0, i, xs[i]);
        data.set(1, i, -xs[i]);
    }
    return data;
}

}  // namespace

TEST_F(VDimRedBaseTest, TrainingWithLabelsIgnoresTheLabels)
{
    TestReduction r;
    const VArray data = three_clusters();
    // The base passes the data on to the member's one-argument train and hands back its result,
    // here the fixed 2.0.
    EXPECT_EQ(r.train(data, VArray::ones_array(1, 9, 1)), 2.0);
    EXPECT_TRUE(r.trained_on == data);
    EXPECT_EQ(r.inq_component_name(), VString("VDimRedBase"));

    ReportCapture reports;
    // Members that cannot reconstruct inherit this: an empty array and a single report.
    EXPECT_TRUE(r.reconstruct(VArray::ones_array(1, 9, 1)).inq_is_empty());
    EXPECT_EQ(reports.single(),
              "Dimensionality Reduction::Reconstruct - Not implemented for this dimensionality reduction method");

    VXmlDoc doc;
    // The default writes a bare element without children, and reading accepts even an empty node,
    // so a member without parameters needs no override.
    doc.add_root(r.write_params_to_xml(&doc, "anything.xml"));
    EXPECT_EQ(doc.inq_root().inq_name(), VString("VDimRedBaseParams"));
    EXPECT_TRUE(doc.inq_root().inq_first_child().inq_is_empty());
    EXPECT_TRUE(r.read_params_from_xml(VXmlNode()));
}

TEST_F(VDimRedBaseTest, TheBaseSideFileHoldsTheTwoDimensionsInEightBytes)
{
    // Seeded so that the random choices in the clustering repeat from run to run.
    VRandSeed(3u);
    // This constructor already trains: the dimensions are set straight afterwards. Two features
    // per column go in, and one value comes out.
    VDimRedKMeans k(three_clusters(), 3, 10);
    ASSERT_EQ(k.inq_input_dimensions(), 2);
    ASSERT_EQ(k.inq_output_dimensions(), 1);
    ASSERT_TRUE(k.save_binary(VString(path("k.bin"))));
    // Input dimension first, then output, each as four little-endian bytes: 02 00 00 00 01 00 00
    // 00. Nothing else follows, so the cluster centres are not in this file.
    EXPECT_EQ(bytes_of(path("k.bin")), le32({2, 1}));

    VDimRedKMeans back;
    ASSERT_TRUE(back.load_binary(VString(path("k.bin"))));
    EXPECT_EQ(back.inq_input_dimensions(), 2);
    EXPECT_EQ(back.inq_output_dimensions(), 1);
}

TEST_F(VDimRedBaseTest, SavingAndLoadingReportFailuresAsFalse)
{
    TestReduction r;
    // Trained first, so the object has dimensions to write and the failure below comes from the
    // path.
    r.train(three_clusters());
    ReportCapture reports;
    // A folder that does not exist: nothing opens.
    EXPECT_FALSE(r.save_binary(VString(path("missing/k.bin"))));
    EXPECT_FALSE(QFileInfo::exists(path("missing/k.bin")));
    EXPECT_FALSE(r.load_binary(VString(path("none.bin"))));
    // A file cut after the first dimension: a failed read changes nothing.
    put_bytes(path("short.bin"), le32({7}));
    TestReduction other;
    EXPECT_FALSE(other.load_binary(VString(path("short.bin"))));
    // The file does supply a 7 before it ends. Storing each number as it is read would leave 7
    // beside an output of 0, so both must be read before either is set.
    EXPECT_EQ(other.inq_input_dimensions(), 0);
    EXPECT_EQ(other.inq_output_dimensions(), 0);
    EXPECT_FALSE(reports.none());
}

TEST_F(VDimRedBaseTest, CreationMakesKMeansAndRefusesOtherTexts)
{
    EXPECT_EQ(VDimRedBase::inq_sub_types(), (std::vector<VString>{"VDimRedKMeans", "VDimRedLDA", "VDimRedPCA"}));
    {
        ReportCapture reports;
        std::unique_ptr<VDimRedBase> k = VDimRedBase::new_instance("VDimRedKMeans");
        // The factory returns a base pointer, so the cast checks which class was really made.
        ASSERT_NE(dynamic_cast<VDimRedKMeans*>(k.get()), nullptr);
        EXPECT_EQ(k->inq_component_sub_type(), VString("VDimRedKMeans"));
        EXPECT_TRUE(reports.none());
    }
    // Both changed spellings fail, so case counts; the empty text and an unlisted name get the
    // same report.
    for (const char* type : {"vdimredkmeans", "VDIMREDKMEANS", "", "VDimRedICA"}) {
        SCOPED_TRACE(type);
        ReportCapture reports;
        EXPECT_EQ(VDimRedBase::new_instance(type), nullptr);
        EXPECT_EQ(reports.single(), "VDimRedBase:: new instance -- proposed type is not valid\n");
    }
}
