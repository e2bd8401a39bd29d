// VXmlDoc: loading, the root view, saving over an existing file, and the
// same bytes under a locale with a decimal comma.
#include "vision/framework/xml/VXmlDoc.h"

#include "vision/framework/xml/VXmlNode.h"
#include "vision/framework/xml/VXmlNumbers.h"

#include "vision/core/array/VArray.h"
#include "vision/core/text/VString.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/support/ReportCapture.h"

#include <QDir>
#include <QFileInfo>

#include <clocale>
#include <string>

using namespace TavikVisionLib;

namespace {

class VXmlDocTest : public XmlTestFiles {};

// A document with numbers of every kind the encoding writes.
VXmlNode numbers_node()
{
    VXmlNode node(nullptr, VString("numbers"));
    node.add_property("d", 1234.5678);
    node.add_property("neg", -0.25);
    node.add_property("i", -17);
    std::vector<double> ds = {0.1, 2.5e-3, -7.0};
    node.add_property("ds", ds, nullptr);
    const double values[] = {0.5, 1.5, -2.75, 3.125};
    node.add_property("a", VArray(2, 2, values), nullptr);
    return node;
}

}  // namespace

TEST_F(VXmlDocTest, ANewDocumentIsLoadedWithoutARoot)
{
    ReportCapture reports;
    VXmlDoc doc;
    EXPECT_TRUE(doc.is_loaded());
    VXmlNode root = doc.inq_root();
    EXPECT_EQ(root.inq_name(), VString(""));
    EXPECT_TRUE(root.inq_first_child().inq_is_empty());
    EXPECT_TRUE(reports.none());
}

TEST_F(VXmlDocTest, AFileThatCannotBeParsedLeavesTheDocumentUnloaded)
{
    put_bytes(path("broken.xml"), "<a><b></a>");
    put_bytes(path("empty.xml"), "");
    const QString names[] = {path("missing.xml"), path("broken.xml"), path("empty.xml"), dir.path()};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        VXmlDoc doc;
        EXPECT_FALSE(doc.load(VString(name)));
        EXPECT_FALSE(doc.is_loaded());
        ReportCapture reports;
        EXPECT_TRUE(doc.inq_root().inq_is_empty());
        EXPECT_EQ(reports.single(), "VXmlDoc: inq_root - problem with document\n");
    }
}

TEST_F(VXmlDocTest, DeclarationsAndCommentsDoNotBecomeNodes)
{
    auto doc = load_text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- made by hand -->\n"
                         "<!DOCTYPE top>\n<top a=\"1\"><!-- inside --><child/></top>\n");
    VXmlNode root = doc->inq_root();
    EXPECT_EQ(root.inq_name(), VString("top"));
    EXPECT_EQ(root.inq_first_child().inq_name(), VString("child"));
    EXPECT_EQ(root.inq_folder(), QFileInfo(dir.path()).absoluteFilePath());
}

TEST_F(VXmlDocTest, SavedDocumentsLoadBackAndReplaceTheOldFileWhole)
{
    const QString name = path("doc.xml");
    put_bytes(name, "old contents");
    VXmlDoc doc;
    EXPECT_TRUE(doc.add_root(numbers_node()));
    ASSERT_TRUE(doc.save(VString(name)));
    // Only the document is left in the folder: no temporary file remains.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"doc.xml"});

    VXmlDoc back{VString(name)};
    ASSERT_TRUE(back.is_loaded());
    VXmlNode root = back.inq_root();
    EXPECT_EQ(root.inq_name(), VString("numbers"));
    double d = 0.0;
    EXPECT_TRUE(root.inq_prop_val("d", d));
    EXPECT_DOUBLE_EQ(d, 1234.5678);
    VArray a;
    EXPECT_TRUE(root.inq_prop_val("a", a));
    EXPECT_EQ(a.inq(3), 3.125);

    // A document saved into a folder that does not exist fails and says so.
    EXPECT_FALSE(doc.save(VString(path("no/such/folder/doc.xml"))));
    EXPECT_FALSE(doc.save(VString("")));
}

TEST_F(VXmlDocTest, ANodeGivenUpIsTakenWithoutCopyAndEarlierViewsStayValid)
{
    const QByteArray expected = saved_bytes(numbers_node(), "copied.xml");
    VXmlDoc doc;
    VXmlNode early = doc.inq_root();  // a view of the still empty document
    VXmlNode node = numbers_node();
    ASSERT_TRUE(doc.add_root(std::move(node)));
    EXPECT_TRUE(node.inq_is_empty());
    ASSERT_TRUE(doc.save(VString(path("moved.xml"))));
    EXPECT_EQ(bytes_of(path("moved.xml")), expected);
    // The view still refers to the document: writing through it reaches the
    // top element.
    EXPECT_TRUE(early.add_property("late", 1));
    int late = 0;
    EXPECT_TRUE(doc.inq_root().inq_prop_val("late", late));

    // A document that has a top element already gets a copy appended.
    VXmlNode second(nullptr, VString("second"));
    EXPECT_TRUE(doc.add_root(std::move(second)));
    ASSERT_TRUE(doc.save(VString(path("two.xml"))));
    EXPECT_TRUE(bytes_of(path("two.xml")).endsWith("<second />\n"));
}

TEST_F(VXmlDocTest, NestingIsCappedAtAThousandLevels)
{
    // A chain of depth elements, each holding the next; a sibling after the
    // chain checks that the walk comes back up.
    auto nested = [](int depth) {
        QByteArray text("<top>");
        for (int i = 1; i < depth; ++i)
            text.append("<a>");
        for (int i = 1; i < depth; ++i)
            text.append("</a>");
        return text.append("<b/></top>");
    };
    auto doc = load_text(nested(1000), "deep.xml");
    VXmlNode node = doc->inq_root();
    int levels = 0;
    while (!node.inq_is_empty()) {
        ++levels;
        node = node.inq_first_child();
    }
    EXPECT_EQ(levels, 1000);
    VXmlNode built(nullptr, VString("top"));
    EXPECT_TRUE(built.add_child(doc->inq_root().inq_first_child()));
    VXmlDoc out;
    out.add_root(VXmlNode(built));
    EXPECT_TRUE(out.save(VString(path("deep_out.xml"))));
    VXmlDoc back{VString(path("deep_out.xml"))};
    EXPECT_TRUE(back.is_loaded());

    // One level more, or a great many, is refused with a report.
    for (int depth : {1001, 200000}) {
        put_bytes(path("deeper.xml"), nested(depth));
        ReportCapture reports;
        VXmlDoc deeper;
        EXPECT_FALSE(deeper.load(VString(path("deeper.xml"))));
        EXPECT_EQ(reports.texts().size(), 1);
    }
}

// XML has one top element; the library would see only the first of several,
// so a file with more is refused as damaged.
TEST_F(VXmlDocTest, DocumentsHoldOneTopElement)
{
    struct Case {
        const char* name;
        QByteArray text;
        bool loaded;
    };
    const Case cases[] = {
        {"two top elements", "<a/><b/>", false},
        {"after a declaration", "<?xml version=\"1.0\"?>\n<a x=\"1\"/>\n<a x=\"2\"/>\n", false},
        {"ten thousand", QByteArray("<a/>").repeated(10000), false},
        {"one with comments around", "<!-- before --><a><b/><c/></a>\n<!-- after -->\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_bytes(path("top.xml"), c.text);
        ReportCapture reports;
        VXmlDoc doc;
        EXPECT_EQ(doc.load(VString(path("top.xml"))), c.loaded);
        EXPECT_EQ(doc.is_loaded(), c.loaded);
        if (c.loaded) {
            EXPECT_TRUE(reports.none());
            EXPECT_EQ(doc.inq_root().inq_name(), VString("a"));
        } else {
            EXPECT_EQ(reports.single(),
                      "VXmlDoc::load -- " + path("top.xml") + " has more than one top element and is not read\n");
        }
    }
}

TEST_F(VXmlDocTest, FileNamesWithNonAsciiCharactersWork)
{
    const QString name = path(QString::fromUtf8("st\xC3\xA4" "dte \xE6\x9D\xB1.xml"));
    VXmlDoc doc;
    doc.add_root(numbers_node());
    ASSERT_TRUE(doc.save(VString(name)));
    EXPECT_TRUE(QFileInfo::exists(name));
    VXmlDoc back;
    EXPECT_TRUE(back.load(VString(name)));
    EXPECT_EQ(back.inq_root().inq_name(), VString("numbers"));
}

TEST_F(VXmlDocTest, NumbersAreTheSameUnderADecimalCommaLocale)
{
    const QByteArray c_bytes = saved_bytes(numbers_node(), "c.xml");
    EXPECT_TRUE(c_bytes.contains("d=\"1234.567800\""));

    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    // The C library now writes a decimal comma: the documents must not.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    const std::string german_probe = probe;
    const QByteArray german_bytes = saved_bytes(numbers_node(), "de.xml");
    VXmlDoc doc{VString(path("de.xml"))};
    double d = 0.0;
    std::vector<double> ds;
    const bool read_d = doc.inq_root().inq_prop_val("d", d);
    const bool read_ds = doc.inq_root().inq_prop_val("ds", ds);
    const double parsed = VXmlParseDouble("2.5");
    std::setlocale(LC_ALL, previous.c_str());

    EXPECT_EQ(german_probe, "0,5");
    EXPECT_EQ(german_bytes, c_bytes);
    EXPECT_TRUE(read_d);
    EXPECT_DOUBLE_EQ(d, 1234.5678);
    EXPECT_TRUE(read_ds);
    EXPECT_EQ(ds, (std::vector<double>{0.1, 0.0025, -7.0}));
    EXPECT_EQ(parsed, 2.5);
}
