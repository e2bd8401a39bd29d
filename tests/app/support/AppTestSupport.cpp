/*
 * Gives the app tests their photos, data folders and helpers for waiting, running programs and
 * reading files. The reduced photos and the trained data are made at the first request, in
 * temporary folders held by function statics, so later callers get the same path, or the same
 * empty string after a failure. use_trained_data builds on that folder and swaps the data
 * directory, handing the old one back for the caller to restore. wait_until keeps the calling
 * thread's event loop turning while it polls a condition.
 */
#include "tests/app/support/AppTestSupport.h"

#include "tests/vision/objects/FaceDataFolder.h"
#include "tests/vision/segmentation/pipelines/SegmentationDataFolder.h"
#include "operations/core/notify/ImagingCore.h"
#include "foundation/files/ZFilePath.h"
#include "tests/support/SourceFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStandardPaths>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <mutex>

// The first path that exists wins, so the order of the list decides which photo is used when
// several are installed.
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

QString small_wallpaper_photo()
{
    static QTemporaryDir dir;
    static std::once_flag once;
    static QString path;
    // path is set only once the file is written, so a picture that cannot be read or saved leaves
    // it empty for the whole run. A 1920x1080 source keeps its shape and becomes 640x360.
    std::call_once(once, [] {
        const QString wallpaper = find_wallpaper_photo();
        if (wallpaper.isEmpty())
            return;
        const QImage reduced = QImage(wallpaper).scaledToWidth(640, Qt::SmoothTransformation);
        const QString target = QDir(dir.path()).filePath(QStringLiteral("small.jpg"));
        if (reduced.save(target, "JPEG", 92))
            path = target;
    });
    return path;
}

QString trained_data_root()
{
    static QTemporaryDir root;
    static std::once_flag once;
    static bool made = false;
    std::call_once(once, [] {
        const QString vision = QDir(root.path()).filePath(QStringLiteral("VisionConfig"));
        // The copy is skipped when the folder cannot be made. A failure is final: made stays false
        // and later calls do not try again.
        made = QDir().mkpath(vision) && seg_data::copy_folder(vision);
    });
    return made ? root.path() : QString();
}

QString sky_wallpaper_photo()
{
    static QTemporaryDir dir;
    static std::once_flag once;
    static QString path;
    std::call_once(once, [] {
        const QImage reduced = QImage(example_photo()).scaledToWidth(640, Qt::SmoothTransformation);
        const QString target = QDir(dir.path()).filePath(QStringLiteral("by_the_water_640.jpg"));
        if (dir.isValid() && !reduced.isNull() && reduced.save(target, "JPEG", 92))
            path = target;
    });
    return path;
}

// Takes the plain files of data/VisionConfig, not its subfolders. QFile::copy does not overwrite,
// so root must not hold files of those names yet; a false return can leave some files behind.
bool write_committed_vision_data(const QString& root)
{
    const QDir vision(QDir(root).filePath(QStringLiteral("VisionConfig")));
    if (!QDir().mkpath(vision.path()))
        return false;
    const QDir committed(inq_source_path("/data/VisionConfig"));
    for (const QString& name : committed.entryList(QDir::Files))
        if (!QFile::copy(committed.filePath(name), vision.filePath(name)))
            return false;
    return face_data::copy_cascades(vision);
}

void link_data_folders(const QString& folder, const QString& trained_root, const QStringList& names)
{
    // The trained link is made first: QFile::link does not replace an existing entry, so a
    // VisionConfig in names would not displace it.
    if (!trained_root.isEmpty())
        QFile::link(QDir(trained_root).filePath(QStringLiteral("VisionConfig")),
                    QDir(folder).filePath(QStringLiteral("VisionConfig")));
    for (const QString& name : names)
        QFile::link(inq_source_path("/data/") + name, QDir(folder).filePath(name));
}

UserMessageLog::UserMessageLog()
{
    // The lambda holds this and the connection has no receiver object to end it, hence the handle
    // kept for the destructor.
    connection = QObject::connect(&imaging_core, qOverload<QString, bool, QObject*>(&ImagingCore::user_message),
                                  [this](const QString& text, bool, QObject*) { texts << text; });
}

UserMessageLog::~UserMessageLog()
{
    QObject::disconnect(connection);
}

QString example_photo()
{
    return inq_source_path("/data/examples/by_the_water.jpg");
}

// done() is tested before the clock, so a condition that already holds returns true without
// turning the event loop, even with a timeout of 0. In a sanitized build 10000 becomes 40000,
// while 9999 stays as it is.
bool wait_until(const std::function<bool()>& done, int timeout_ms)
{
#ifdef ORVENNA_SANITIZE
    // A bound of ten seconds or more guards against a hang, not a pause to let
    // the program settle: the sanitized program runs several times slower.
    if (timeout_ms >= 10000)
        timeout_ms *= 4;
#endif
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents leaves deleteLater() deletions pending, so they are delivered here;
        // otherwise a condition waiting for an object to go could not come true.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

// False covers a program that does not start, one still running after 60 seconds and one that
// crashes or exits with another code. *output is left alone in the first two cases but filled in
// the last.
bool run_tool(const QString& program, const QStringList& arguments, QByteArray* output)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool has_tool(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList files_in(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

bool use_trained_data(ZFilePath& previous)
{
    // Stored before the check, so previous is valid for restoring even when the result is false.
    previous = inq_data_directory();
    const QString root = trained_data_root();
    if (root.isEmpty())
        return false;
    set_data_directory(ZFilePath(root, true));
    return true;
}

void use_software_scene_graph()
{
    static std::once_flag once;
    std::call_once(once, [] { QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software); });
}
