// The vision library's reports: debug output, the log file, long texts and
// the message boxes.
#include "vision/core/diagnostics/VError.h"

#include "vision/core/text/VString.h"

#include "tests/vision/support/ReportCapture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace TavikVisionLib;

namespace {

// Runs each test in a fresh current folder (the default log names are
// relative) and closes any log file it leaves open.
class VErrorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        previous = QDir::currentPath();
        QDir::setCurrent(folder.path());
    }
    // The log file and the message box handler belong to the library, not to the fixture, and
    // would carry over into the next test. The current folder is moved back here because the
    // temporary one is deleted afterwards, together with the fixture's members.
    void TearDown() override
    {
        VCloseLogFile();
        VSetMessageBoxHandler(nullptr);
        QDir::setCurrent(previous);
    }
    QByteArray read(const QString& name)
    {
        // A file that cannot be opened gives a marker text, so it is not mistaken for an empty
        // log.
        QFile f(folder.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir folder;
    QString previous;
};

// "====...\n", an asctime line, "====...\n\n"
const char* const banner_pattern = "^========================\\n\\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\\n"
                                   "========================\\n\\n";

}  // namespace

TEST_F(VErrorTest, WithoutALogFileTextsGoToTheDebugOutputOnce)
{
    ReportCapture reports;
    // The return value is 0 as long as no log file is open, though the text still reaches the
    // debug output.
    EXPECT_EQ(VError("VArray::inq -- bad %s %d\n", "index", 3), 0);
    EXPECT_EQ(VPrint("plain"), 0);
    EXPECT_EQ(reports.texts(), QStringList({"VArray::inq -- bad index 3\n", "plain"}));
}

TEST_F(VErrorTest, AppendLogFileWritesTheBannerThenEveryTextInOrder)
{
    ReportCapture reports;
    VAppendLogFile();
    // With a log open, the result is the number of characters written: "first 1\n" has 8.
    EXPECT_EQ(VError("first %d\n", 1), 8);
    VPrint("second ");
    VPrintLine("third %s", "line");
    VPrintLine(VString("fourth"));
    // VPrintLine adds its line end in the log only. VPrintLines makes it part of each text, so
    // "a\n" shows up in the debug output too.
    VPrintLines({VString("a"), VString("b")});
    // The raw form does not format, so %d needs no argument.
    VPrintRaw("%d raw");
    VCloseLogFile();
    VError("after closing\n");

    const QByteArray log = read("log.txt");
    QRegularExpression banner(banner_pattern);
    // The banner carries the current time, so it is matched by pattern and cut off by its length
    // before the rest is compared exactly.
    QRegularExpressionMatch match = banner.match(QString::fromUtf8(log));
    ASSERT_TRUE(match.hasMatch()) << log.constData();
    EXPECT_EQ(log.mid(match.capturedLength()), "first 1\nsecond third line\nfourth\na\nb\n%d raw");
    // The debug output gets no extra line ends.
    EXPECT_EQ(reports.texts(), QStringList({"first 1\n", "second ", "third line", "fourth", "a\n", "b\n", "%d raw",
                                            "after closing\n"}));

    // Appending keeps what is there and adds a second banner.
    VAppendLogFile();
    VPrint("more");
    VCloseLogFile();
    const QByteArray again = read("log.txt");
    // The whole former content, first banner included, must still lead the file.
    EXPECT_TRUE(again.startsWith(log));
    EXPECT_TRUE(again.endsWith("========================\n\nmore"));
}

TEST_F(VErrorTest, FinishedTextsWithPercentSignsReachBothOutputsUnchanged)
{
    ReportCapture reports;
    // A VString counts as a finished text and is never used as a format; %n or %s in a file name
    // would otherwise read arguments that were not passed. The same holds for text filled in
    // through "%s", which is not formatted a second time.
    const VString name("/photos/%n%s 100%.tif");
    VOpenLogFile(VString(folder.filePath("named.txt")));
    VError(name);
    VPrint(name);
    VPrintLine(name);
    VError("%s\n", "%n%s");
    VCloseLogFile();
    EXPECT_EQ(reports.texts(), QStringList({name.to_q_string(), name.to_q_string(), name.to_q_string(), "%n%s\n"}));
    const QByteArray log = read("named.txt");
    const QByteArray n = name.to_q_string().toUtf8();
    // Of the three copies only the one from VPrintLine is followed by a line end.
    EXPECT_TRUE(log.endsWith(n + n + n + "\n%n%s\n")) << log.constData();
}

TEST_F(VErrorTest, LongTextsAreCutAtTheBufferSize)
{
    ReportCapture reports;
    // The text has to be longer than the report buffer for the cut to show; if the buffer grows
    // past 40000, this length must grow too.
    const std::string long_text(40000, 'x');
    VError("%s", long_text.c_str());
    ASSERT_EQ(reports.texts().size(), 1);
    // One place of the buffer goes to the terminating zero.
    EXPECT_EQ(reports.texts().front().size(), v_report_buffer_size - 1);
}

TEST_F(VErrorTest, OpeningASecondLogClosesTheFirstAndNumberedNamesAreUsed)
{
    VCloseLogFile();  // nothing open: nothing happens
    VOpenLogFile(VString("one.txt"));
    VPrint("to one");
    // Without a name, a numbered file is created in the current folder, which the fixture has made
    // a fresh one; hence exactly one match below. The pattern allows a minus sign before the
    // number.
    VOpenLogFile();
    VPrint("to numbered");
    VCloseLogFile();
    EXPECT_TRUE(read("one.txt").endsWith("to one"));
    const QStringList numbered = QDir(folder.path()).entryList({"Log_*.txt"});
    ASSERT_EQ(numbered.size(), 1);
    EXPECT_TRUE(QRegularExpression("^Log_-?\\d+\\.txt$").match(numbered.front()).hasMatch());
    EXPECT_TRUE(read(numbered.front()).endsWith("to numbered"));

    // Opening truncates.
    VOpenLogFile(VString("one.txt"));
    VCloseLogFile();
    EXPECT_TRUE(read("one.txt").endsWith("========================\n\n"));

    // A log that cannot be opened leaves the debug output alone working.
    ReportCapture reports;
    // The parent folders do not exist and are not created. VError then returns 0, just as if no
    // log had been asked for.
    VOpenLogFile(VString(folder.filePath("missing/folder/log.txt")));
    EXPECT_EQ(VError("still reported\n"), 0);
    EXPECT_EQ(reports.single(), "still reported\n");
}

TEST_F(VErrorTest, MessageBoxesGoThroughTheHandlerAndOffTheGuiThreadAnswerCancel)
{
    QStringList shown;
    // The handler marks questions with "?" and plain messages with "!", which records the kind of
    // box together with its text. Its return value is the answer the caller gets.
    VSetMessageBoxHandler([&shown](const QString& text, bool ok_cancel) {
        shown << (ok_cancel ? "?" : "!") + text;
        return true;
    });
    VMessageBox("%d files", 3);
    VMessageBox(VString("%s stays"));
    EXPECT_TRUE(VMessageBoxOkCancel(VString("Continue?")));
    EXPECT_EQ(shown, QStringList({"!3 files", "!%s stays", "?Continue?"}));

    // The handler is removed first so that the call from the worker has nobody to ask. It must not
    // wait for a box: the text goes to the debug output and the answer is false.
    VSetMessageBoxHandler(nullptr);
    ReportCapture reports;
    // Starting from true shows that the false comes from the call. The join makes the worker's
    // write visible before it is read.
    bool answer = true;
    std::thread worker([&answer] { answer = VMessageBoxOkCancel(VString("from a worker")); });
    worker.join();
    EXPECT_FALSE(answer);
    EXPECT_EQ(reports.single(), "from a worker");
}
