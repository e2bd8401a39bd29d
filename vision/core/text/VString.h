#pragma once
// VString: the vision library's text (file names, XML names, labels and
// messages), a small value type over an owned QString.
//
// Encodings: texts from const char* and std::string are UTF-8; the local
// 8-bit form (to_std_string, inq_char, load, save) is UTF-8; inq_char_ptr is
// Latin-1 (characters above U+00FF become '?') and stays valid until the next
// inq_char_ptr, assignment, in-place change or destruction of this string.

#include <QString>

#include <string>
#include <type_traits>
#include <vector>

class QStringList;
class ZFilePath;
class ZRStream;
class ZString;
class ZWStream;
class ZWideString;

namespace TavikVisionLib {

class VString {
public:
    VString();
    VString(const VString& other);
    VString(const QString& text);
    VString(const char* utf8);
    VString(const std::string& utf8);
    VString(const ZString& text);
    VString(const ZWideString& text);
    // printf formatting (one argument at least) into max(1000, 10 x format
    // length) bytes; a longer result is cut there (reported), never written
    // past the buffer. The arguments pass through a C variadic call, so only
    // numbers and pointers are accepted: a VString or std::string given for
    // "%s" would format as garbage (pass to_std_string().c_str()).
    template <typename First, typename... Rest>
    VString(const char* format, First first, Rest... rest) : VString(formatted(format, first, rest...))
    {
        static_assert(is_format_argument<First>() && (is_format_argument<Rest>() && ...),
                      "VString formatting takes numbers and pointers only: pass texts as const char*");
    }
    ~VString();

    VString& operator=(const VString& other);
    VString& operator=(const QString& text);
    VString& operator=(const char* utf8);

    bool operator==(const VString& other) const { return *text == *other.text; }
    bool operator!=(const VString& other) const { return *text != *other.text; }

    bool inq_is_empty() const { return text->isEmpty(); }
    int inq_length() const { return text->length(); }
    char inq_char(int index) const;
    bool inq_contains(const VString& other) const;
    bool inq_is_in(const std::vector<VString>& strings) const;
    bool inq_is_in_ignore_case(const std::vector<VString>& strings) const;
    double inq_first_number() const;
    int inq_first_int() const;
    double to_double() const;

    VString operator+(const VString& other) const;
    VString& append(const VString& other);
    void operator+=(const VString& other);
    VString inq_lower_case() const;
    VString inq_replace(const VString& from, const VString& to) const;
    void replace(const VString& from, const VString& to);
    // The extension is what follows the last dot of the file-name part; only
    // that one is changed. A name without one gains the new extension.
    VString inq_change_suffix(const VString& suffix) const;
    void change_suffix(const VString& suffix);
    // "model.xml" with "_2" gives "model_2.xml"; without an extension the
    // text is appended.
    VString inq_insert_before_suffix(const VString& insert) const;
    void insert_before_suffix(const VString& insert);
    VString inq_sub_string(int first, int last) const;
    std::vector<VString> split(const VString& separator, bool flag = false) const;
    VString inq_before_first(const VString& separator) const;
    VString inq_after_first(const VString& separator) const;

    QString to_q_string() const { return *text; }
    std::string to_std_string() const;
    char* inq_char_ptr();
    char* inq_char_ptr_copy();  // caller frees with delete[]
    ZFilePath to_z_file_path() const;
    ZWideString to_z_wide_string() const;
    void copy_to_clipboard() const;

    bool load(const VString& file_name);
    // Writes a new file beside the target and renames it over the target
    // once complete; false (reported) otherwise, the previous file kept.
    bool save(const VString& file_name) const;
    void write(ZWStream& stream) const;
    int read(ZRStream& stream);

    // What the formatting constructor takes as an argument.
    template <typename T>
    static constexpr bool is_format_argument()
    {
        return std::is_arithmetic<T>::value || std::is_pointer<T>::value;
    }

private:
    static QString formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
    void release_cache();

    QString* text;
    char* char_cache = nullptr;
};

VString VReadTextFile(const VString& file_name);
VString VTimeString();
int VFindString(const std::vector<VString>& strings, const VString& text);
bool VIsSubset(const std::vector<VString>& a, const std::vector<VString>& b);
std::vector<VString> VStringsFromArgs(int argc, char** argv);
std::vector<VString> VMakeStrings(const VString& s1);
std::vector<VString> VMakeStrings(const VString& s1, const VString& s2);
std::vector<VString> VMakeStrings(const VString& s1, const VString& s2, const VString& s3);
std::vector<VString> VMakeStrings(const VString& s1, const VString& s2, const VString& s3,
                                  const VString& s4);
std::vector<VString> VMakeStrings(const VString& s1, const VString& s2, const VString& s3,
                                  const VString& s4, const VString& s5);
QStringList VStringsToQStringList(const std::vector<VString>& strings);
std::vector<VString> VSortStrings(std::vector<VString> strings);
std::vector<int> VSortStringsIndex(const std::vector<VString>& strings);
std::vector<VString> VUniqueStrings(std::vector<VString> strings);
// Console menu on the standard input; an empty result at the end of the
// input or on input that is not a number.
VString VChooseOption(const VString& title, const std::vector<VString>& options);

}  // namespace TavikVisionLib
