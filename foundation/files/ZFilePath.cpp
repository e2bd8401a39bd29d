// ZFilePath: drive, directory and name with the system's '/' separators, and
// the one place where such a path becomes the UTF-8 text the system takes.
#include "foundation/files/ZFilePath.h"

#include <QString>

#include <mutex>

namespace {

// Separators are the system's: on this system a backslash is an ordinary
// character of a file name.
const char16_t separator = u'/';

bool ends_with_separator(const ZWideString& s)
{
    const int n = s.inq_length();
    return n > 0 && s.inq_char(n - 1) == separator;
}

bool is_server_drive(const ZWideString& drive)
{
    return drive.inq_char(0) == separator && drive.inq_char(1) == separator;
}

// The separator between a server drive and a directory that is not rooted.
bool needs_server_separator(const ZWideString& drive, const ZWideString& directory)
{
    return is_server_drive(drive) && !directory.is_empty() && directory.inq_char(0) != separator;
}

// drive + directory + name, with a separator after a server drive.
ZWideString joined_path(const ZWideString& drive, const ZWideString& directory, const ZWideString& name)
{
    ZWideString s(drive);
    if (needs_server_separator(drive, directory))
        s += separator;
    s += directory;
    s += name;
    return s;
}

// drive + directory without its closing separator (a lone root keeps it).
ZWideString folder_text(const ZWideString& drive, const ZWideString& directory)
{
    ZWideString s(drive);
    if (needs_server_separator(drive, directory))
        s += separator;
    const int n = directory.inq_length();
    if (n >= 2 && ends_with_separator(directory))
        s += ZWideString(directory, n - 1);
    else
        s += directory;
    return s;
}

} // namespace

ZFilePath::ZFilePath(const ZWideString& text, bool is_directory)
{
    init(text, is_directory);
}

ZFilePath::ZFilePath(const QString& text, bool is_directory)
{
    init(ZWideString(text), is_directory);
}

ZFilePath::ZFilePath(const char* latin1, bool is_directory)
{
    init(ZWideString(latin1), is_directory);
}

ZFilePath::ZFilePath(const char16_t* text, bool is_directory)
{
    init(ZWideString(text), is_directory);
}

void ZFilePath::init(const ZWideString& text, bool is_directory)
{
    set_path(text);
    if (is_directory)
        move_name_into_directory();
}

ZFilePath ZFilePath::from_native_path(const std::string& utf8, bool is_directory)
{
    return ZFilePath(ZWideString(QString::fromUtf8(utf8.data(), int(utf8.size()))), is_directory);
}

bool ZFilePath::operator==(const ZFilePath& other) const
{
    // File names differ by case on this system: "A.tif" and "a.tif" are two
    // files.
    return m_drive == other.m_drive && m_directory == other.m_directory && m_name == other.m_name;
}

void ZFilePath::clear()
{
    m_drive.clear();
    m_directory.clear();
    m_name.clear();
}

void ZFilePath::set_path(const ZWideString& text)
{
    // Parts left from an earlier path would otherwise mix into the new one.
    clear();
    // Only '/' separates; a colon is part of a name ("c:d" is a file here),
    // and a leading "//server" is kept as the server drive.
    int rest = 0;
    if (text.inq_char(0) == separator && text.inq_char(1) == separator && text.inq_char(2) != separator) {
        int end = text.find_char(separator, 2);
        if (end < 0)
            end = text.inq_length();
        const ZWideString server = text.inq_substring(2, end - 2);
        if (!server.is_empty())
            m_drive = ZWideString(u"//") + server;
        rest = end;
    }
    const int last = text.find_last_char(separator);
    if (last < rest) {
        m_name = text.inq_substring(rest, -1);
    } else {
        set_directory(text.inq_substring(rest, last - rest + 1));
        m_name = text.inq_substring(last + 1, -1);
    }
}

ZWideString ZFilePath::inq_full_path() const
{
    return joined_path(m_drive, m_directory, m_name);
}

ZWideString ZFilePath::inq_folder() const
{
    return folder_text(m_drive, m_directory);
}

ZWideString ZFilePath::inq_description() const
{
    return m_name + ZWideString(u" - ") + m_drive + m_directory;
}

char16_t ZFilePath::inq_drive_letter() const
{
    return m_drive.inq_char(1) == u':' ? m_drive.inq_char(0) : char16_t(0);
}

ZWideString ZFilePath::inq_server() const
{
    if (is_server_drive(m_drive))
        return m_drive.inq_substring(2, -1);
    return ZWideString();
}

ZWideString ZFilePath::inq_extension() const
{
    const int dot = m_name.find_last_char(u'.');
    return dot < 0 ? ZWideString() : m_name.inq_substring(dot, -1);
}

ZWideString ZFilePath::inq_stem() const
{
    const int dot = m_name.find_last_char(u'.');
    return dot < 0 ? m_name : m_name.inq_left(dot);
}

bool ZFilePath::has_rooted_directory() const
{
    return m_directory.inq_char(0) == separator;
}

bool ZFilePath::is_empty() const
{
    return m_drive.is_empty() && m_directory.is_empty() && m_name.is_empty();
}

void ZFilePath::set_name(const ZWideString& text)
{
    m_name = text;
}

void ZFilePath::set_drive_letter(char16_t letter)
{
    const char16_t drive[3] = {letter, u':', 0};
    m_drive = ZWideString(drive, 2);
}

void ZFilePath::set_server(const ZWideString& text)
{
    if (text.is_empty())
        m_drive.clear();
    else
        m_drive = ZWideString(u"//") + text;
}

void ZFilePath::set_directory(const ZWideString& text)
{
    m_directory = text;
    if (!ends_with_separator(m_directory))
        m_directory += separator;
}

void ZFilePath::add_directory(const ZWideString& text)
{
    ZWideString add(text);
    if (add.inq_char(0) == separator)
        add = add.inq_substring(1, -1);
    m_directory += add;
    // Adding nothing to a relative path must not turn it into the root.
    if (!m_directory.is_empty() && !ends_with_separator(m_directory))
        m_directory += separator;
}

void ZFilePath::move_name_into_directory()
{
    if (m_name.is_empty())
        return;
    if (m_directory.is_empty())
        m_directory = m_name;
    else
        m_directory += m_name;
    m_directory += separator;
    m_name.clear();
}

void ZFilePath::move_last_directory_into_name()
{
    ZWideString e(m_directory);
    if (ends_with_separator(e))
        e = e.inq_left(e.inq_length() - 1);
    const int sep = e.find_last_char(separator);
    if (sep < 0)
        return;
    m_name = e.inq_substring(sep + 1, -1);
    m_directory = e.inq_left(sep + 1);
}

bool ZFilePath::go_up()
{
    ZWideString e(m_directory);
    if (ends_with_separator(e))
        e = e.inq_left(e.inq_length() - 1);
    const int n = e.inq_length();
    if (n < 2)
        return false;
    int i = n - 2;
    while (i >= 0 && e.inq_char(i) != separator)
        --i;
    if (i >= 1)
        m_directory = e.inq_left(i + 1);
    else if (i == 0 || has_rooted_directory())
        m_directory = ZWideString(u"/");
    else
        m_directory.clear();  // going up from one relative folder leaves the current folder
    return true;
}

void ZFilePath::set_extension(const ZWideString& text)
{
    remove_extension();
    if (text.is_empty())
        return;
    if (text.inq_char(0) != u'.')
        m_name += u'.';
    m_name += text;
}

void ZFilePath::remove_extension()
{
    m_name = inq_stem();
}

void ZFilePath::add_suffix_to_name(const ZWideString& text)
{
    m_name = inq_stem() + text + inq_extension();
}

void ZFilePath::add_tilde_to_name()
{
    m_name += u'~';
}

void ZFilePath::add_plus_to_name()
{
    m_name += u'+';
}

std::string ZFilePath::to_native_folder() const
{
    // Drive letters mean nothing here: "C:" with "/data/" is the folder "/data".
    ZWideString drive = inq_drive_letter() ? ZWideString() : m_drive;
    return folder_text(drive, m_directory).to_utf8();
}

std::string ZFilePath::to_native_path() const
{
    if (m_name.is_empty())
        return to_native_folder();
    ZWideString drive = inq_drive_letter() ? ZWideString() : m_drive;
    return joined_path(drive, m_directory, m_name).to_utf8();
}

QString ZFilePath::to_native_qstring() const
{
    return QString::fromStdString(to_native_path());
}

QString ZFilePath::to_native_folder_qstring() const
{
    return QString::fromStdString(to_native_folder());
}

namespace {

struct DataDirectory {
    std::mutex mutex;
    ZFilePath path;
};

DataDirectory& data_directory()
{
    static DataDirectory directory;
    return directory;
}

} // namespace

void set_data_directory(const ZFilePath& path)
{
    DataDirectory& d = data_directory();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.path = path;
}

ZFilePath inq_data_directory()
{
    DataDirectory& d = data_directory();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.path;
}
