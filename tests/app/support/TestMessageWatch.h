// Every test of the app layer fails when the program-error reporter or Qt
// (QML included) reports an error or a warning while it runs: a listener
// registered once for the test binary watches each test from its start to
// its end. A test that provokes a message on purpose allows it; a fixture
// that checks the reports itself (the window tests') says so, and the
// watch stands down for that test.
#pragma once

#include <QString>

namespace test_message_watch {

// Lets reports matching pattern pass for the running test.
void allow(const QString& pattern);
// The running test's fixture checks the reports itself.
void checked_by_fixture();

} // namespace test_message_watch
