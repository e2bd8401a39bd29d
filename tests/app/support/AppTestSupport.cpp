#include "tests/app/support/AppTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

QString find_wallpaper_photo()
{
    for (const char* path : {"/usr/share/wallpapers/Path/contents/images/1920x1080.jpg",
                             "/usr/share/wallpapers/Autumn/contents/images/1920x1080.jpg",
                             "/usr/share/wallpapers/BytheWater/contents/images/1920x1080.jpg"}) {
        if (QFile::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    }
    return QString();
}

QString example_photo()
{
    return QStringLiteral(ORVENNA_SOURCE_DIR "/data/examples/by_the_water.jpg");
}

bool wait_until(const std::function<bool()>& done, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}
