#pragma once
// Test pictures made and read back with ImageMagick; tests skip when the
// tool is missing.
#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#define REQUIRE_CONVERT()                                                  \
    do {                                                                   \
        if (QStandardPaths::findExecutable("convert").isEmpty())           \
            GTEST_SKIP() << "ImageMagick's convert is not installed";      \
    } while (0)

namespace picture_tools {

inline QByteArray run_convert(const QStringList& arguments, bool* ok = nullptr)
{
    QProcess process;
    process.start(QStandardPaths::findExecutable("convert"), arguments);
    process.waitForStarted(30000);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    if (ok != nullptr)
        *ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAllStandardOutput();
}

// A picture of the given size, its top half red and its bottom half blue.
inline bool make_red_over_blue(const QString& path, int width, int height)
{
    bool ok = false;
    const QString half = QString("%1x%2").arg(width).arg(height / 2);
    run_convert({"-size", half, "xc:red", "xc:blue", "-append", "-type", "TrueColor", path}, &ok);
    return ok;
}

// The picture's pixels as 8-bit RGB triples, top row first.
inline QByteArray rgb_pixels(const QString& path)
{
    return run_convert({path, "-depth", "8", "rgb:-"});
}

}  // namespace picture_tools
