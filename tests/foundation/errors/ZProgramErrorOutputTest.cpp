/*
 * Tests how internal program errors travel from the free report functions to whichever reporter is
 * installed, and what that reporter does with them. The installed reporter is one process-wide
 * pointer, so a test that replaces it has to put the old one back, by a scope object or by hand.
 * Passing null selects the console reporter. The message-box reporter opens boxes on the GUI
 * thread, sends reports from other threads to the debug output, and drops repeats while still
 * counting them.
 */
#include "foundation/errors/ZProgramErrorOutput.h"

#include "foundation/text/ZWideString.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// Puts the console reporter in place for one test and restores the one that
// was installed before.
class ConsoleReporterScope {
public:
    // The initialiser saves the current reporter before the body replaces it; the other way round,
    // the destructor would restore the console.
    ConsoleReporterScope() : previous(inq_program_error_output()) { set_program_error_output(nullptr); }
    ~ConsoleReporterScope() { set_program_error_output(previous); }

private:
    ZProgramErrorOutput* previous;
};

// The message-box reporter with its two outlets recorded instead of shown.
class ObservedMessageBoxOutput : public ZProgramErrorOutputQMsgBox {
public:
    QStringList boxes() const
    {
        // The recorded lists are filled from worker threads in some tests, so reads and writes
        // both take the mutex. Returning a copy lets the caller look at the list after the lock is
        // gone.
        std::lock_guard<std::mutex> lock(mutex);
        return box_texts;
    }
    QStringList debug_lines() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return debug_texts;
    }

protected:
    void show_message_box(const QString& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        box_texts << text;
    }
    void write_debug_output(const QString& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        debug_texts << text;
    }

private:
    // Mutable because the const accessors have to lock it.
    mutable std::mutex mutex;
    QStringList box_texts;
    QStringList debug_texts;
};

} // namespace

TEST(ZProgramErrorOutputTest, ConsoleReportWritesFileLineAndMessage)
{
    ConsoleReporterScope console;
    testing::internal::CaptureStdout();
    // The result is false when execution should simply go on; a reporter can return true instead,
    // as the recording one does below. With an empty message the output ends after the first line,
    // without a blank second one.
    EXPECT_FALSE(report_program_error(ZWideString(), "ZWStream.cpp", 120));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: Internal program error at ZWStream.cpp:120\n");

    testing::internal::CaptureStdout();
    EXPECT_FALSE(report_program_error(ZWideString(u"x"), "a.cpp", -1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: Internal program error at a.cpp:-1\nx\n");

    // Wide text reaches the console as UTF-8.
    testing::internal::CaptureStdout();
    report_program_error(ZWideString(u"caf\u00e9 \u263A"), "b.cpp", 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: Internal program error at b.cpp:2\ncaf\xC3\xA9 \xE2\x98\xBA\n");
}

TEST(ZProgramErrorOutputTest, ConsoleVerboseReportAndErrorLine)
{
    ConsoleReporterScope console;
    testing::internal::CaptureStdout();
    // The verbose form puts the line before the file name and the message after a comma inside the
    // brackets. An empty message must take its comma along, which the next case checks.
    EXPECT_FALSE(report_program_error_verbose(ZWideString(u"sizes 3 and 4"), "ZVector.cpp", 77));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: Internal program error.  The program may crash or become unstable, so you are advised to "
              "quit and restart.  Press Retry or Ignore to attempt to continue.\n(Error at line 77 in "
              "'ZVector.cpp', sizes 3 and 4).\n");

    testing::internal::CaptureStdout();
    report_program_error_verbose(ZWideString(), "ZVector.cpp", 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: Internal program error.  The program may crash or become unstable, so you are advised to "
              "quit and restart.  Press Retry or Ignore to attempt to continue.\n(Error at line 5 in "
              "'ZVector.cpp').\n");

    testing::internal::CaptureStdout();
    // Text is written exactly as given, so callers supply their own line feed.
    write_error_line(ZWideString(u"no line feed"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no line feed");
}

TEST(ZProgramErrorOutputTest, InstalledReporterReceivesReportsAndItsResult)
{
    {
        // The recorder puts itself in place when constructed, so no set call is needed. The inner
        // block ends its life before the second recorder is made.
        RecordingErrorOutput errors;
        EXPECT_FALSE(report_program_error(ZWideString(u"first"), "f.cpp", 10));
        report_program_error_verbose(ZWideString(u"second"), "g.cpp", 20);
        write_error_line(ZWideString(u"third"));
        const std::vector<RecordedProgramError> reports = errors.reports();
        // An assertion and not an expectation, because the lines below index both entries.
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].message, ZWideString(u"first"));
        EXPECT_EQ(reports[0].source_file, "f.cpp");
        EXPECT_EQ(reports[0].line, 10);
        EXPECT_FALSE(reports[0].verbose);
        EXPECT_TRUE(reports[1].verbose);
        // Text from write_error_line is kept apart from the reports, which is why the count above
        // is 2 and not 3.
        EXPECT_EQ(errors.written_texts(), QStringList{QStringLiteral("third")});
    }
    {
        // This recorder answers true, and report_program_error has to pass that answer back to its
        // caller.
        RecordingErrorOutput breaking(true);
        EXPECT_TRUE(report_program_error(ZWideString(u"stop"), "h.cpp", 1));
    }
}

TEST(ZProgramErrorOutputTest, NullReinstallsTheConsoleReporter)
{
    ZProgramErrorOutput* const previous = inq_program_error_output();
    install_message_box_error_output();
    ZProgramErrorOutput* const message_box = inq_program_error_output();
    EXPECT_NE(dynamic_cast<ZProgramErrorOutputQMsgBox*>(message_box), nullptr);
    install_message_box_error_output();  // the same static reporter again
    EXPECT_EQ(inq_program_error_output(), message_box);

    set_program_error_output(nullptr);
    // The cast gives null for any reporter that is not a message box; the captured output below
    // then shows that it is the console.
    EXPECT_EQ(dynamic_cast<ZProgramErrorOutputQMsgBox*>(inq_program_error_output()), nullptr);
    testing::internal::CaptureStdout();
    report_program_error(ZWideString(u"to the console"), "c.cpp", 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: Internal program error at c.cpp:3\nto the console\n");
    set_program_error_output(previous);
}

TEST(ZProgramErrorOutputTest, DestroyingTheMessageBoxReporterRestoresTheConsole)
{
    ZProgramErrorOutput* const previous = inq_program_error_output();
    ZProgramErrorOutput* console = nullptr;
    {
        // Installs the console just long enough to learn its address, then puts the old reporter
        // back.
        ConsoleReporterScope scope;
        console = inq_program_error_output();
    }
    {
        ObservedMessageBoxOutput box;
        // The box dies while still installed. Its destructor has to put the console in its place,
        // or the global pointer would dangle.
        set_program_error_output(&box);
    }
    EXPECT_EQ(inq_program_error_output(), console);

    // A reporter installed after it stays installed.
    RecordingErrorOutput* recording = nullptr;
    {
        ObservedMessageBoxOutput box;
        set_program_error_output(&box);
        // Allocated on the heap so that it outlives the box. It replaces the box on construction,
        // so the box's destructor must notice that it is no longer the installed reporter and
        // leave the pointer alone.
        recording = new RecordingErrorOutput;
    }
    EXPECT_EQ(inq_program_error_output(), recording);
    delete recording;
    set_program_error_output(previous);
}

TEST(ZProgramErrorOutputTest, MessageBoxOnTheGuiThreadShowsEscapedRichText)
{
    // The rest relies on the test body running on the GUI thread; elsewhere the reports would go
    // to the debug output and the boxes would stay empty.
    ASSERT_TRUE(ZProgramErrorOutputQMsgBox::is_gui_thread());
    ObservedMessageBoxOutput box;
    EXPECT_FALSE(box.report_error(ZWideString(u"a<b & \"c\""), "dir/<x>.cpp", 12));
    ASSERT_EQ(box.boxes().size(), 1);
    // File name and message are both escaped before they go into the markup, so "<x>" in a path
    // cannot become a tag.
    EXPECT_EQ(box.boxes()[0],
              QStringLiteral("<p><b>Warning: Internal program error</b></p><p>Please contact support for "
                             "assistance.</p><hr><p>dir/&lt;x&gt;.cpp:12: a&lt;b &amp; &quot;c&quot;</p>"));
    EXPECT_TRUE(box.debug_lines().isEmpty());

    // The message is appended even when empty.
    box.report_error(ZWideString(), "f.cpp", 1);
    EXPECT_TRUE(box.boxes()[1].endsWith(QStringLiteral("<p>f.cpp:1: </p>")));

    // Text that did not come from report_error is shown as plain text.
    box.report_error_verbose(ZWideString(u"<i>x</i>"), "v.cpp", 9);
    ASSERT_EQ(box.boxes().size(), 3);
    // The verbose path has to escape as well: the tags of the message may appear as text but not
    // as markup.
    EXPECT_TRUE(box.boxes()[2].contains(QStringLiteral("&lt;i&gt;x&lt;/i&gt;")));
    EXPECT_FALSE(box.boxes()[2].contains(QStringLiteral("<i>")));
}

TEST(ZProgramErrorOutputTest, MessageBoxReporterNeverOpensAWindowOffTheGuiThread)
{
    ObservedMessageBoxOutput box;
    ZProgramErrorOutput* const previous = inq_program_error_output();
    set_program_error_output(&box);
    // Both flags start with the value that fails the test, so a worker that never ran cannot pass
    // unnoticed.
    bool worker_is_gui = true;
    bool result = true;
    std::thread worker([&] {
        worker_is_gui = ZProgramErrorOutputQMsgBox::is_gui_thread();
        result = report_program_error(ZWideString(u"from a worker"), "k.cpp", 44);
    });
    // Joining first makes it valid to read the flags without a lock, and guarantees that no report
    // is under way when the reporter is swapped back.
    worker.join();
    set_program_error_output(previous);

    EXPECT_FALSE(worker_is_gui);
    EXPECT_FALSE(result);
    EXPECT_TRUE(box.boxes().isEmpty());
    EXPECT_EQ(box.debug_lines(), QStringList{QStringLiteral("Internal program error at k.cpp:44, from a worker")});
}

TEST(ZProgramErrorOutputTest, TheInstalledMessageBoxReporterWritesWorkerReportsToTheDebugOutput)
{
    // The real reporter: a window opened off the GUI thread would abort Qt.
    ZProgramErrorOutput* const previous = inq_program_error_output();
    install_message_box_error_output();
    std::vector<std::thread> workers;
    // Each worker captures its own i by value as the line number, so the four reports differ and
    // are not repeats of one another.
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([i] { EXPECT_FALSE(report_program_error(ZWideString(u"worker"), "w.cpp", i)); });
    for (std::thread& w : workers)
        w.join();
    set_program_error_output(previous);
}

TEST(ZProgramErrorOutputTest, ReportsFromManyThreadsAreAllDelivered)
{
    RecordingErrorOutput errors;
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([] {
            for (int i = 0; i < 100; ++i)
                Z_PROGRAM_ERROR(ZWideString(u"concurrent"));
        });
    for (std::thread& w : workers)
        w.join();
    // All 8 * 100 reports count although their text is identical: dropping repeats is the business
    // of the message-box reporter, not of this recorder.
    EXPECT_EQ(errors.count(), 800);
    EXPECT_TRUE(errors.contains(u"concurrent"));
}

TEST(ZProgramErrorOutputTest, ARepeatedReportIsShownAndLoggedOnceButCounted)
{
    ObservedMessageBoxOutput box;
    ZProgramErrorOutput* const previous = inq_program_error_output();
    set_program_error_output(&box);
    // The counter covers the whole process, including earlier tests, so the check at the end uses
    // the difference.
    const long before = inq_n_program_errors();
    // A check failing on every pass of a render loop, off the GUI thread.
    std::thread worker([] {
        // The two reports alternate, so remembering just the latest one would not be enough to
        // recognise a repeat.
        for (int pass = 0; pass < 500; ++pass) {
            report_program_error(ZWideString(u"no pixel map"), "run.cpp", 120);
            report_program_error(ZWideString(u"locked without a container"), "wrap.cpp", 23);
        }
    });
    worker.join();
    // On the GUI thread a repeat opens no second box.
    for (int pass = 0; pass < 3; ++pass)
        report_program_error(ZWideString(u"in a paint"), "paint.cpp", 7);
    // The same place with another message is news.
    report_program_error(ZWideString(u"another"), "run.cpp", 120);
    set_program_error_output(previous);

    EXPECT_EQ(box.debug_lines(), (QStringList{QStringLiteral("Internal program error at run.cpp:120, no pixel map"),
                                              QStringLiteral("Internal program error at wrap.cpp:23, locked without a container")}));
    ASSERT_EQ(box.boxes().size(), 2);
    EXPECT_TRUE(box.boxes()[0].contains(QStringLiteral("paint.cpp:7: in a paint")));
    EXPECT_TRUE(box.boxes()[1].contains(QStringLiteral("run.cpp:120: another")));
    // The worker makes 1000 reports of 2 kinds, which leaves 998 repeats; the 3 paint reports add
    // 2 more.
    EXPECT_EQ(box.inq_n_repeats(), 998 + 2);
    // The process counter includes the repeats: 1000 from the worker, 3 from the paint loop and 1
    // with the new message.
    EXPECT_EQ(inq_n_program_errors() - before, 1000 + 3 + 1);
}
