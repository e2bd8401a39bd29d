#pragma once
// Scratch files of the targets that read files by name: one per purpose and
// process in the temporary folder, replaced by every input and removed at
// exit (fork-mode runs start many processes).

#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdlib>

#include <unistd.h>

namespace fuzz_scratch {

inline QStringList& files()
{
    static QStringList names;
    return names;
}

inline void remove_files()
{
    for (const QString& name : files())
        QFile::remove(name);
}

inline QString path(const char* target, const char* what)
{
    const char* folder = std::getenv("TMPDIR");
    const QString name = QString("%1/%2_%3_%4")
                             .arg(QString::fromLocal8Bit(folder && *folder ? folder : "/tmp"))
                             .arg(QString::fromLatin1(target))
                             .arg(getpid())
                             .arg(QString::fromLatin1(what));
    if (!files().contains(name)) {
        if (files().isEmpty())
            std::atexit(remove_files);
        files().append(name);
    }
    return name;
}

} // namespace fuzz_scratch
