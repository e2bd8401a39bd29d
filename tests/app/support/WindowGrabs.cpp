/*
 * Saves pictures of a view at two window sizes when an environment variable names a folder for
 * them; without the folder or a view it does nothing and counts as success.
 */
#include "tests/app/support/WindowGrabs.h"

#include "tests/app/support/AppTestSupport.h"

#include <QDir>
#include <QImage>
#include <QQuickView>
#include <QTest>

bool save_window_grabs(QQuickView* view, const QString& name, const std::function<bool()>& ready)
{
    const QString artefacts = qEnvironmentVariable("ORVENNA_WINDOW_ARTEFACTS");
    if (artefacts.isEmpty() || !view)
        return true;
    QDir().mkpath(artefacts);
    bool saved = true;
    for (const QSize size : {QSize(1920, 1080), QSize(1280, 800)}) {
        view->resize(size);
        wait_until([&] { return view->width() == size.width(); }, 5000);
        // The layout and the fitted view settle after the size.
        QTest::qWait(300);
        if (ready)
            wait_until(ready, 10000);
        const QImage shot = view->grabWindow();
        // The name "main" gives main.1920.png and main.1280.png. After one failure saved stays
        // false and later pictures are not written.
        saved = saved && !shot.isNull() &&
                shot.save(QStringLiteral("%1/%2.%3.png").arg(artefacts, name).arg(size.width()));
    }
    return saved;
}
