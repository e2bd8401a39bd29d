// VString: conversions, text operations, text files and string lists.
#include "vision/core/text/VString.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/text/VFileNames.h"

#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "foundation/text/ZString.h"
#include "foundation/text/ZWideString.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QRegExp>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <numeric>

namespace TavikVisionLib {

// Every constructor allocates text, and the methods dereference it without a null test, so it must
// point to a QString for the whole life of the object.
VString::VString() : text(new QString) {}

// Only the text is copied. The 8-bit cache stays with its owner, so two objects never delete the
// same buffer.
VString::VString(const VString& other) : text(new QString(*other.text)) {}

VString::VString(const QString& value) : text(new QString(value)) {}

VString::VString(const char* utf8) : text(new QString(QString::fromUtf8(utf8))) {}

// Passing the size keeps zero bytes inside the string, where the plain pointer form would stop at
// the first one.
VString::VString(const std::string& utf8)
    : text(new QString(QString::fromUtf8(utf8.data(), int(utf8.size()))))
{
}

VString::VString(const ZString& value)
    : text(new QString(ZWideString(value.inq_data()).to_qstring()))
{
}

VString::VString(const ZWideString& value) : text(new QString(value.to_qstring())) {}

QString VString::formatted(const char* format, ...)
{
    if (format == nullptr)
        return QString();
    // The buffer grows with the format, not with the arguments: a 4-byte format gets 1000 bytes, a
    // 200-byte format 2000. A long string argument can therefore still be cut.
    size_t size = std::max<size_t>(1000, 10 * std::strlen(format));
    std::vector<char> buffer(size);
    va_list args;
    va_start(args, format);
    int needed = std::vsnprintf(buffer.data(), size, format, args);
    va_end(args);
    if (needed < 0)
        return QString();
    // vsnprintf returns the length the full text would need, without the terminator. A result
    // equal to size is thus already a cut: of 1000 bytes needed, a 1000-byte buffer keeps 999.
    if (size_t(needed) >= size)
        VError("VString::VString -- the formatted text was cut to %d bytes\n", int(size - 1));
    return QString::fromUtf8(buffer.data());
}

VString::~VString()
{
    delete text;
    delete[] char_cache;
}

VString& VString::operator=(const VString& other)
{
    // Assigning an object to itself skips the release too, so a pointer obtained from inq_char_ptr
    // stays valid.
    if (this != &other) {
        *text = *other.text;
        release_cache();
    }
    return *this;
}

VString& VString::operator=(const QString& value)
{
    *text = value;
    return *this;
}

VString& VString::operator=(const char* utf8)
{
    *text = QString::fromUtf8(utf8);
    // The cache is released only after the text has been converted, because utf8 may point into
    // this object's own cache, as in s = s.inq_char_ptr().
    release_cache();
    return *this;
}

void VString::release_cache()
{
    delete[] char_cache;
    // Resetting the pointer makes a repeated release, or the one in the destructor, harmless.
    char_cache = nullptr;
}

char VString::inq_char(int index) const
{
    // The cast turns a negative index into a huge one, so a single comparison covers both ends: -1
    // becomes 4294967295.
    if (unsigned(index) >= unsigned(text->length())) {
        VError("VString::inq_char -- index is not valid");
        return 0;
    }
    // The byte at that position of the 8-bit form; a multi-byte character
    // shifts later positions, as the 8-bit form does.
    QByteArray bytes = text->toUtf8();
    // The index was checked against the number of UTF-16 units but counts bytes here. In "é1",
    // index 1 gives the second byte of the é, not the digit.
    return index < bytes.size() ? bytes[index] : 0;
}

bool VString::inq_contains(const VString& other) const
{
    return text->contains(*other.text, Qt::CaseSensitive);
}

bool VString::inq_is_in(const std::vector<VString>& strings) const
{
    return std::any_of(strings.begin(), strings.end(),
                       [this](const VString& s) { return *s.text == *text; });
}

bool VString::inq_is_in_ignore_case(const std::vector<VString>& strings) const
{
    // The own text is lowered once, outside the loop over the list.
    QString lower = text->toLower();
    return std::any_of(strings.begin(), strings.end(),
                       [&lower](const VString& s) { return s.text->toLower() == lower; });
}

namespace {

// The first run of decimal digits, or a null string.
QString first_digits(const QString& text)
{
    // Only digits match, so signs and decimal points end or precede a run: "IMG_0042.png" gives
    // "0042", "-5" gives "5" and "3.7" gives "3".
    QRegExp digits("(\\d+)", Qt::CaseSensitive, QRegExp::RegExp);
    if (digits.indexIn(text) < 0)
        return QString();
    return digits.cap(1);
}

}  // namespace

double VString::inq_first_number() const
{
    QString digits = first_digits(*text);
    // Since the digits carry no sign, -1 cannot come from the text and marks a text without
    // digits.
    return digits.isNull() ? -1.0 : digits.toDouble();
}

int VString::inq_first_int() const
{
    QString digits = first_digits(*text);
    // A run of digits too large for int makes toInt fail and return 0, not -1.
    return digits.isNull() ? -1 : digits.toInt(nullptr, 10);
}

double VString::to_double() const
{
    // The whole text must be a number: "12px" gives 0 here, while inq_first_number finds 12 in it.
    return text->toDouble();
}

VString VString::operator+(const VString& other) const
{
    return VString(*text + *other.text);
}

VString& VString::append(const VString& other)
{
    text->append(*other.text);
    release_cache();
    return *this;
}

void VString::operator+=(const VString& other)
{
    text->append(*other.text);
}

VString VString::inq_lower_case() const
{
    return VString(text->toLower());
}

VString VString::inq_replace(const VString& from, const VString& to) const
{
    QString result = *text;
    result.replace(*from.text, *to.text, Qt::CaseSensitive);
    return VString(result);
}

void VString::replace(const VString& from, const VString& to)
{
    text->replace(*from.text, *to.text, Qt::CaseSensitive);
    release_cache();
}

namespace {

// The position of the dot that starts the extension of the file-name part,
// or -1 when the file name has none (the extension is what VFileSuffix gives).
int suffix_dot(const QString& path)
{
    // A dot in a folder name must not count. In "dir.v2/scan" the name starts at 7 and the last
    // dot is at 3, so the result is -1; in "dir.v2/scan.png" the dot at 11 is accepted. Without a
    // slash, lastIndexOf gives -1 and the name starts at 0.
    int name_start = path.lastIndexOf('/') + 1;
    int dot = path.lastIndexOf('.');
    return dot >= name_start ? dot : -1;
}

}  // namespace

VString VString::inq_change_suffix(const VString& suffix) const
{
    int dot = suffix_dot(*text);
    if (dot < 0)
        return VString(*text + '.' + *suffix.text);
    // The dot itself is kept, so the new suffix comes without one: "scan.png" with "tiff" becomes
    // "scan.tiff", and ".tiff" would give two dots.
    return VString(text->left(dot + 1) + *suffix.text);
}

void VString::change_suffix(const VString& suffix)
{
    *this = inq_change_suffix(suffix);
}

VString VString::inq_insert_before_suffix(const VString& insert) const
{
    int dot = suffix_dot(*text);
    if (dot < 0)
        return VString(*text + *insert.text);
    // "scan.png" with "_2" becomes "scan_2.png". Only the last dot counts, so "a.tar.gz" becomes
    // "a.tar_2.gz".
    return VString(text->left(dot) + *insert.text + text->mid(dot));
}

void VString::insert_before_suffix(const VString& insert)
{
    *this = inq_insert_before_suffix(insert);
}

// Both positions are included: 1 and 3 of "abcdef" give "bcd". last may be as low as first - 1,
// which gives an empty string; one less makes the length -1, which Qt takes as everything up to
// the end.
VString VString::inq_sub_string(int first, int last) const
{
    return VString(text->mid(first, last - first + 1));
}

std::vector<VString> VString::split(const VString& separator, bool) const
{
    std::vector<VString> pieces;
    // Empty pieces are dropped, so "a,,b" gives two pieces and a piece's index does not tell its
    // field number. An empty text gives no pieces at all.
    const QStringList parts = text->split(*separator.text, Qt::SkipEmptyParts, Qt::CaseSensitive);
    pieces.reserve(size_t(parts.size()));
    for (const QString& part : parts)
        pieces.emplace_back(part);
    return pieces;
}

VString VString::inq_before_first(const VString& separator) const
{
    std::vector<VString> pieces = split(separator);
    // When the separator does not occur, the only piece is the whole text, which is then returned.
    return pieces.empty() ? VString() : pieces.front();
}

VString VString::inq_after_first(const VString& separator) const
{
    std::vector<VString> pieces = split(separator);
    if (pieces.empty())
        return *this;
    // For "key=value" the first piece has length 3 and the separator 1, so the rest starts at 4.
    // Without a separator the start lies beyond the end and the result is empty.
    return VString(text->mid(pieces.front().inq_length() + separator.inq_length()));
}

std::string VString::to_std_string() const
{
    QByteArray bytes = text->toUtf8();
    return std::string(bytes.constData());
}

// Returns Latin-1, unlike the UTF-8 of to_std_string, so characters outside Latin-1 are lost. The
// object owns the buffer: the pointer is valid until the next call, a change that releases the
// cache, or destruction.
char* VString::inq_char_ptr()
{
    QByteArray bytes = text->toLatin1();
    release_cache();
    char_cache = new char[size_t(bytes.size()) + 1];
    // The extra byte is the terminating zero that QByteArray keeps behind its data.
    std::memcpy(char_cache, bytes.constData(), size_t(bytes.size()) + 1);
    return char_cache;
}

// The caller owns the copy and must free it with delete[]. The call also rebuilds the cache, so
// pointers from earlier inq_char_ptr calls become invalid.
char* VString::inq_char_ptr_copy()
{
    const char* cache = inq_char_ptr();
    size_t length = std::strlen(cache);
    char* copy = new char[length + 1];
    std::memcpy(copy, cache, length + 1);
    return copy;
}

ZFilePath VString::to_z_file_path() const
{
    // The path reaches the file system with every character it holds.
    return ZFilePath(*text, false);
}

ZWideString VString::to_z_wide_string() const
{
    return ZWideString(*text);
}

void VString::copy_to_clipboard() const
{
    QCoreApplication* app = QCoreApplication::instance();
    // The clipboard belongs to QGuiApplication, so in a console program, or before the application
    // object exists, the call does nothing.
    if (app == nullptr || qobject_cast<QGuiApplication*>(app) == nullptr)
        return;
    // The lambda holds a copy of the text because a queued call may run after this object is gone.
    QString value = *text;
    auto put = [value]() { QGuiApplication::clipboard()->setText(value, QClipboard::Clipboard); };
    // The clipboard may only be used on the application's thread. Calls from other threads are
    // queued and take effect when its event loop gets to them, so the text may not be there yet on
    // return.
    if (QThread::currentThread() == app->thread())
        put();
    else
        QMetaObject::invokeMethod(app, put, Qt::QueuedConnection);
}

namespace {

// The whole file in the local 8-bit encoding (UTF-8), or in the Unicode
// encoding its byte-order mark names.
bool read_whole_file(const QString& name, QIODevice::OpenMode mode, QString& out)
{
    QFile file(name);
    // The mode adds flags to ReadOnly. NotOpen is 0 and adds none, so load keeps "\r\n" as it is,
    // while the Text flag of VReadTextFile turns it into "\n".
    if (!file.open(QIODevice::ReadOnly | mode))
        return false;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream.setAutoDetectUnicode(true);
    out = stream.readAll();
    file.close();
    return true;
}

}  // namespace

bool VString::load(const VString& file_name)
{
    // Reading into a local string first means that a failed load leaves the current text as it
    // was.
    QString content;
    if (!read_whole_file(*file_name.text, QIODevice::NotOpen, content)) {
        VError("VString::load-- Could not open %s\n", file_name.to_std_string().c_str());
        return false;
    }
    *text = content;
    release_cache();
    return true;
}

bool VString::save(const VString& file_name) const
{
    // The text goes to a new file beside the target, which replaces the
    // target only once it is complete: a failed save keeps the previous file.
    QSaveFile file(*file_name.text);
    if (!file.open(QIODevice::WriteOnly)) {
        VError("VString::save -- Could not open %s for writing\n", file_name.to_std_string().c_str());
        return false;
    }
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    stream.setGenerateByteOrderMark(false);
    stream << *text;
    // The stream buffers its output. Without the flush, the status test would miss late write
    // errors and commit could run before all the text had reached the file.
    stream.flush();
    // After cancelWriting, commit discards the new file and returns false, so a failed write ends
    // in the same report as a failed commit.
    if (stream.status() != QTextStream::Ok)
        file.cancelWriting();
    if (!file.commit()) {
        VError("VString::save -- Could not write %s\n", file_name.to_std_string().c_str());
        return false;
    }
    return true;
}

void VString::write(ZWStream& stream) const
{
    stream.write_qstring(*text);
}

int VString::read(ZRStream& stream)
{
    stream.read_qstring(*text);
    release_cache();
    // The result is worked out from the text, not reported by the stream: its UTF-8 length plus
    // one, so "abc" gives 4 and "é" gives 3.
    return text->toUtf8().size() + 1;
}

VString VReadTextFile(const VString& file_name)
{
    QString content;
    // A file that cannot be opened gives an empty string with no report, just like an empty file;
    // load is the call that tells them apart.
    if (!read_whole_file(file_name.to_q_string(), QIODevice::Text, content))
        return VString();
    return VString(content);
}

VString VTimeString()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // The _r forms write to the local variables instead of the C library's shared buffers, so
    // several threads can ask for the time at once.
    localtime_r(&now, &local);
    char buffer[64];
    if (asctime_r(&local, buffer) == nullptr)
        return VString();
    // asctime ends its text with a newline, and it is kept in the result.
    return VString(QString::fromLatin1(buffer));
}

int VFindString(const std::vector<VString>& strings, const VString& text)
{
    // Of equal strings the lowest index is returned.
    for (size_t i = 0; i < strings.size(); ++i)
        if (strings[i] == text)
            return int(i);
    return -1;
}

bool VIsSubset(const std::vector<VString>& a, const std::vector<VString>& b)
{
    // Repeats are not counted, so {x, x} is a subset of {x}, and an empty list is a subset of any
    // list.
    return std::all_of(a.begin(), a.end(), [&b](const VString& s) { return s.inq_is_in(b); });
}

std::vector<VString> VStringsFromArgs(int argc, char** argv)
{
    std::vector<VString> args;
    // Starting at 1 leaves out the program name.
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return args;
}

std::vector<VString> VMakeStrings(const VString& s1)
{
    return {s1};
}

std::vector<VString> VMakeStrings(const VString& s1, const VString& s2)
{
    return {s1, s2};
}

std::vector<VString> VMakeStrings(const VString& s1, const VString& s2, const VString& s3)
{
    return {s1, s2, s3};
}

std::vector<VString> VMakeStrings(const VString& s1, const VString& s2, const VString& s3,
                                  const VString& s4)
{
    return {s1, s2, s3, s4};
}

std::vector<VString> VMakeStrings(const VString& s1, const VString& s2, const VString& s3,
                                  const VString& s4, const VString& s5)
{
    return {s1, s2, s3, s4, s5};
}

QStringList VStringsToQStringList(const std::vector<VString>& strings)
{
    QStringList list;
    for (const VString& s : strings)
        list << s.to_q_string();
    return list;
}

namespace {

bool less_text(const VString& a, const VString& b)
{
    // The comparison goes by character code, not by language rules or number values: "Z" comes
    // before "a" and "img10" before "img2".
    return QString::compare(a.to_q_string(), b.to_q_string(), Qt::CaseSensitive) < 0;
}

}  // namespace

std::vector<VString> VSortStrings(std::vector<VString> strings)
{
    std::sort(strings.begin(), strings.end(), less_text);
    return strings;
}

// Element k of the result is the index of the string that belongs at place k: {"c", "a", "b"}
// gives {1, 2, 0}. std::sort is not stable, so the indices of equal strings may come in either
// order.
std::vector<int> VSortStringsIndex(const std::vector<VString>& strings)
{
    std::vector<int> order(strings.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&strings](int a, int b) { return less_text(strings[size_t(a)], strings[size_t(b)]); });
    return order;
}

std::vector<VString> VUniqueStrings(std::vector<VString> strings)
{
    // Sorting brings equal strings together, so comparing with the last one kept is enough. The
    // result is in sorted order, not input order: {"b", "a", "b"} gives {"a", "b"}.
    strings = VSortStrings(std::move(strings));
    std::vector<VString> unique;
    for (const VString& s : strings)
        if (unique.empty() || s != unique.back())
            unique.push_back(s);
    return unique;
}

VString VChooseOption(const VString& title, const std::vector<VString>& options)
{
    for (;;) {
        VPrint(VString("Choose ") + title + VString(" option:\n"));
        for (size_t i = 0; i < options.size(); ++i)
            VPrint(VString("%d. ", int(i + 1)) + options[i] + VString("\n"));
        int choice = 0;
        // Input that is not a number, or the end of input, leaves std::cin in a failed state where
        // each further read fails too. Returning here avoids an endless loop; the empty string
        // means that nothing was chosen.
        if (!(std::cin >> choice))
            return VString();
        // The menu counts from 1, so choice 3 is options[2]. A number outside the list shows the
        // menu again.
        if (choice >= 1 && size_t(choice) <= options.size())
            return options[size_t(choice - 1)];
    }
}

}  // namespace TavikVisionLib
