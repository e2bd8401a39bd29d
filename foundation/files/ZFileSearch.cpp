/*
 * Takes a snapshot of the matching names in the constructor and then consumes it from the front,
 * so files created or deleted later don't change the sequence.
 */
#include "foundation/files/ZFileSearch.h"

#include <QDir>
#include <QStringList>

ZFileSearch::ZFileSearch(const ZFilePath& pattern)
    : dir(std::make_unique<QDir>()), matches(std::make_unique<QStringList>()), pattern(pattern)
{
    dir->setPath(pattern.to_native_folder_qstring());
    dir->setFilter(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    dir->setSorting(QDir::Name);
    dir->setNameFilters(QStringList(pattern.inq_name().to_qstring()));
    *matches = dir->entryList();
}

ZFileSearch::~ZFileSearch() = default;

bool ZFileSearch::is_at_end() const
{
    return matches->isEmpty();
}

ZFilePath ZFileSearch::inq_current() const
{
    if (matches->isEmpty())
        return ZFilePath();
    // Copying the pattern keeps its drive and directory; the name, until here the wildcard, is
    // replaced.
    ZFilePath current(pattern);
    current.set_name(ZWideString(matches->first()));
    return current;
}

ZFilePath ZFileSearch::advance()
{
    if (!matches->isEmpty())
        matches->removeFirst();
    return inq_current();
}

ZFilePath ZFileSearch::next()
{
    // Read before advance, which drops this match.
    ZFilePath current = inq_current();
    advance();
    return current;
}
