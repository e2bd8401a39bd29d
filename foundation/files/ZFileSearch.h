#pragma once
// ZFileSearch: the files of one folder whose names match a pattern (Qt
// wildcards '*' and '?'), handed out one by one in case-sensitive name
// order. Hidden files are included; folders and symbolic links are not. The
// list is taken once, at construction.

#include "foundation/files/ZFilePath.h"

#include <memory>

class QDir;
class QStringList;

class ZFileSearch {
public:
    // The pattern's drive and directory name the folder, its file name the
    // name pattern.
    explicit ZFileSearch(const ZFilePath& pattern);
    ZFileSearch(const ZFileSearch&) = delete;
    ZFileSearch& operator=(const ZFileSearch&) = delete;
    ~ZFileSearch();

    bool is_at_end() const;
    // The pattern with the first remaining match as its name; an empty path
    // when none is left.
    ZFilePath inq_current() const;
    // Drops the first remaining match and returns the new current one.
    ZFilePath advance();
    // The current match, then advance.
    ZFilePath next();

private:
    std::unique_ptr<QDir> dir;
    std::unique_ptr<QStringList> matches;
    ZFilePath pattern;
};
