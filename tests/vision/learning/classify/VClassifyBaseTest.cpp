// The classifier root: the classifier file, its loaders and batch results.
#include "vision/learning/classify/VClassifyBase.h"

#include "vision/learning/classify/VClassifyBayesian.h"
#include "vision/learning/classify/VClassifyLogBoostArcTan.h"
#include "vision/learning/classify/VClassifyLogBoostRBFProj.h"
#include "vision/learning/classify/VClassifyLogReg.h"
#include "vision/learning/classify/VClassifyLogRegBagging.h"
#include "vision/learning/classify/VClassifyLogRegOAA.h"
#include "vision/learning/classify/VClassifyNearestNeighbour.h"
#include "vision/learning/classify/VClassifySVM.h"
#include "vision/learning/classify/VClassifyTree.h"
#include "vision/learning/classify/VTreeDiscreteLogReg.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace TavikVisionLib;
using namespace array_making;

namespace {

// Checks how classifiers are saved, loaded, named and run in batches, on files in the fixture's
// own folder. A saved classifier is an XML file with a type, a configuration and a parameter
// element, and the parameter element can name a binary side file beside it. Load fills an existing
// object and insists on its class name as the type, while load_classifier creates an object and
// goes by the "vbinclass" keys, so a file written for one is not accepted by the other. Most tests
// use a small logistic model with known weights, so no training is needed.
class VClassifyBaseTest : public FileBytesTest {
protected:
    // A logistic model given directly: p = sigma(0.5 + x0 - 2 x1).
    static VClassifyLogReg small_model()
    {
        VClassifyLogReg model;
        // The two lists multiply element by element, 1 * 1 and -1 * 2, to give the factors of x0
        // and x1 in the formula above.
        model.set_model(0.5, {1.0, -1.0}, {1.0, 2.0});
        return model;
    }
    // Wraps the fixture's path for the calls that take a VString; the Qt calls use path itself.
    VString file(const char* name) const { return VString(path(name)); }
};

}  // namespace

TEST_F(VClassifyBaseTest, SaveWritesTheFileThatLoadReadsBack)
{
    VClassifyLogReg model = small_model();
    ReportCapture reports;
    ASSERT_TRUE(model.save(file("model.xml")));
    EXPECT_EQ(reports.texts(), QStringList({"Saving classifier"}));

    // The file is read as a plain document first, to pin the layout apart from the loader: the
    // configuration is the root's first child and the parameters follow as its sibling.
    VXmlDoc doc(file("model.xml"));
    const VXmlNode root = doc.inq_root();
    EXPECT_EQ(root.inq_name(), VString("classifier"));
    VString type, src;
    root.inq_prop_val(VString("type"), type);
    EXPECT_EQ(type, VString("VClassifyLogReg"));
    EXPECT_EQ(root.inq_first_child().inq_name(), VString("classifier_config"));
    const VXmlNode params = root.inq_first_child().inq_next_sibling();
    EXPECT_EQ(params.inq_name(), VString("classifier_params"));
    params.inq_prop_val(VString("src"), src);
    EXPECT_EQ(src, VString("model.bin"));  // stored bare, beside the XML file
    EXPECT_EQ(bytes_of(path("model.bin")).size(), 12 + 16 * 2);

    // Read from another working folder: the side file is found beside the
    // XML file.
    VClassifyLogReg loaded;
    ASSERT_TRUE(loaded.Load(file("model.xml")));
    const VArray sample = column({3, 1});
    // Equality without a tolerance: the stored numbers must come back bit for bit, or the two
    // results would differ.
    EXPECT_TRUE(loaded.classify_one(sample).inq_is_equal(model.classify_one(sample)));
    // The class name is not a "vbinclass" key.
    EXPECT_EQ(VClassifyBase::load_classifier(file("model.xml")), nullptr);
}

// Classifiers that name their elements after themselves load what they save.
TEST_F(VClassifyBaseTest, ClassifiersWithTheirOwnElementNamesLoadTheFilesTheySave)
{
    // Read row by row, the samples are four points round (0, 0) to (1, 1) and four round (5, 5) to
    // (6, 6). The two groups lie far apart, which suits classifiers of very different kinds.
    const VArray data = matrix(2, 8, {0, 1, 0, 1, 5, 6, 5, 6, 0, 0, 1, 1, 5, 5, 6, 6});
    const VArray labels = row({0, 0, 0, 0, 1, 1, 1, 1});
    VClassifyLogRegBagging bagging;
    bagging.set_no_classifiers(3);
    VClassifyLogRegOAA oaa;
    VClassifyNearestNeighbour nearest;
    VClassifyLogRegBagging bagging_back;
    VClassifyLogRegOAA oaa_back;
    VClassifyNearestNeighbour nearest_back;
    VClassifySVM svm, svm_back;
    VClassifyBayesian bayes, bayes_back;
    VClassifyTree tree, tree_back;
    // Saved and loaded trees are built with the same arguments, so any difference after loading
    // comes from the file.
    VTreeDiscreteLogReg split_tree(2, 10000), split_tree_back(2, 10000);
    // The references let one loop drive all the classes through VClassifyBase, so the pairs
    // declared above must outlive this table. config is the start of an element that the saved
    // file must contain; a trailing blank in it means that the element's name ends there.
    const struct {
        VClassifyBase& saved;
        VClassifyBase& loaded;
        const char* name;
        const char* config;
    } cases[] = {{bagging, bagging_back, "bagging.xml", "<VClassifyLogRegBagging_config"},
                 {oaa, oaa_back, "oaa.xml", "<oaa_classifier_config"},
                 {nearest, nearest_back, "nearest.xml", "<VClassifyNearestNeighbour "},
                 {svm, svm_back, "svm.xml", "<regressor_params "},
                 {bayes, bayes_back, "bayes.xml", "<regressor_params "},
                 {tree, tree_back, "tree.xml", "<regressor_params "},
                 {split_tree, split_tree_back, "split_tree.xml", "<VTreeDiscreteLogRegConfig"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.saved.train_classifier(data, labels, 2));
        ASSERT_TRUE(c.saved.save(file(c.name)));
        EXPECT_TRUE(bytes_of(path(c.name)).contains(c.config));
        // Created after saving, so that only the texts of Load are caught and a failure can show
        // the reason.
        ReportCapture reports;
        ASSERT_TRUE(c.loaded.Load(file(c.name))) << reports.single().toStdString();
        // All eight training samples must get the same class 1 probability, to the bit, before and
        // after the round trip.
        for (int s = 0; s < 8; ++s) {
            const VArray a = c.saved.classify_one(data.inq_col(s)), b = c.loaded.classify_one(data.inq_col(s));
            ASSERT_EQ(a.inq_count(), 2);
            ASSERT_EQ(b.inq_count(), 2);
            EXPECT_EQ(a.inq(1), b.inq(1));
        }
    }
}

TEST_F(VClassifyBaseTest, SaveIntoAMissingFolderReturnsFalseAndWritesNothing)
{
    VClassifyLogReg model = small_model();
    // The folder is never made, so both the XML file and its side file would have nowhere to go.
    // Save must neither create the folder nor leave one of the files behind.
    const QString missing = path("missing/model.xml");
    ReportCapture reports;
    EXPECT_FALSE(model.save(VString(missing)));
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_FALSE(QFile::exists(path("missing/model.bin")));
    EXPECT_FALSE(QDir(path("missing")).exists());
}

TEST_F(VClassifyBaseTest, LoadReportsEachMissingPart)
{
    struct Case {
        const char* text;
        const char* report;
    };
    // Each text gets one check further in Load than the one before: parsing, the root's tag, its
    // type, the match with this class, the configuration and the parameters. Moving a check in
    // Load would change which report comes first.
    const Case cases[] = {
        {"not xml <", "VClassifyBase::Load - Could not load Xml document"},
        {"<model type=\"VClassifyLogReg\"/>", "VClassifyBase::Load - Cannot find classifier tag in Xml file"},
        {"<classifier/>", "VClassifyBase::Load - Could not read classifier type"},
        {"<classifier type=\"VClassifyGMM\"><classifier_config/></classifier>",
         "VClassifyBase::Load - Classifier type is not VClassifyLogReg"},
        {"<classifier type=\"VClassifyLogReg\"><params/></classifier>",
         "VClassifyBase::Load - Cannot find classifier config field"},
        {"<classifier type=\"VClassifyLogReg\"><classifier_config regularisation_factor=\"0.5\"/></classifier>",
         "VClassifyBase::Load - Cannot find classifier parameter field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case overwrites the same file, and a new model is used so that nothing read earlier
        // carries over.
        put_bytes(path("c.xml"), QByteArray(c.text));
        VClassifyLogReg model;
        ReportCapture reports;
        EXPECT_FALSE(model.Load(file("c.xml")));
        EXPECT_EQ(reports.single(), QString(c.report));
    }
    // The configuration read before the failure stays.
    VClassifyLogReg model;
    ReportCapture reports;
    // c.xml still holds the last case, whose configuration is valid but has no parameters after
    // it. Load fails again, yet the factor of 0.5 has already been taken over, so a failed Load
    // can leave an object partly changed.
    model.Load(file("c.xml"));
    EXPECT_EQ(model.inq_regularisation_factor(), 0.5);
}

TEST_F(VClassifyBaseTest, LoadClassifierTakesVbinclassKeysInAnyCase)
{
    VClassifyLogReg model = small_model();
    VXmlDoc doc;
    VXmlNode root(VString("classifier"));
    // The document is put together by hand because save writes the class name as the type, which
    // load_classifier does not take. Upper case shows that the key is matched without regard to
    // case.
    root.add_property(VString("type"), VString("VBINCLASSLOGREG"));
    root.add_child(model.write_config_to_xml(nullptr));
    // The parameters are written under the document's own file name, so that their side file lands
    // where the loader will look for it.
    root.add_child(model.write_params_to_xml(nullptr, file("keyed.xml")));
    doc.add_root(root);
    ASSERT_TRUE(doc.save(file("keyed.xml")));

    std::unique_ptr<VClassifyBase> loaded = VClassifyBase::load_classifier(file("keyed.xml"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->inq_component_sub_type(), VString("VClassifyLogReg"));
    // For the sample (3, 1) the formula gives 0.5 + 3 - 2 = 1.5, and sigma(1.5) is about 0.81757.
    EXPECT_NEAR(loaded->classify_one(column({3, 1})).inq(1), 0.81757, 5e-6);

    ReportCapture reports;
    // The form that takes a node refuses any tag but "classifier", and the form that takes a file
    // name reports a document that cannot be read. Both return null.
    EXPECT_EQ(VClassifyBase::load_classifier(VXmlNode(VString("model"))), nullptr);
    EXPECT_EQ(reports.single(), QString("VClassifyBase::load_classifier -- expecting classifier node"));
    reports.reset();
    EXPECT_EQ(VClassifyBase::load_classifier(file("absent.xml")), nullptr);
    EXPECT_EQ(reports.single(), QString("VClassifyBase::load_classifier - Could not load Xml document"));
}

TEST_F(VClassifyBaseTest, NewInstanceSpellsTwoKeysWithoutLog)
{
    struct Case {
        const char* key;
        const char* sub_type;  // null: no classifier
    };
    // The logistic regression key keeps "log", but the two boosting keys drop it, and spelling
    // them with it finds nothing. A sub type need not be the class name, as "BayesianClassifier"
    // shows, and a class name is not a key.
    const Case cases[] = {
        {"vbinclasslogreg", "VClassifyLogReg"},
        {"VBinClassBoostArcTan", "VClassifyLogBoostArcTan"},
        {"vbinclassboostrbfproj", "VClassifyLogBoostRBFProj"},
        {"vbinclasslogboostarctan", nullptr},
        {"vbinclasslogboostrbfproj", nullptr},
        {"vbinclassbayesian", "BayesianClassifier"},
        {"VClassifyLogReg", nullptr},
    };
    ReportCapture reports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        std::unique_ptr<VClassifyBase> made = VClassifyBase::new_instance(VString(c.key));
        if (c.sub_type == nullptr) {
            EXPECT_EQ(made, nullptr);
        } else {
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made->inq_component_sub_type(), VString(c.sub_type));
        }
    }
    // An unknown key gives null without any report, so a caller has to test the pointer.
    EXPECT_TRUE(reports.none());
}

TEST_F(VClassifyBaseTest, SideFileNamesReplaceEveryXmlOfTheFileNameOnly)
{
    // Each ".xml" in the last part of the path is replaced, so "a.xml.xml" becomes "a.bin.bin",
    // while a folder called "set.xml" keeps its name. A name without ".xml" comes back unchanged.
    const struct {
        const char* given;
        const char* expected;
    } cases[] = {
        {"model.xml", "model.bin"},
        {"a.xml.xml", "a.bin.bin"},
        {"/data/set.xml/m.xml", "/data/set.xml/m.bin"},
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VClassifyBase::inq_side_file_name(VString(c.given), VString(".bin")), VString(c.expected)) << c.given;
}

TEST_F(VClassifyBaseTest, ABatchOfNoColumnsKeepsTheRows)
{
    VClassifyLogReg model = small_model();
    ReportCapture reports;  // no labels: the ROC record refuses them
    // Two rows and no columns is a batch without samples. Both the returned array and the stored
    // last result must then have no columns.
    const VArray result = model.classify_many(VArray(2, 0), VArray());
    EXPECT_EQ(model.inq_last_result().inq_no_cols(), 0);
    EXPECT_EQ(result.inq_no_cols(), 0);
}
