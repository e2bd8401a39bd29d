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
        qt_warnings.reset();
        program_errors.reset();
        if (fixture_checks)
            return;
        for (const QString& text : reported) {
            const bool expected = std::any_of(allowed.begin(), allowed.end(), [&text](const QRegularExpression& pattern) {
                return pattern.match(text).hasMatch();
            });
            if (!expected)
                ADD_FAILURE() << "reported during the test: " << text.toStdString();
        }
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

void allow(const QString& pattern)
{
    watch->allowed.emplace_back(pattern);
}

void checked_by_fixture()
{
    watch->fixture_checks = true;
}

} // namespace test_message_watch
