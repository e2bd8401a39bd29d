// VPipelineComponentBase and the component factory: the exact component
// document, the factory's table of families, trained components with side
// files, and the optimisable-parameter document.
#include "vision/framework/components/VPipelineComponentBase.h"

#include "vision/framework/components/VComponentFactory.h"
#include "vision/framework/xml/VXmlDoc.h"

#include "tests/support/SourceFolder.h"
#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/framework/components/TestComponent.h"
#include "tests/vision/support/ReportCapture.h"

#include <QDir>

#include <cstring>
#include <map>
#include <string>

using namespace TavikVisionLib;

namespace {

// The fixture behind the component tests. It makes the test family known to the factory before
// each test, supplies one component with fixed settings, and reads documents back through the same
// factory path. Tests write a component into the temporary folder, compare bytes or reports, then
// check the fields of what comes back.
class VPipelineComponentBaseTest : public XmlTestFiles {
protected:
    void SetUp() override { register_test_family(); }

    // Every setting differs in kind, so one document covers whole numbers, flags, matrices, points
    // and rectangles. Nothing is put in trained, so a document written from this component as it
    // stands carries no trained part.
    static TestComponent filled()
    {
        TestComponent c;
        c.size = 7;
        // This is 2^32 - 1, beyond the range of a 32-bit signed int, so a round trip through a
        // signed type would show.
        c.mask = 4294967295u;
        c.threshold = 1e-7;
        c.enabled = true;
        // These values are exact in binary and need at most three decimals, so they survive
        // six-decimal text unchanged and can be compared with == after reading.
        const double w[] = {0.5, -1.0, 2.25, 3.0, 0.0, -6.125};
        c.weights = VArray(2, 3, w);
        // The second point is left unset on purpose: the reader has to bring it back as unset, not
        // as a point at the origin.
        c.anchors = {VPoint2D(12.5, -3.0), VPoint2D()};
        c.region = VRect(VPoint2D(40.0, 30.5), 16.0, 9.0, 0.25);
        return c;
    }

    // Loads a component document and reads it through the factory.
    std::unique_ptr<TestComponent> read_back(const QString& file_name, bool read_params)
    {
        VXmlDoc doc{VString(file_name)};
        // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(doc.is_loaded());
        std::unique_ptr<VPipelineComponentBase> c =
            VPipelineComponentBase::read_trained_component_from_xml(doc.inq_root(), read_params);
        // Ownership moves from the base pointer to one of the concrete type. A null from the
        // factory passes through the cast as null, so callers test the result before using it.
        return std::unique_ptr<TestComponent>(dynamic_cast<TestComponent*>(c.release()));
    }

    // The working folder, restored when the test ends.
    struct CurrentFolder {
        // The folder is saved when the object is constructed, so it has to be declared before the
        // test calls setCurrent.
        QString saved = QDir::currentPath();
        // Runs as well when a failed ASSERT leaves the test early. The current folder belongs to
        // the whole process, so later tests would otherwise inherit it.
        ~CurrentFolder() { QDir::setCurrent(saved); }
    };
};

// Builds the full report text, newline included, since the tests compare whole strings. An empty
// family leaves two spaces between "object" and "from", which is what an element without a
// component_name must produce.
QString factory_report(const char* family)
{
    return QString("VPipelineComponentBase::read_component_from_xml -- cannot read object ") + family +
           " from the Xml file\n";
}

}  // namespace

TEST_F(VPipelineComponentBaseTest, TheComponentDocumentMatchesTheCommittedFileByteForByte)
{
    const TestComponent c = filled();
    VXmlDoc doc;
    doc.add_root(c.write_component_to_xml(&doc));
    ASSERT_TRUE(doc.save(VString(path("component.xml"))));
    const QByteArray committed = bytes_of(inq_source_path("") + "/tests/vision/framework/data/test_component.xml");
    // Stops if the committed file produced the marker text, so that the next line cannot pass by
    // comparing two markers.
    ASSERT_NE(committed, QByteArray("<missing>"));
    EXPECT_EQ(bytes_of(path("component.xml")), committed);

    std::unique_ptr<TestComponent> back = read_back(path("component.xml"), true);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->size, 7);
    EXPECT_EQ(back->mask, 4294967295u);
    EXPECT_EQ(back->threshold, 0.0);  // 1e-7 has no digit in six decimals
    EXPECT_TRUE(back->enabled);
    EXPECT_TRUE(back->weights == c.weights);
    ASSERT_EQ(back->anchors.size(), 2u);
    EXPECT_EQ(back->anchors[0], c.anchors[0]);
    EXPECT_FALSE(back->anchors[1].set_flag);
    EXPECT_EQ(back->region.centre, c.region.centre);
    EXPECT_EQ(back->region.width, 16.0);
    EXPECT_EQ(back->region.angle, 0.25);
    EXPECT_FALSE(back->params_read);  // one child only: nothing trained
    // filled() sets no name, and an unnamed component is expected to answer with its sub type.
    EXPECT_EQ(back->inq_name(), back->inq_component_sub_type());
}

TEST_F(VPipelineComponentBaseTest, TheFactoryTableListsEveryFamilyInOrder)
{
    struct Row {
        const char* family;
        const char* sub_type;  // a member each family will accept
        bool member_built = true;  // false: the family is built, this member not yet
    };
    const Row rows[] = {
        {"VTopoBase", "VTopoFilterBank"},
        {"VPreProcChain", "VPreProcChain"},
        {"VRegressSinglePredBase", "VRegressLinear"},
        {"VRegressMultiPredBase", "Linear_Multi"},
        {"VKeypointBase", "VKeypointFAST"},
        {"VKeypointDescriptorBase", "VKeypointDescriptorORB"},
        {"VKeypointMatcher", "VKeypointMatcher"},
        {"VImageAlignBase", "VImageAlignRigid"},
        {"VPointTrack", "VPointTrack"},
        {"VUnsharpMask", "VUnsharpMask"},
        {"VRegionDescriptorBase", "VRegionDescriptorHOG"},
        {"VClassifyBinaryBase", "VClassifyLogReg"},
        {"VClassifyMultiClassBase", "VClassifyNearestNeighbour"},
        {"VClassifyOAABase", "VClassifyLogRegOAA"},
        {"VShapeBase", "VShapeNone"},
        {"VProcrustes", "VProcrustes"},
        {"VDimRedBase", "VDimRedKMeans"},
        {"VWordsBase", "VWordsTexton"},
        {"VSegmentDescriptorBase", "VSegmentDescriptorMULTI"},
        {"VSegmentBase", "VSegmentSLIC"},
    };
    // Families built before the member their row names: the family reports
    // the type it cannot make yet.
    const std::map<std::string, QString> member_pending = {
    };
    const std::vector<VComponentFamily> table = VComponentFamilies();
    // More entries than rows are allowed, because the test family follows the listed ones. Fewer
    // must end the test, as the loop indexes the table by row number.
    ASSERT_GE(table.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].family);
        EXPECT_STREQ(table[i].name, rows[i].family);
        VXmlNode element(nullptr, VString("VPipelineComponent"));
        element.add_property("component_name", rows[i].family);
        element.add_property("component_sub_type", rows[i].sub_type);
        VXmlDoc doc;
        doc.add_root(element);
        // Created anew for each row, so a report from one family cannot be counted against the
        // next.
        ReportCapture reports;
        std::unique_ptr<VPipelineComponentBase> c = VPipelineComponentBase::read_component_from_xml(doc.inq_root());
        if (table[i].creator == nullptr || !rows[i].member_built) {
            // Not built yet: the factory says which object it could not make.
            EXPECT_EQ(c, nullptr);
            EXPECT_EQ(reports.single(), factory_report(rows[i].family));
        } else if (member_pending.count(rows[i].family) != 0) {
            EXPECT_EQ(c, nullptr);
            EXPECT_EQ(reports.texts(),
                      QStringList({member_pending.at(rows[i].family), factory_report(rows[i].family)}));
        } else {
            // Fatal, because the lines below dereference the component.
            ASSERT_NE(c, nullptr);
            // One-against-all classifiers are saved under the multi-class family.
            const bool oaa = std::strcmp(rows[i].family, "VClassifyOAABase") == 0;
            EXPECT_EQ(c->inq_component_name(), VString(oaa ? "VClassifyMultiClassBase" : rows[i].family));
            EXPECT_TRUE(reports.none()) << reports.single().toStdString();
        }
    }
    // The test family sits after the listed ones.
    bool found = false;
    // The search starts at index 20, just past the 20 rows, so a test family registered among the
    // listed ones would not be found.
    for (size_t i = std::size(rows); i < table.size(); ++i)
        found = found || std::strcmp(table[i].name, "VTestFamily") == 0;
    EXPECT_TRUE(found);
}

TEST_F(VPipelineComponentBaseTest, TheFactoryNeedsExactNamesAndIgnoresTheElementName)
{
    struct Case {
        const char* text;
        bool made;
        QStringList reports;
    };
    // The reports are listed in the order they are raised. A wrong family name gives only the
    // factory's report, while a right family with a wrong sub type gives the family's own report
    // first and then the factory's.
    const Case cases[] = {
        {"<VPipelineComponent/>", false, {factory_report("")}},
        {"<VPipelineComponent component_name=\"vtestfamily\" component_sub_type=\"VTestComponent\"/>", false,
         {factory_report("vtestfamily")}},
        {"<VPipelineComponent component_name=\"VTestFamily\" component_sub_type=\"vtestcomponent\"/>", false,
         {"VTestFamily:: new instance -- proposed type is not valid\n", factory_report("VTestFamily")}},
        {"<AnyName component_name=\"VTestFamily\" component_sub_type=\"VTestComponent\"/>", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = load_text(c.text);
        ReportCapture reports;
        std::unique_ptr<VPipelineComponentBase> made = VPipelineComponentBase::read_component_from_xml(doc->inq_root());
        EXPECT_EQ(made != nullptr, c.made);
        EXPECT_EQ(reports.texts(), c.reports);
    }
}

TEST_F(VPipelineComponentBaseTest, TrainedComponentsReadTheirSideFileFromAnyFolder)
{
    TestComponent c = filled();
    const double t[] = {1.5, 2.5, 3.5};
    c.trained = VArray(3, 1, t);
    ASSERT_TRUE(QDir(dir.path()).mkpath("models"));
    const QString xml = path("models/model.xml");
    VXmlDoc doc;
    // The writer is given the document's path because the side file is placed and named after it:
    // models/model.xml leads to models/model_test.bin, while the src attribute keeps the bare name
    // model_test.bin.
    doc.add_root(c.write_trained_component_to_xml(&doc, VString(xml)));
    ASSERT_TRUE(doc.save(VString(xml)));
    EXPECT_TRUE(bytes_of(xml).contains("<test_params src=\"model_test.bin\" />"));
    EXPECT_TRUE(QFileInfo::exists(path("models/model_test.bin")));

    CurrentFolder keep;
    ASSERT_TRUE(QDir(dir.path()).mkpath("elsewhere"));
    // From here the bare name no longer resolves against the working folder, so the read succeeds
    // only if the name is taken relative to the document.
    QDir::setCurrent(path("elsewhere"));
    std::unique_ptr<TestComponent> back = read_back(xml, true);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->params_read);
    EXPECT_TRUE(back->trained == c.trained);
    EXPECT_EQ(back->size, 7);

    // Without read_params the second child is left alone.
    std::unique_ptr<TestComponent> config_only = read_back(xml, false);
    ASSERT_NE(config_only, nullptr);
    EXPECT_FALSE(config_only->params_read);
    EXPECT_EQ(config_only->size, 7);
}

// A side file outside the document's folder, or one that is missing, is not
// read, and the component is not made: it would predict untrained.
TEST_F(VPipelineComponentBaseTest, SideFilesOutsideTheDocumentFolderOrMissingLeaveNoComponent)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath("models"));
    VFile outside(VString(path("secret.bin")), 1);
    // A real array is written and closed, so the file exists and the names that lead to it do not
    // fail merely for want of a file.
    ASSERT_TRUE(outside.write(VArray(1, 1)));
    ASSERT_TRUE(outside.close());
    // Seen from the models folder, the first three names all lead to the same secret.bin one level
    // up: by a plain step up, by an absolute path, and by a detour through sub. The last names a
    // file that is never written.
    const QString names[] = {"../secret.bin", path("secret.bin"), "sub/../../secret.bin", "missing.bin"};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray text = QByteArray("<VPipelineComponent component_name=\"VTestFamily\" "
                                           "component_sub_type=\"VTestComponent\"><test_config/>"
                                           "<test_params src=\"") +
                                name.toUtf8() + "\"/></VPipelineComponent>";
        put_bytes(path("models/bad.xml"), text);
        ReportCapture reports;
        // read_params has to be true here, since without it the side file would not be looked at
        // and the component would be made.
        std::unique_ptr<TestComponent> back = read_back(path("models/bad.xml"), true);
        EXPECT_EQ(back, nullptr);
        // Looks for the message among all the reports, because other reports may accompany it.
        EXPECT_FALSE(reports.texts().filter("read_trained_component_from_xml -- cannot read the trained data of "
                                            "VTestComponent").isEmpty())
            << reports.texts().join("|").toStdString();
    }
}

TEST_F(VPipelineComponentBaseTest, OptimisableParameterDocuments)
{
    TestComponent plain;
    // With no parameters defined the element has a count of zero and no children, so it closes
    // itself.
    EXPECT_EQ(saved_bytes(plain.write_opt_parameters_to_xml(nullptr), "plain.xml"),
              QByteArray("<?xml version=\"1.0\"?>\n<VPipelineComponent component_name=\"VTestFamily\" "
                         "component_sub_type=\"VTestComponent\" number_parameters=\"0\" />\n"));

    TestComponent tuned;
    ASSERT_TRUE(tuned.define_opt_parameters());
    saved_bytes(tuned.write_opt_parameters_to_xml(nullptr), "tuned.xml");
    EXPECT_EQ(bytes_of(path("tuned.xml")),
              QByteArray("<?xml version=\"1.0\"?>\n<VPipelineComponent component_name=\"VTestFamily\" "
                         "component_sub_type=\"VTestComponent\" number_parameters=\"2\">\n"
                         "\t<size quantitative=\"1\" initial_value=\"5.000000\" "
                         "possible_values=\"1.000000;3.000000;5.000000;7.000000;9.000000\" />\n"
                         "\t<mode quantitative=\"0\" initial_value=\"exact\" possible_values=\"fast;exact\" />\n"
                         "</VPipelineComponent>\n"));

    VXmlDoc doc{VString(path("tuned.xml"))};
    std::unique_ptr<VPipelineComponentBase> back = VPipelineComponentBase::read_opt_component_from_xml(doc.inq_root());
    ASSERT_NE(back, nullptr);
    const std::vector<VOptParam>& params = back->inq_opt_object()->inq_parameters();
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].inq_name(), VString("size"));
    // States count from 1: the initial value 5 is the third of 1, 3, 5, 7, 9, so the initial state
    // is 3 and not 5.
    EXPECT_EQ(params[0].GetInitialState(), 3.0);
    EXPECT_EQ(params[1].inq_labels(), tuned.inq_parameters()[1].inq_labels());

    // The optimiser's view: states move the component's settings.
    std::vector<VOptParam>& live = back->inq_opt_object()->inq_parameters();
    // State 4 stands for the fourth possible value, 7. Setting it changes only the parameter; the
    // component's size follows when SetOptParameters is called.
    live[0].set_state(4);
    ASSERT_TRUE(back->SetOptParameters());
    // The cast to a reference throws on a wrong type, where a pointer cast would give a null to
    // dereference.
    EXPECT_EQ(dynamic_cast<TestComponent&>(*back).size, 7);
}
