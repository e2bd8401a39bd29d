/*
 * Keeps which presets are filed under which categories, loaded from a text file on construction
 * and written back on destruction. memberships maps a preset to its categories, while categories
 * is the sorted list shown to the user, with the translated "All" at index 0. Two flags guard the
 * file: changed records an addition, and read_whole is cleared when part of the file was not taken
 * in, which blocks the rewrite that would lose that part.
 */
#include "app/presets/CategoryList.h"

#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZPendingFile.h"
#include "foundation/streams/ZWFile.h"

#include <QFile>
#include <QMutexLocker>
#include <QTextCodec>

#include <algorithm>
#include <exception>

namespace {

// UTF-16 code units: a capital Z before a small a.
void sort_after_all(QStringList& list)
{
    // Index 0 stays in place, so "All" leads even a category that would sort before it.
    if (list.size() > 1)
        std::sort(list.begin() + 1, list.end());
}

} // namespace

CategoryList::CategoryList(const QString& path) : path(path)
{
    read();
}

CategoryList::~CategoryList()
{
    write_back();
}

QString CategoryList::all_text()
{
    return tr("All");
}

void CategoryList::read()
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // One byte more than the bound is asked for, which tells a file of exactly that size from
        // a longer one.
        const QByteArray bytes = file.read(max_file_bytes + 1);
        const bool too_long = bytes.size() > max_file_bytes;
        const QList<QByteArray> lines = bytes.left(max_file_bytes).split('\n');
        // A last line cut by the bound is not used.
        const int usable = too_long ? lines.size() - 1 : lines.size();
        read_whole = !too_long;
        QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
        for (int i = 0; i < usable; ++i) {
            if (i >= max_lines) {
                read_whole = false;
                break;
            }
            QByteArray raw = lines[i];
            if (raw.endsWith('\r'))
                raw.chop(1);
            // An overlong line is skipped alone, while bad UTF-8 further down ends the reading;
            // the lines already taken in are kept either way.
            if (raw.size() > max_line_bytes) {
                read_whole = false;
                continue;
            }
            QTextCodec::ConverterState state;
            const QString line = utf8->toUnicode(raw.constData(), raw.size(), &state);
            if (state.invalidChars > 0 || state.remainingChars > 0) {
                read_whole = false;
                break;
            }
            const QStringList parts = line.split(QLatin1Char(':'));
            // The empty piece after the final newline has one part and is dropped here.
            if (parts.size() != 2)
                continue;
            const QStringList filed = parts[1].split(QLatin1Char(','));
            // A line "Sunset:Warm,Red" files Sunset under Warm and Red. A second line for the same
            // preset replaces the first set.
            memberships[parts[0]] = QSet<QString>(filed.begin(), filed.end());
            for (const QString& category : filed) {
                if (!categories.contains(category))
                    categories.append(category);
            }
        }
    }
    // Sorted before "All" is put in front, so the sort cannot move it.
    std::sort(categories.begin(), categories.end());
    categories.prepend(all_text());
    changed = false;
}

void CategoryList::write_back()
{
    // The text is built under the lock and written after it is released, so other callers do not
    // wait for the disk.
    QByteArray text;
    {
        QMutexLocker lock(&mutex);
        if (categories.size() <= 1 || !changed || !read_whole)
            return;
        for (auto it = memberships.constBegin(); it != memberships.constEnd(); ++it) {
            const QStringList filed(it.value().begin(), it.value().end());
            text += it.key().toUtf8() + ':' + filed.join(QLatin1Char(',')).toUtf8() + '\n';
        }
    }
    // Beside the old file, renamed over it once whole; a failure leaves the
    // old file as it was.
    try {
        ZPendingFile pending;
        if (!pending.create(ZFilePath(path)))
            return;
        ZWFile out;
        if (!out.open(pending))
            return;
        out.write(text.constData(), text.size());
        out.close(false);
        // The state is checked after close, so an error while closing also keeps the old file.
        if (out.inq_state() == ZWStream::state_good)
            pending.commit();
    } catch (const std::exception&) {
    }
}

bool CategoryList::inq_has_categories()
{
    QMutexLocker lock(&mutex);
    return categories.size() > 1;
}

QStringList CategoryList::inq_categories()
{
    QMutexLocker lock(&mutex);
    return categories;
}

// Takes no lock: both callers already hold mutex.
bool CategoryList::holds(const QString& element, const QString& category) const
{
    auto it = memberships.constFind(element);
    return it != memberships.constEnd() && it.value().contains(category);
}

QStringList CategoryList::filter_list(const QStringList& list, const QString& category)
{
    // Returns the list untouched, including elements that are filed nowhere.
    if (category == all_text())
        return list;
    QMutexLocker lock(&mutex);
    QStringList out;
    for (const QString& element : list) {
        if (holds(element, category))
            out.append(element);
    }
    return out;
}

bool CategoryList::inq_in_category(const QString& element, const QString& category)
{
    if (category == all_text())
        return true;
    QMutexLocker lock(&mutex);
    return holds(element, category);
}

void CategoryList::add_category(const QString& preset, const QString& category)
{
    QMutexLocker lock(&mutex);
    // Creates the preset's set if there is none; adding the same category twice leaves one entry.
    memberships[preset].insert(category);
    if (!categories.contains(category)) {
        categories.append(category);
        sort_after_all(categories);
    }
    changed = true;
}
