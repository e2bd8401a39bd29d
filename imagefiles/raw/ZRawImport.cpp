#include "imagefiles/raw/ZRawImport.h"

#include "foundation/text/ZBase64.h"
#include "foundation/files/ZFilePath.h"
#include "imagefiles/raw/ZRawImageException.h"
#include "platform/PlatformFiles.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QStringList>

#include <algorithm>

namespace {

QMutex override_mutex;
QString loader_path_override;

bool loader_exists(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

struct ChildResult {
    bool finished = false;  // started and ended within the limit
    bool cancelled = false;
    bool timed_out = false;  // still running at the limit: killed
    bool crashed = false;
    bool overflowed = false;  // more output than the answer may hold
    int exit_code = -1;
    QByteArray output;  // the answer, or the last bytes of it
};

// How the output is kept: a whole answer up to a size (more is no answer),
// or only the last bytes, for a message.
enum class Keep { answer, tail };

void keep_output(ChildResult& result, const QByteArray& bytes, Keep keep, int limit)
{
    if (bytes.isEmpty())
        return;
    if (keep == Keep::answer) {
        if (result.output.size() + bytes.size() > limit)
            result.overflowed = true;
        else
            result.output += bytes;
        return;
    }
    if (bytes.size() >= limit) {
        result.output = bytes.right(limit);
    } else {
        result.output += bytes;
        if (result.output.size() > limit)
            result.output.remove(0, result.output.size() - limit);
    }
}

void end_child(QProcess& child)
{
    if (child.state() == QProcess::NotRunning)
        return;
    child.kill();
    child.waitForFinished(-1);
}

// Runs the converter and waits for it, reading its output as it comes so
// that nothing piles up: a child that talks without end costs no more than
// the limit. A child still running at the wait limit, or when the import is
// cancelled, is killed.
ChildResult run_converter(const QString& program, const QStringList& arguments, int wait_limit_ms,
                          Keep keep, int limit, const std::function<bool()>& is_cancelled)
{
    ChildResult result;
    if (is_cancelled()) {
        result.cancelled = true;
        return result;
    }
    QProcess child;
    if (keep == Keep::tail) {
        // The converter says why it failed on either channel.
        child.setProcessChannelMode(QProcess::MergedChannels);
    } else {
        child.setStandardErrorFile(QProcess::nullDevice());
    }
    // The arguments travel as a list, never through a shell, so no path
    // can be read as a command.
    child.start(program, arguments, QIODevice::ReadWrite);
    if (!child.waitForStarted(-1))
        return result;
    child.closeWriteChannel();

    QElapsedTimer clock;
    clock.start();
    constexpr int poll_ms = 50;
    for (;;) {
        if (is_cancelled()) {
            end_child(child);
            result.cancelled = true;
            return result;
        }
        keep_output(result, child.readAllStandardOutput(), keep, limit);
        if (result.overflowed) {
            end_child(child);
            return result;
        }
        if (child.state() == QProcess::NotRunning)
            break;
        const qint64 left = wait_limit_ms < 0 ? poll_ms : wait_limit_ms - clock.elapsed();
        if (left <= 0) {
            end_child(child);
            result.timed_out = true;
            return result;
        }
        // Wakes for output, for the child's end, or to look at the cancel.
        if (!child.waitForReadyRead(int(std::min<qint64>(left, poll_ms))))
            child.waitForFinished(0);
    }
    keep_output(result, child.readAllStandardOutput(), keep, limit);
    if (result.overflowed)
        return result;
    result.finished = true;
    result.crashed = child.exitStatus() != QProcess::NormalExit;
    result.exit_code = child.exitCode();
    return result;
}

} // namespace

ZRawImport::ZRawImport() = default;

ZRawImport::~ZRawImport() = default;

QString ZRawImport::inq_loader_path()
{
    {
        const QMutexLocker lock(&override_mutex);
        if (!loader_path_override.isEmpty())
            return loader_path_override;
    }
    const QString from_environment = qEnvironmentVariable("ORVENNA_KORVID");
    if (!from_environment.isEmpty())
        return from_environment;
    return inq_loader_path_in(QCoreApplication::applicationDirPath());
}

QString ZRawImport::inq_loader_path_in(const QString& application_folder)
{
    const QDir folder(QDir(application_folder).absolutePath());
    const QString korvid_folder = folder.absolutePath() + QStringLiteral("/korvid/");
    if (QFileInfo(korvid_folder).isDir())
        return korvid_folder + QStringLiteral("Korvid");
    return folder.absoluteFilePath(QStringLiteral("Korvid"));
}

void ZRawImport::set_loader_path_override(const QString& path)
{
    const QMutexLocker lock(&override_mutex);
    loader_path_override = path;
}

void ZRawImport::convert(const ZFilePath& raw, const ZFilePath& output)
{
    const QString program = inq_loader_path();
    if (!loader_exists(program))
        throw ZRawImageException(ZRawImageException::converter_not_found);
    // A pipe or a device never ends: the converter would read it until it
    // is killed at the limit. A missing file is the converter's to report.
    if (platform::is_non_regular_file(raw.to_native_path()))
        throw ZRawImageException(raw, ZRawImageException::not_regular_file);

    // The paths as the file system knows them, in UTF-8 and Base64, so that
    // every character survives the command line.
    const QStringList arguments{QStringLiteral("-c"), base64_encode(raw.to_native_qstring()),
                                base64_encode(output.to_native_qstring())};
    const ChildResult result =
        run_converter(program, arguments, wait_limit_ms, Keep::tail, max_message_bytes, cancel_check());
    const QByteArray said = result.output.trimmed();
    if (result.cancelled)
        throw ZRawImageException(ZRawImageException::cancelled);
    if (result.timed_out)
        throw ZRawImageException(ZRawImageException::timed_out, said);
    if (!result.finished)
        throw ZRawImageException(ZRawImageException::converter_failed_to_load, said);
    // A crash has no exit code of its own; it failed on this file.
    if (result.crashed)
        throw ZRawImageException(raw, ZRawImageException::read_failed, said);
    if (result.exit_code != 0)
        throw ZRawImageException(raw, result.exit_code, said);
}

void ZRawImport::cancel()
{
    cancelled.store(true);
}

void ZRawImport::set_cancel_check(std::function<bool()> check)
{
    external_cancel_check = std::move(check);
}

std::function<bool()> ZRawImport::cancel_check() const
{
    return [this] { return cancelled.load() || (external_cancel_check && external_cancel_check()); };
}

const char16_t* const* ZRawImport::inq_extensions()
{
    if (!extension_list.empty())
        return extension_list.data();

    const QString program = inq_loader_path();
    if (!loader_exists(program))
        throw ZRawImageException(ZRawImageException::converter_not_found);
    const ChildResult result = run_converter(program, QStringList{QStringLiteral("-e")}, wait_limit_ms,
                                             Keep::answer, max_answer_bytes, cancel_check());
    if (!result.finished || result.crashed || result.exit_code != 0)
        return nullptr;

    std::vector<std::u16string> entries;
    for (const QByteArray& line : result.output.split('\n')) {
        const QByteArray entry = line.simplified();
        if (entry.isEmpty())
            continue;
        std::u16string wide;
        wide.reserve(size_t(entry.size()));
        for (const char byte : entry)
            wide.push_back(char16_t(static_cast<unsigned char>(byte)));
        entries.push_back(std::move(wide));
    }
    extensions = std::move(entries);
    extension_list.clear();
    for (const std::u16string& entry : extensions)
        extension_list.push_back(entry.c_str());
    extension_list.push_back(nullptr);
    return extension_list.data();
}

const char* ZRawImport::inq_version()
{
    if (version)
        return version->c_str();
    const ChildResult result = run_converter(inq_loader_path(), QStringList{QStringLiteral("-v")}, wait_limit_ms,
                                             Keep::answer, max_answer_bytes, cancel_check());
    if (!result.finished || result.crashed || result.exit_code != 0)
        return nullptr;
    // Up to the first zero byte, as a text.
    version = std::make_unique<std::string>(result.output.constData());
    return version->c_str();
}

bool ZRawImport::supports_file(const ZFilePath& file)
{
    ZWideString extension = file.inq_extension();
    extension.to_lower();
    const ZWideString wanted = extension.inq_substring(1, -1);
    const char16_t* const* list = inq_extensions();
    if (!list)
        return false;
    for (; *list; ++list) {
        if (wanted == *list)
            return true;
    }
    return false;
}
