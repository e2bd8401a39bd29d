/*
 * Turns stray error reports into test failures through a gtest listener that registers itself
 * during static initialisation. At each test's start it opens two records, one for program errors
 * and one for Qt messages; at the end take_reports empties them and unexpected_reports drops what
 * the allowed patterns match. allow and checked_by_fixture change the state of that one listener,
 * so they act on the running test.
 */
#include "tests/app/support/TestMessageWatch.h"

#include "tests/foundation/support/RecordingErrorOutput.h"
#include "tests/support/QtWarningLog.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

class MessageWatch : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override
    {
        // Allowances last for one test, so one made before this point, as in SetUpTestSuite, is
        // lost; the fixture's constructor, SetUp and the test body come later.
        allowed.clear();
        fixture_checks = false;
        program_errors = std::make_unique<RecordingErrorOutput>();
        qt_warnings = std::make_unique<QtWarningLog>();
        // The offscreen platform says so of what only a window manager does.
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            allowed.emplace_back(QStringLiteral("^Qt: This plugin does not support (raise|propagateSizeHints)\\(\\)$"));
    }

    // Called before the result printer's: a failure added here is the
    // test's own.
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        // Taken even when the fixture checks the reports itself, so that both records end here and
        // do not reach into the next test.
        const QStringList reported = test_message_watch::take_reports(program_errors, qt_warnings);
        if (fixture_checks)
            return;
        for (const QString& text : test_message_watch::unexpected_reports(reported, allowed))
            ADD_FAILURE() << "reported during the test: " << text.toStdString();
    }

    std::vector<QRegularExpression> allowed;
    bool fixture_checks = false;

private:
    std::unique_ptr<RecordingErrorOutput> program_errors;
    std::unique_ptr<QtWarningLog> qt_warnings;
};

// Registered before main runs the tests; the listener list owns it.
MessageWatch* const watch = [] {
    auto* made = new MessageWatch;
    ::testing::UnitTest::GetInstance()->listeners().Append(made);
    return made;
}();

} // namespace

namespace test_message_watch {

QStringList take_reports(std::unique_ptr<RecordingErrorOutput>& program_errors,
                         std::unique_ptr<QtWarningLog>& qt_warnings)
{
    QStringList reported;
    if (program_errors)
        for (const RecordedProgramError& report : program_errors->reports())
            reported << QStringLiteral("program error at %1:%2: %3")
                            .arg(QString::fromStdString(report.source_file))
                            .arg(report.line)
                            .arg(report.message.to_qstring());
    if (qt_warnings)
        for (const QString& text : qt_warnings->texts())
            reported << QStringLiteral("Qt: %1").arg(text);
    // The records end in the reverse order of their start. Both pointers are null afterwards, so a
    // second call returns an empty list.
    qt_warnings.reset();
    program_errors.reset();
    return reported;
}

// A pattern may match anywhere in the text unless it is anchored, and it sees the prefix too:
// "^Qt: This" matches "Qt: This plugin", but "^This" does not.
QStringList unexpected_reports(const QStringList& reports, const std::vector<QRegularExpression>& allowed)
{
    QStringList unexpected;
    for (const QString& text : reports)
        if (std::none_of(allowed.begin(), allowed.end(),
                         [&text](const QRegularExpression& pattern) { return pattern.match(text).hasMatch(); }))
            unexpected << text;
    return unexpected;
}

void allow(const QString& pattern)
{
    watch->allowed.emplace_back(pattern);
}

void checked_by_fixture()
{
    watch->fixture_checks = true;
}

} // namespace test_message_watch
