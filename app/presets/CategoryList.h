// CategoryList: the categories of the presets of one folder, from its
// "categories.txt": one preset per line, its name, one ":", then its
// categories separated by "," (nothing trimmed; compared exactly; a line
// that does not split into exactly two parts at ":" is ignored; a later
// line for a preset replaces an earlier one). QML filters the preset list
// by category through it; a saved preset is filed under one more category,
// and the file is written back when the list is deleted, if it changed.
//
// The file is UTF-8 whatever the locale. At most max_file_bytes are read,
// max_lines lines of at most max_line_bytes bytes each; the reading stops
// at the first line that is not UTF-8. A file read only in part is never
// written back, so nothing beyond what was read is lost. Writing goes
// beside the old file and is renamed over it once complete.
//
// The lists are guarded: add_category may run on another thread than QML.
#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QStringList>

class CategoryList : public QObject {
    Q_OBJECT

public:
    static constexpr int max_file_bytes = 1 << 20;
    static constexpr int max_lines = 10000;
    static constexpr int max_line_bytes = 4096;

    // Reads path; a file that cannot be read gives the "All" entry alone.
    explicit CategoryList(const QString& path);
    // Writes the file back when a category was added and there are any.
    ~CategoryList() override;

    // More than the "All" entry.
    Q_INVOKABLE bool inq_has_categories();
    // Every category, sorted by UTF-16 code units, "All" first.
    Q_INVOKABLE QStringList inq_categories();
    // The elements of list in the category, in list order; all for "All".
    Q_INVOKABLE QStringList filter_list(const QStringList& list, const QString& category);
    Q_INVOKABLE bool inq_in_category(const QString& element, const QString& category);

    // Files preset under one more category.
    void add_category(const QString& preset, const QString& category);

    // The "All" entry's text.
    static QString all_text();
    // False when the file was read only in part (a bound, or text that is
    // not UTF-8).
    bool is_read_whole() const { return read_whole; }

private:
    void read();
    void write_back();
    bool holds(const QString& element, const QString& category) const;

    QMutex mutex;
    QStringList categories;
    QMap<QString, QSet<QString>> memberships;
    QString path;
    bool changed = false;
    bool read_whole = true;
};
