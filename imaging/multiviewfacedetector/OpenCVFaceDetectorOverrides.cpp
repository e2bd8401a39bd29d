#include "imaging/multiviewfacedetector/OpenCVFaceDetectorOverrides.h"

#include "platform/PlatformFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

// A cascade file larger than this is refused unread; the largest cascade
// OpenCV ships is under 3 MB.
constexpr qint64 max_cascade_file_size = 8LL * 1024 * 1024;

// OpenCV's XML parser descends once per nested element on the thread's
// stack; its own cascades nest about ten deep.
constexpr int max_cascade_depth = 64;

// LBP features have 256 categories; Haar features none.
constexpr long max_category_count = 256;
// The detection window's side; OpenCV's cascades use 12 to 80 pixels.
constexpr long max_window_side = 1024;

std::atomic<int> parse_count{0};
std::atomic<long long> copy_count{0};

struct storedCascade
{
    qint64 modified = 0;
    qint64 size = 0;
    std::shared_ptr<const loadedCascadeClassifier> cascade;
};

std::mutex store_mutex;

std::map<QString, storedCascade>& store()
{
    static std::map<QString, storedCascade> cascades;
    return cascades;
}

// Reads a regular file of at most max_cascade_file_size bytes; a pipe or a
// device is refused without waiting for a writer.
bool read_file(const QString& path, std::string& contents)
{
    const int fd = platform::open_file_for_reading(QFile::encodeName(path).toStdString());
    if (fd == platform::invalid_file)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        platform::close_file(fd);
        return false;
    }
    if (file.size() > max_cascade_file_size)
        return false;
    const QByteArray bytes = file.read(max_cascade_file_size + 1);
    if (bytes.isEmpty() || bytes.size() > max_cascade_file_size)
        return false;
    contents.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    return true;
}

// The whole number in the element's text, or -1 when there is none.
long element_number(const std::string& text, size_t from)
{
    const size_t start = text.find('>', from);
    if (start == std::string::npos)
        return -1;
    size_t i = start + 1;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        return -1;
    long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min(value * 10 + (text[i] - '0'), 1L << 40);
    return value;
}

// Every element named tag holds a number from low to high.
bool numbers_in_range(const std::string& text, const char* tag, long low, long high)
{
    const std::string open = std::string("<") + tag + ">";
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const long value = element_number(text, at);
        if (value < low || value > high)
            return false;
    }
    return true;
}

// True when OpenCV may parse the text as a cascade: shallow XML (see
// is_shallow_xml) with category counts and window sizes that allocate no
// more than a real cascade; OpenCV sizes its tables from these numbers
// before it reads what they describe.
bool is_parsable_cascade(const std::string& text)
{
    return is_shallow_xml(text, max_cascade_depth) && numbers_in_range(text, "maxCatCount", 0, max_category_count) &&
           numbers_in_range(text, "height", 1, max_window_side) && numbers_in_range(text, "width", 1, max_window_side);
}

// Parses a cascade's text into classifier; false when it is no cascade of
// the current format. OpenCV reports damaged text by throwing.
bool parse_cascade(const std::string& contents, cv::CascadeClassifier& classifier)
{
    if (contents.empty() || !is_parsable_cascade(contents))
        return false;
    try {
        cv::FileStorage storage(contents, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        if (!storage.isOpened())
            return false;
        return classifier.read(storage.getFirstTopLevelNode()) && !classifier.empty();
    } catch (const cv::Exception&) {
        classifier = cv::CascadeClassifier();
        return false;
    }
}

// Converts an old-format cascade file into the current format. OpenCV's
// converter only works file to file, so the result goes through a temporary
// file.
bool convert_old_cascade(const QString& path, std::string& converted)
{
    // The name's ending makes OpenCV write XML, the one format read back.
    QTemporaryFile target(QDir::tempPath() + QStringLiteral("/cascade_XXXXXX.xml"));
    if (!target.open())
        return false;
    target.close();
    try {
        if (!cv::CascadeClassifier::convert(QFile::encodeName(path).toStdString(),
                                            QFile::encodeName(target.fileName()).toStdString()))
            return false;
    } catch (const cv::Exception&) {
        return false;
    }
    return read_file(target.fileName(), converted);
}

} // namespace

bool is_shallow_xml(const std::string& text, int max_depth)
{
    size_t i = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        i = 3;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i >= text.size() || text[i] != '<')
        return false;
    int depth = 0;
    while ((i = text.find('<', i)) != std::string::npos) {
        if (text.compare(i, 4, "<!--") == 0) {
            const size_t end = text.find("-->", i + 4);
            if (end == std::string::npos)
                return false;
            i = end + 3;
            continue;
        }
        // The tag's end, skipping quoted attribute values.
        size_t end = i + 1;
        char quote = 0;
        for (; end < text.size(); ++end) {
            const char c = text[end];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (end >= text.size())
            return false;
        const char kind = i + 1 < text.size() ? text[i + 1] : 0;
        if (kind == '/')
            --depth;
        else if (kind != '?' && kind != '!' && text[end - 1] != '/' && ++depth > max_depth)
            return false;
        i = end + 1;
    }
    return true;
}

loadedCascadeClassifier::loadedCascadeClassifier(std::string path_, std::string contents_)
    : path(std::move(path_))
    , contents(std::move(contents_))
{
    tables.read(contents);
}

std::shared_ptr<const loadedCascadeClassifier> load_shared_cascade(const std::string& path)
{
    if (path.empty())
        return nullptr;
    const QFileInfo info(QFile::decodeName(path.c_str()));
    if (!info.isFile())
        return nullptr;
    const QString key = info.absoluteFilePath();
    const qint64 modified = info.lastModified().toMSecsSinceEpoch();
    const qint64 size = info.size();

    // Parsing under the lock keeps two detectors created at once on the same
    // files from parsing them twice.
    std::lock_guard<std::mutex> lock(store_mutex);
    auto found = store().find(key);
    if (found != store().end() && found->second.modified == modified && found->second.size == size)
        return found->second.cascade;

    std::string contents;
    // Text OpenCV must not parse is not converted either: the converter
    // parses it the same way.
    if (!read_file(key, contents) || !is_parsable_cascade(contents))
        return nullptr;
    ++parse_count;
    auto cascade = std::make_shared<loadedCascadeClassifier>(path, contents);
    if (!parse_cascade(contents, *cascade)) {
        std::string converted;
        if (!convert_old_cascade(key, converted))
            return nullptr;
        cascade = std::make_shared<loadedCascadeClassifier>(path, converted);
        if (!parse_cascade(converted, *cascade))
            return nullptr;
    }
    store()[key] = storedCascade{modified, size, cascade};
    return cascade;
}

int inq_cascade_parse_count()
{
    return parse_count.load();
}

bool reusableCascadeClassifier::copy_from(const loadedCascadeClassifier& source)
{
    ++copy_count;
    // A plain copy would share the source's evaluator; reading the text again
    // gives this classifier cascade data and an evaluator of its own.
    cv::CascadeClassifier::operator=(cv::CascadeClassifier());
    return parse_cascade(source.inq_contents(), *this);
}

long long inq_cascade_copy_count()
{
    return copy_count.load();
}
