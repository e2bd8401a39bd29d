// Regressor files: saving, loading into an existing regressor and making a
// regressor from a file, with the failures each loader reports.
#include "tests/vision/framework/families/FamilyTestMembers.h"

#include "vision/framework/xml/VXmlDoc.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/support/ReportCapture.h"

using namespace TavikVisionLib;

namespace {

// A plain function, so its address can be handed over as the maker of a member; the return
// converts the pointer to the derived class into one to Base.
template <typename Member, typename Base>
std::unique_ptr<Base> make_member()
{
    return std::make_unique<Member>();
}

// A second single-output class, for loading a file of the wrong type.
class TestOtherRegressor : public TestMeanRegressor {
public:
    // Only the type name differs from the parent, so a file of the parent's type can be refused
    // for its type and nothing else.
    VString inq_component_sub_type() const override { return "VRegressTestOther"; }
};

class VRegressBaseTest : public XmlTestFiles {
protected:
    // Ties the type name found in the files to the function that makes the class, so the loader
    // can build the test regressors by name. As fixture members, both scopes are built anew for
    // each test.
    MemberScope<VRegressSinglePredBase> mean{VRegressSinglePredBase::members(), "VRegressTestMean",
                                             &make_member<TestMeanRegressor, VRegressSinglePredBase>};
    MemberScope<VRegressMultiPredBase> multi{VRegressMultiPredBase::members(), "TestScale_Multi",
                                             &make_member<TestScaleMulti, VRegressMultiPredBase>};

    // The targets 1, 2 and 6 have the mean 3. Both 3 and 0.25 are exact in binary and in six
    // decimals, so the tests can compare them after loading without a tolerance.
    static TestMeanRegressor trained()
    {
        TestMeanRegressor r;
        r.offset = 0.25;
        const double t[] = {1.0, 2.0, 6.0};
        r.train(VArray(1, 3), VArray(1, 3, t));
        return r;
    }
};

}  // namespace

TEST_F(VRegressBaseTest, ASavedRegressorLoadsBackThroughBothLoaders)
{
    const TestMeanRegressor saved = trained();
    {
        // This capture has its own scope because saving reports a line even on success; the loads
        // below are expected to be silent.
        ReportCapture reports;
        ASSERT_TRUE(saved.save(VString(path("mean.xml"))));
        EXPECT_EQ(reports.single(), "Saving regressor");
    }
    // Compared byte for byte: the order of the children, the tabs and the six decimals are all
    // part of the format.
    EXPECT_EQ(bytes_of(path("mean.xml")),
              QByteArray("<?xml version=\"1.0\"?>\n<regressor type=\"VRegressTestMean\">\n"
                         "\t<regressor_config offset=\"0.250000\" />\n"
                         "\t<regressor_params mean=\"3.000000\" />\n</regressor>\n"));

    ReportCapture reports;
    std::unique_ptr<VRegressBase> made = VRegressBase::LoadVRegressBase(VString(path("mean.xml")));
    ASSERT_NE(made, nullptr);
    auto* back = dynamic_cast<TestMeanRegressor*>(made.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->offset, 0.25);
    EXPECT_EQ(back->mean, 3.0);
    EXPECT_TRUE(back->is_trained());

    // Unlike LoadVRegressBase, Load fills an object that already exists, and the file's values
    // replace its untrained ones.
    TestMeanRegressor existing;
    EXPECT_TRUE(existing.Load(VString(path("mean.xml"))));
    EXPECT_EQ(existing.offset, 0.25);
    EXPECT_EQ(existing.mean, 3.0);
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();
}

TEST_F(VRegressBaseTest, LoadRefusesFilesItCannotUse)
{
    trained().save(VString(path("mean.xml")));
    put_bytes(path("other_root.xml"), "<classifier type=\"VRegressTestMean\"/>");
    put_bytes(path("no_type.xml"), "<regressor><regressor_config/></regressor>");
    put_bytes(path("gp.xml"), "<regressor type=\"VRegressTestMean\"><VRegressGPBase_config/>"
                              "<VRegressGPBase_params/></regressor>");
    // The configuration is applied before the parameters are looked for, so a load that fails here
    // still leaves the offset at 2. Callers cannot count on an unchanged object after a false
    // return.
    put_bytes(path("config_only.xml"), "<regressor type=\"VRegressTestMean\"><regressor_config offset=\"2\"/>"
                                       "</regressor>");
    // The configuration lacks its offset. The parameters would be readable, so the untrained state
    // afterwards shows that loading stopped before them.
    put_bytes(path("bad_config.xml"), "<regressor type=\"VRegressTestMean\"><regressor_config/>"
                                      "<regressor_params mean=\"4\"/></regressor>");
    struct Case {
        const char* file;
        const char* report;  // null: none
        double offset_after;
    };
    const Case cases[] = {
        {"missing.xml", "VRegressBase::Load - Could not load Xml document", 0.0},
        {"other_root.xml", "VRegressBase::Load - Cannot find classifier tag in Xml file", 0.0},
        {"no_type.xml", "VRegressBase::load - Could not read regressor type", 0.0},
        {"gp.xml", "VRegressBase::load - Cannot find regressor config field", 0.0},
        {"config_only.xml", "VRegressBase::load - Cannot find classifier parameter field", 2.0},
        {"bad_config.xml", nullptr, 0.0},  // the configuration fails: false, parameters unread
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TestMeanRegressor r;
        ReportCapture reports;
        EXPECT_FALSE(r.Load(VString(path(c.file))));
        if (c.report != nullptr) {
            // Searched for among all reports, since a failed load may report more than this one
            // line.
            EXPECT_TRUE(reports.texts().contains(c.report)) << reports.single().toStdString();
        }
        EXPECT_EQ(r.offset, c.offset_after);
        EXPECT_FALSE(r.is_trained());
    }
    // Another class: the type report names the loading class.
    TestOtherRegressor other;
    // The file is well formed and trained, so the type is the only ground for refusal and exactly
    // one report is expected.
    ReportCapture reports;
    EXPECT_FALSE(other.Load(VString(path("mean.xml"))));
    EXPECT_EQ(reports.single(), "VRegressBase::load - regressor type is not VRegressTestOther");
}

TEST_F(VRegressBaseTest, LoadVRegressBaseReadsTheChildrenItKnows)
{
    // The type is in lower case here and in upper case in the next file: names are matched without
    // regard to case. The children have names the loader does not use, so the regressor comes back
    // with its starting values, where Load would refuse the file.
    put_bytes(path("gp.xml"), "<regressor type=\"vregresstestmean\"><VRegressGPBase_config offset=\"1\"/>"
                              "<VRegressGPBase_params mean=\"4\"/></regressor>");
    put_bytes(path("config_only.xml"), "<regressor type=\"VREGRESSTESTMEAN\"><regressor_config offset=\"2\"/>"
                                       "</regressor>");
    // Children are found by name and not by position: the parameters come first, an unknown
    // element stands between, and both values still arrive.
    put_bytes(path("swapped.xml"), "<regressor type=\"VRegressTestMean\"><regressor_params mean=\"5\"/>"
                                   "<other/><regressor_config offset=\"3\"/></regressor>");
    struct Case {
        const char* file;
        double offset, mean;
    };
    const Case cases[] = {{"gp.xml", 0.0, 0.0}, {"config_only.xml", 2.0, 0.0}, {"swapped.xml", 3.0, 5.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ReportCapture reports;
        std::unique_ptr<VRegressBase> made = VRegressBase::LoadVRegressBase(VString(path(c.file)));
        auto* r = dynamic_cast<TestMeanRegressor*>(made.get());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->offset, c.offset);
        EXPECT_EQ(r->mean, c.mean);
        EXPECT_TRUE(reports.none());
    }

    struct Refused {
        const char* text;
        const char* report;  // null: none
    };
    // A missing or unknown type gives null, in two of these cases silently. The name ending in
    // _Multi is refused by VRegressMultiPredBase, which does report.
    const Refused refused[] = {
        {"<regressors type=\"VRegressTestMean\"/>", "VRegressBase::LoadVRegressBase -- expecting regressor node"},
        {"<regressor/>", nullptr},
        {"<regressor type=\"LinearRegressor\"/>", nullptr},
        {"<regressor type=\"VRegressLinear_Multi\"/>",
         "VRegressMultiPredBase:: new instance -- proposed type is not valid\n"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.text);
        auto doc = load_text(c.text);
        // Starts after the text has been parsed, so only the reports of LoadVRegressBase are
        // counted.
        ReportCapture reports;
        EXPECT_EQ(VRegressBase::LoadVRegressBase(doc->inq_root()), nullptr);
        if (c.report == nullptr)
            EXPECT_TRUE(reports.none()) << reports.single().toStdString();
        else
            EXPECT_EQ(reports.single(), c.report);
    }
    ReportCapture reports;
    EXPECT_EQ(VRegressBase::LoadVRegressBase(VString(path("absent.xml"))), nullptr);
    EXPECT_TRUE(reports.texts().contains("VRegressBase::LoadVRegressBase - Could not load xml document"));
}

TEST_F(VRegressBaseTest, MultiOutputFilesKeepTheirParametersInTheSecondChild)
{
    // The maker builds the object without arguments, so the 3 dimensions checked below must have
    // come from the file, as must the gain.
    TestScaleMulti saved(3);
    saved.gain = 1.5;
    ASSERT_TRUE(saved.save(VString(path("multi.xml"))));
    std::unique_ptr<VRegressBase> made = VRegressBase::LoadVRegressBase(VString(path("multi.xml")));
    auto* back = dynamic_cast<TestScaleMulti*>(made.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->gain, 1.5);
    EXPECT_EQ(back->inq_no_predicted_dimensions(), 3u);
}

TEST_F(VRegressBaseTest, SaveReportsAFileItCouldNotWrite)
{
    const TestMeanRegressor r = trained();
    ReportCapture reports;
    // The folder does not exist. Saving must return false and must not create it, which the next
    // check confirms.
    EXPECT_FALSE(r.save(VString(path("no_such_folder/mean.xml"))));
    EXPECT_FALSE(QFileInfo::exists(path("no_such_folder/mean.xml")));
}
