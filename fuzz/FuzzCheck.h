// What every fuzz target uses to stop at a broken promise and to keep Qt's
// messages off the fuzzer's output.
#pragma once

#include <QtGlobal>

#include <cstdlib>

namespace fuzz_support {

// A failed check ends the run, so libFuzzer keeps the input as a crash.
inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

inline void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace fuzz_support
