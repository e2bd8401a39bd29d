#include "imaging/multiviewfacedetector/OpenCVFaceDetectorOverrides.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <atomic>
#include <map>
#include <mutex>

namespace {

// A cascade file larger than this is refused unread; the largest cascade
// OpenCV ships is about 2 MB.
constexpr qint64 max_cascade_file_size = 64LL * 1024 * 1024;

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

bool read_file(const QString& path, std::string& contents)
{
    QFile file(path);
    if (file.size() > max_cascade_file_size || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return false;
    contents.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    return true;
}

// Parses a cascade's text into classifier; false when it is no cascade of
// the current format. OpenCV reports damaged text by throwing.
bool parse_cascade(const std::string& contents, cv::CascadeClassifier& classifier)
{
    if (contents.empty())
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
    QTemporaryFile target;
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

loadedCascadeClassifier::loadedCascadeClassifier(std::string path_, std::string contents_)
    : path(std::move(path_))
    , contents(std::move(contents_))
{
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
    if (!read_file(key, contents))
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
