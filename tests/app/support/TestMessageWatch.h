// Every test of the app layer fails when the program-error reporter or Qt
// (QML included) reports an error or a warning while it runs: a listener
// registered once for the test binary watches each test from its start to
// its end. A test that provokes a message on purpose allows it; a fixture
// that checks the reports itself (the window tests') says so, and the
// watch stands down for that test.
#pragma once

#include "tests/foundation/support/RecordingErrorOutput.h"
#include "tests/support/QtWarningLog.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace test_message_watch {

// What the two records hold, as "program error at file:line: text" and
// "Qt: text"; both records end.
QStringList take_reports(std::unique_ptr<RecordingErrorOutput>& program_errors,
                         std::unique_ptr<QtWarningLog>& qt_warnings);
// The reports that no allowed pattern matches.
QStringList unexpected_reports(const QStringList& reports, const std::vector<QRegularExpression>& allowed);

// Lets reports matching pattern pass for the running test.
void allow(const QString& pattern);
// The running test's fixture checks the reports itself.
void checked_by_fixture();

} // namespace test_message_watch
