// The application the canvas benchmarks need (offscreen unless a platform
// is named), made once and kept to the end of the process.
#pragma once

#include <QApplication>

inline void ensure_application()
{
    if (QCoreApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "selection_bench";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: Qt's own statics go first at exit.
    new QApplication(argc, argv);
}
