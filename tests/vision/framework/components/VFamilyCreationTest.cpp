// Creation of family members by type text, and the side-file names that
// components store and resolve.
#include "vision/framework/components/VFamilyCreation.h"

#include "vision/framework/components/VSideFile.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/support/ReportCapture.h"

#include <QDir>

using namespace TavikVisionLib;

namespace {

// A minimal family for the creation functions. Members are owned and destroyed through
// std::unique_ptr<Shape>, which needs the virtual destructor; kind() shows which class was built.
struct Shape {
    virtual ~Shape() = default;
    virtual const char* kind() const = 0;
};
struct ShapeChain : Shape {
    const char* kind() const override { return "chain"; }
};
struct ShapeNone : Shape {
    const char* kind() const override { return "none"; }
};

// The keys are in lower case because VCreateByLowerCaseKey() looks types up in that form; a key
// with capitals would not be found. The table is built once, on the first call, and later calls
// return the same one.
const std::vector<VFamilyKey<Shape>>& shape_keys()
{
    static const std::vector<VFamilyKey<Shape>> keys = {
        {"vshapenone", []() -> std::unique_ptr<Shape> { return std::make_unique<ShapeNone>(); }},
        {"vshapechain", []() -> std::unique_ptr<Shape> { return std::make_unique<ShapeChain>(); }},
    };
    return keys;
}

// Two stages: the type must first be one of the accepted names, capitals included, and then its
// lower-case key selects the creator. A new member therefore needs an entry in both lists.
std::unique_ptr<Shape> new_shape(const VString& type)
{
    const std::vector<VString> accepted = {VString("VShapeNone"), VString("VShapeChain")};
    return VCreateFamilyMember(type, accepted, shape_keys(), "VShapeBase:: new instance -- proposed type is not valid\n");
}

// Gives the side-file tests their own name while taking over the temporary folder and the load and
// save helpers.
class VSideFileTest : public XmlTestFiles {};

}  // namespace

TEST(VFamilyCreationTest, OnlyTheListedClassNamesAreAccepted)
{
    struct Case {
        const char* type;
        const char* kind;  // null: refused
    };
    // The refused types include both wrong capitalisations, the empty text and a name with a
    // trailing blank, so neither case nor blanks are forgiven.
    const Case cases[] = {
        {"VShapeChain", "chain"}, {"VShapeNone", "none"}, {"vshapechain", nullptr},
        {"VSHAPECHAIN", nullptr}, {"", nullptr},           {"VShapeChain ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ReportCapture reports;
        std::unique_ptr<Shape> made = new_shape(VString(c.type));
        if (c.kind == nullptr) {
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(reports.single(), "VShapeBase:: new instance -- proposed type is not valid\n");
        } else {
            ASSERT_NE(made, nullptr);
            EXPECT_STREQ(made->kind(), c.kind);
            EXPECT_TRUE(reports.none());
        }
    }
    // Without the list, any capitalisation of a key is taken.
    for (const char* type : {"vshapechain", "VShapeChain", "VSHAPECHAIN"}) {
        std::unique_ptr<Shape> made = VCreateByLowerCaseKey(VString(type), shape_keys());
        ASSERT_NE(made, nullptr) << type;
        EXPECT_STREQ(made->kind(), "chain");
    }
    // Without the accepted list an unknown type still gives a null pointer; this function takes no
    // report text.
    EXPECT_EQ(VCreateByLowerCaseKey(VString("VShapeOther"), shape_keys()), nullptr);
}

TEST_F(VSideFileTest, SideFilesAreNamedFromTheXmlFile)
{
    EXPECT_EQ(VSideFilePath(VString("/data/models/dict.xml"), VString(".bin")), VString("/data/models/dict.bin"));
    // The ending is recognised in capitals too and replaced by the suffix, which need not begin
    // with a dot. Below, the ".xml" inside the folder name stays, as only the end of the path
    // counts.
    EXPECT_EQ(VSideFilePath(VString("dict.XML"), VString("_dr.bin")), VString("dict_dr.bin"));
    EXPECT_EQ(VSideFilePath(VString("a.xml.d/dict.xml"), VString(".bin")), VString("a.xml.d/dict.bin"));
    // Never the XML file itself.
    EXPECT_EQ(VSideFilePath(VString("dict.cfg"), VString(".bin")), VString("dict.cfg.bin"));

    VXmlNode node(nullptr, VString("params"));
    // Only the file name is stored, without its folder, so a document and its side file can be
    // moved together.
    EXPECT_TRUE(VSideFileAddSource(node, VString("src"), VString("/data/models/dict.bin")));
    EXPECT_TRUE(saved_bytes(node).contains("src=\"dict.bin\""));
}

TEST_F(VSideFileTest, StoredNamesResolveInsideTheDocumentFolderOnly)
{
    struct Case {
        const char* stored;
        const char* resolved;  // below the folder; null: refused
    };
    // A stored name is tidied before it is judged: "sub/../x.bin" becomes "x.bin" and stays
    // inside, while "sub/../../x.bin" ends one level above the folder and is refused. None of
    // these files exist, so the decision rests on the path alone.
    const Case cases[] = {
        {"x.bin", "x.bin"},
        {"sub/x.bin", "sub/x.bin"},
        {"./sub//x.bin", "sub/x.bin"},
        {"sub/../x.bin", "x.bin"},
        {"../x.bin", nullptr},
        {"sub/../../x.bin", nullptr},
        {"..", nullptr},
        {".", nullptr},
        {"/etc/passwd", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        auto doc = load_text(QByteArray("<p src=\"") + c.stored + "\"/>");
        ReportCapture reports;
        VString side("unchanged");
        const bool found = VSideFileInqSource(doc->inq_root(), VString("src"), side);
        if (c.resolved == nullptr) {
            EXPECT_FALSE(found);
            // A refused name gives exactly one report, from the function itself, unlike the
            // missing name at the end of this test.
            EXPECT_EQ(reports.texts().size(), 1);
        } else {
            EXPECT_TRUE(found);
            // The result is an absolute path below the folder of the loaded document, so it does
            // not depend on the working directory.
            EXPECT_EQ(side.to_q_string(), QFileInfo(dir.path()).absoluteFilePath() + "/" + c.resolved);
            EXPECT_TRUE(reports.none());
        }
    }
    // A missing name is left for the family to report.
    auto doc = load_text("<p other=\"x\"/>");
    ReportCapture reports;
    VString side;
    // False without a report means that the property is absent. The caller can then issue its own
    // message without a second one beside it.
    EXPECT_FALSE(VSideFileInqSource(doc->inq_root(), VString("src"), side));
    EXPECT_TRUE(reports.none());
}
