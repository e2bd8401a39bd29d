// Orvenna: a photo editor for outdoor photographs.
#include "app/shell/ApplicationShell.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "platform/PlatformFonts.h"
#include "platform/PlatformHeap.h"
#include "platform/PlatformProcess.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    // Busy-waiting OpenMP threads slow the parallel kernels down on a loaded
    // machine; the library reads this when it loads, hence the restart.
    platform::ensure_environment("OMP_WAIT_POLICY", "passive", argv);

    // Before any worker starts: opening a photo makes and drops many
    // buffers of a few megabytes, which the heap now keeps for the next one.
    platform::keep_freed_blocks();
    create_instance_mutexes();
    // Qt's substitution table takes no lock: fill it before any thread
    // resolves a font.
    platform::install_font_substitutes();
    QCoreApplication::setOrganizationName(QStringLiteral("Quillion"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("quillion.org"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvenna"));
    install_message_box_error_output();

    ApplicationShell shell;
    return shell.run(argc, argv);
}
