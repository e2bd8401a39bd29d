#pragma once
// ZFilePath: a path kept as drive, directory and file name, the form the
// program builds its data paths in. Separators are the system's '/': a
// backslash is an ordinary character of a name here, so "we\ird.jpg" is one
// file. The directory ends with '/' and is rooted when it begins with one; a
// path text beginning with "//server" keeps the server as its drive. The
// operating system sees a path through to_native_path / to_native_qstring
// (UTF-8; a drive letter set with set_drive_letter means nothing here and is
// dropped).

#include "foundation/text/ZWideString.h"

#include <string>

class QString;

class ZFilePath {
public:
    ZFilePath() = default;
    explicit ZFilePath(const ZWideString& text, bool is_directory = false);
    explicit ZFilePath(const QString& text, bool is_directory = false);
    explicit ZFilePath(const char* latin1, bool is_directory = false);
    explicit ZFilePath(const char16_t* text, bool is_directory = false);
    ZFilePath(const ZFilePath&) = default;
    ZFilePath(ZFilePath&&) noexcept = default;
    ZFilePath& operator=(const ZFilePath&) = default;
    ZFilePath& operator=(ZFilePath&&) noexcept = default;

    // Builds a path from a native text (UTF-8).
    static ZFilePath from_native_path(const std::string& utf8, bool is_directory = false);

    bool operator==(const ZFilePath& other) const;
    bool operator!=(const ZFilePath& other) const { return !(*this == other); }

    void clear();
    void set_path(const ZWideString& text);

    const ZWideString& inq_drive() const { return m_drive; }
    const ZWideString& inq_directory() const { return m_directory; }
    const ZWideString& inq_name() const { return m_name; }

    ZWideString inq_full_path() const;
    ZWideString inq_folder() const;
    ZWideString inq_description() const;
    char16_t inq_drive_letter() const;
    ZWideString inq_server() const;
    ZWideString inq_extension() const;
    ZWideString inq_stem() const;
    bool has_rooted_directory() const;
    bool is_empty() const;

    void set_name(const ZWideString& text);
    void set_drive_letter(char16_t letter);
    void set_server(const ZWideString& text);
    void set_directory(const ZWideString& text);
    void add_directory(const ZWideString& text);
    void move_name_into_directory();
    void move_last_directory_into_name();
    bool go_up();
    void set_extension(const ZWideString& text);
    void remove_extension();
    void add_suffix_to_name(const ZWideString& text);
    void add_tilde_to_name();
    void add_plus_to_name();

    // The OS boundary: the full path (or, without a file name, the folder)
    // with '/' separators, as UTF-8 or as a QString.
    std::string to_native_path() const;
    QString to_native_qstring() const;
    // The folder alone (drive and directory) in native form.
    std::string to_native_folder() const;
    QString to_native_folder_qstring() const;

    // File-system queries and edits. Defined with the file utilities
    // (ZFileUtils.cpp), not in ZFilePath.cpp.
    bool exists() const;
    bool is_readable() const;
    bool is_read_write() const;
    bool is_regular_file() const;
    bool is_directory() const;
    bool delete_file() const;
    void make_writable() const;
    bool copy_file(const ZFilePath& destination) const;
    bool files_identical(const ZFilePath& other) const;
    bool rename(const ZFilePath& to);
    void rename_to(const ZFilePath& to, bool replace_existing);
    bool make_directory_path() const;

private:
    void init(const ZWideString& text, bool is_directory);

    ZWideString m_drive;
    ZWideString m_directory;
    ZWideString m_name;
};

// The program's data directory, set once at start-up.
void set_data_directory(const ZFilePath& path);
ZFilePath inq_data_directory();
