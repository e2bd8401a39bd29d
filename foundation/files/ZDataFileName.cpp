#include "foundation/files/ZDataFileName.h"

#include "foundation/files/ZFilePath.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

// The data folder with '/' separators and no trailing one; empty when unset.
QString data_folder()
{
    const QString folder = inq_data_directory().to_native_folder_qstring();
    if (folder.isEmpty())
        return QString();
    return QDir::cleanPath(QDir::fromNativeSeparators(folder));
}

} // namespace

QString inq_data_file_name(const QString& path)
{
    const QString folder = data_folder();
    if (folder.isEmpty() || path.isEmpty() || QDir::isRelativePath(path))
        return path;
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    const QString relative = QDir(folder).relativeFilePath(clean);
    // Outside the folder (or the folder itself) the path stays as it is.
    if (relative.isEmpty() || relative == QLatin1String(".") || relative.startsWith(QLatin1String("../")) ||
        relative == QLatin1String("..") || QDir::isAbsolutePath(relative))
        return path;
    return relative;
}

QString inq_data_file_path(const QString& name)
{
    if (name.isEmpty() || QDir::isAbsolutePath(name))
        return name;
    const QString folder = data_folder();
    if (folder.isEmpty())
        return name;
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(name));
    // A name from a file never leads out of the folder.
    if (clean == QLatin1String("..") || clean.startsWith(QLatin1String("../")))
        return QString();
    return QDir::toNativeSeparators(QDir(folder).filePath(clean));
}

QString inq_shipped_file_name(const QString& stored, const QString& sub_folder)
{
    // A Windows path ("C:\...", "\\server\...") is absolute wherever the
    // project is opened.
    static const QRegularExpression windows_path(QStringLiteral("^([A-Za-z]:[\\\\/]|\\\\\\\\)"));
    if (stored.isEmpty() || (QDir::isRelativePath(stored) && !windows_path.match(stored).hasMatch()))
        return stored;
    const QString inside = inq_data_file_name(stored);
    if (inside != stored)
        return inside;
    if (QFileInfo::exists(stored))
        return stored;
    // The file name alone: the separators of whichever system wrote it.
    QString file = QDir::fromNativeSeparators(stored);
    file = file.mid(std::max(file.lastIndexOf(QLatin1Char('/')), file.lastIndexOf(QLatin1Char('\\'))) + 1);
    if (file.isEmpty() || file == QLatin1String(".") || file == QLatin1String(".."))
        return stored;
    const QString name = sub_folder + QLatin1Char('/') + file;
    return QFileInfo(inq_data_file_path(name)).isFile() ? name : stored;
}
