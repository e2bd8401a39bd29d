// VariantRun: opens project variants as the window does and watches what
// happens.
#include "tools/project-variants/VariantRun.h"

#include "tools/project-variants/DirectNetEditor.h"

#include "app/editor/FailureReason.h"
#include "app/editor/ProjectFileException.h"
#include "app/editor/VistelEditor.h"
#include "foundation/errors/ZException.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"
#include "operations/core/notify/ImagingCore.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QTextStream>

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <vector>

namespace project_variants {

namespace {

// Puts itself in place as the program's error output when built and gives the place back to the
// previous one when destroyed, so two of these must be destroyed in the reverse order of their
// making. In open_variant it is built before the editors, and so it also receives what they report
// while they open, render and go away.
class ProgramErrorLog : public ZProgramErrorOutput {
public:
    ProgramErrorLog() : previous(inq_program_error_output()) { set_program_error_output(this); }
    ~ProgramErrorLog() override { set_program_error_output(previous); }
    // Keeps each report as "file:line message"; a null file name becomes an empty one, giving ":12
    // text".
    bool report_error(const ZWideString& message, const char* file, int line) override
    {
        messages << QStringLiteral("%1:%2 %3").arg(QString::fromLatin1(file ? file : "")).arg(line).arg(message.to_qstring());
        return false;
    }
    bool report_error_verbose(const ZWideString& message, const char* file, int line) override
    {
        return report_error(message, file, line);
    }
    QStringList messages;

private:
    ZProgramErrorOutput* previous;
};

// The view at a level as the window asks for it: a hash of its pixels, or
// empty when nothing was rendered.
QByteArray render_hash(VistelEditor& editor, int level)
{
    PixelMapOperation* end = editor.inq_main_chain_end();
    // An empty hash is the sign for "nothing rendered" that open_variant tests for, here as well
    // as after a failed render_view.
    if (!end || !end->inq_output(0))
        return QByteArray();
    ZIntRect area = end->inq_output(0)->inq_rect();
    // render_view hands the picture over through this pointer, and it is deleted below whether or
    // not the render succeeded; it stays null when nothing was set.
    ZGeneralPixelMap* shown = nullptr;
    QMutex display;
    QByteArray hash;
    if (editor.render_view(area, level, 0, true, &shown, &display, true) && shown) {
        // Rows are added one at a time with just width times bytes per pixel, so the hash depends
        // on the pixels alone and not on how rows are laid out in memory.
        QCryptographicHash h(QCryptographicHash::Sha1);
        for (int y = 0; y < shown->inq_height(); ++y)
            h.addData(reinterpret_cast<const char*>(shown->inq_row(y)), shown->inq_width() * shown->inq_bytes_per_pixel());
        hash = h.result().toHex();
    }
    delete shown;
    return hash;
}

// read_result splits the file at line ends, so a value with a real newline would break into two
// lines; it is written as a backslash and an n instead.
QString one_line(QString text) { return text.replace(QLatin1Char('\n'), QStringLiteral("\\n")); }

} // namespace

// The tests run in a fixed order and the first that applies is the reason given: class name, then
// error code, then the missing file name. An empty string means the message passed all of them.
QString unclear_message(const QString& message, const QString& file, bool must_name)
{
    QString text = message;
    // Must be worked out before the path is removed below. The removal keeps a path that itself
    // holds something like "BlurOp" or "0x1F" from making a good message look unclear.
    const bool named = text.contains(file) || text.contains(QDir::toNativeSeparators(file));
    text.remove(file);
    text.remove(QDir::toNativeSeparators(file));
    // Matches names such as "ZFileException", any "::", and names such as "BlurOp". The second
    // letter must be a capital too, so "ZoomError" does not match.
    static const QRegularExpression class_name(QStringLiteral("\\b[ZV][A-Z][A-Za-z0-9]*(Exception|Error)\\b|::|\\b[A-Z][A-Za-z]+Op\\b"));
    // Matches "0x1F", "code 12" and "code -5"; the match is case-sensitive, and a plain number
    // without "code" before it passes.
    static const QRegularExpression code(QStringLiteral("\\b0x[0-9A-Fa-f]+\\b|\\bcode -?\\d+\\b"));
    if (class_name.match(text).hasMatch())
        return QStringLiteral("class name");
    if (code.match(text).hasMatch())
        return QStringLiteral("error code");
    if (must_name && !named)
        return QStringLiteral("the file is not named");
    return QString();
}

// Returns 0 when the run got to its end, even if the variant was refused or gave no picture; 2
// when the result file or the photo could not be set up; 3 when memory ran out. run_variants
// counts any exit other than 0 as a failed run.
int open_variant(const QString& variant, const QString& photo, const QString& result_path)
{
    QFile result_file(result_path);
    if (!result_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 2;
    QTextStream result(&result_file);
    // Flushes the stream and then the file after every line, because the child may be killed at
    // any moment by a signal or the alarm. What was written by then is still there for the parent,
    // and the last "stage" line tells how far it came.
    auto put = [&](const char* key, const QString& value) {
        result << key << '=' << one_line(value) << '\n';
        result.flush();
        result_file.flush();
    };

    ProgramErrorLog program_errors;
    QStringList messages;
    QObject::connect(&imaging_core, qOverload<QString, bool, QObject*>(&ImagingCore::user_message),
                     [&](const QString& text, bool, QObject*) { messages << text; });

    DirectNetEditor kept_direct;
    VistelEditor kept(&kept_direct);
    QByteArray kept_view;
    try {
        // Only a return of 0 counts as an open photo, while the variant further down needs a
        // return of 1.
        if (kept.load(photo) != 0)
            return 2;
        kept_view = render_hash(kept, 3);
    } catch (const ZException&) {
        return 2;
    }
    // Without this an empty hash before and an empty hash after would compare equal, and
    // photo_kept would say yes for a photo that was never shown.
    if (kept_view.isEmpty())
        return 2;
    put("stage", QStringLiteral("photo open"));

    DirectNetEditor direct;
    // Held by pointer so that it can be destroyed before the photo is rendered again; direct is
    // declared first and so outlives it.
    auto fresh = std::make_unique<VistelEditor>(&direct);
    QObject::connect(fresh.get(), &VistelEditor::error, [&](const QString& text) { messages << text; });
    QString refusal;
    bool opened = false;
    try {
        opened = fresh->load(variant) == 1 && fresh->inq_source_component();
    } catch (const ProjectFileException& e) {
        // This description is taken as it is, so it must name the file by itself to pass
        // unclear_message below. The other two refusals put the variant's path into their text.
        refusal = e.inq_description().to_qstring();
    } catch (const ZException& e) {
        refusal = QCoreApplication::translate("QmlVistelItem", "The file could not be opened:\n%1\n%2")
                      .arg(QDir::toNativeSeparators(variant), failure_reason(e));
    } catch (const std::bad_alloc&) {
        // Reached when an allocation goes over the address-space limit set in start_child. The
        // handler has to stand before the one for std::exception, which is its base class and
        // would turn it into a refusal.
        put("outcome", QStringLiteral("out of memory"));
        return 3;
    } catch (const std::exception& e) {
        refusal = QCoreApplication::translate("QmlVistelItem", "The file could not be opened:\n%1\n%2")
                      .arg(QDir::toNativeSeparators(variant), QString::fromLocal8Bit(e.what()));
    }
    put("stage", QStringLiteral("variant read"));
    if (!refusal.isEmpty()) {
        put("outcome", QStringLiteral("refused"));
        put("refusal", refusal);
        // A refusal must name the file. The collected messages further down are checked without
        // that demand and get the separate no_file_named test instead.
        const QString unclear = unclear_message(refusal, variant, true);
        if (!unclear.isEmpty())
            put("unclear", QStringLiteral("%1: %2").arg(unclear, refusal));
    } else if (!opened) {
        // The window shows nothing but the load's own messages.
        put("outcome", QStringLiteral("no picture"));
    } else {
        put("outcome", QStringLiteral("opened"));
        // Whether the edited picture has pixels once the project is open.
        PixelMapOperation* end = fresh->inq_main_chain_end();
        // Goes to the result file only; run_variants does not put it into the summary.
        put("edited_picture", end && !end->inq_output_rect(0).is_empty() ? QStringLiteral("yes") : QStringLiteral("no"));
        try {
            fresh->check_segmentation_data();
            // The small level comes before the full one, and a stage line follows each, so a child
            // killed in the full render leaves "small level shown" as its last stage.
            put("render_small", render_hash(*fresh, 3).isEmpty() ? QStringLiteral("none") : QStringLiteral("ok"));
            put("stage", QStringLiteral("small level shown"));
            put("render_full", render_hash(*fresh, 0).isEmpty() ? QStringLiteral("none") : QStringLiteral("ok"));
            put("stage", QStringLiteral("full level shown"));
            // Written beside the result file. Each variant has a run folder of its own, so
            // children running at the same time do not write over each other's export.
            const QString exported = QFileInfo(result_path).absolutePath() + QStringLiteral("/export.jpg");
            const bool done = fresh->export_image(exported, 90, 8, nullptr);
            // A true return is not enough: the file must also exist and hold at least one byte.
            put("export", done && QFileInfo(exported).size() > 0 ? QStringLiteral("ok") : QStringLiteral("none"));
            QFile::remove(exported);
        } catch (const ZException& e) {
            // Kept under its own key and also added to messages, so that it passes through the
            // same checks for unclear text as the rest.
            const QString text = failure_reason(e, variant);
            put("after_open_failure", text);
            messages << text;
        } catch (const std::bad_alloc&) {
            // This adds a second outcome line after "opened". run_variants reads the first one, so
            // its summary shows "opened" together with "exit 3".
            put("outcome", QStringLiteral("out of memory"));
            return 3;
        } catch (const std::exception& e) {
            // A refused export (SaveRefused): the window shows what() as it is.
            const QString text = QString::fromUtf8(e.what());
            put("after_open_failure", text);
            messages << text;
        }
    }
    // The variant's editor goes first, then the objects that wait for deleteLater. Whatever this
    // teardown reports is still collected, and any harm it does to the open photo shows in the
    // render below.
    fresh.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    for (const QString& text : messages) {
        put("message", text);
        const QString unclear = unclear_message(text, variant, false);
        if (!unclear.isEmpty())
            put("unclear", QStringLiteral("%1: %2").arg(unclear, text));
        // Which file a message is about: the project, or another by its path.
        static const QRegularExpression path(QStringLiteral("/[^ /]+\\.[A-Za-z0-9]+\\b"));
        // Any path to a file with an extension counts as naming a file: in "/home/a/sky.jpg" the
        // pattern finds "/sky.jpg".
        if (!text.contains(variant) && !path.match(text).hasMatch())
            put("no_file_named", text);
    }
    for (const QString& text : program_errors.messages)
        put("program_error", text);
    // Same editor, level and area source as for kept_view, so a different hash means that opening
    // the variant changed what the photo shows.
    const QByteArray again = render_hash(kept, 3);
    put("photo_kept", again == kept_view ? QStringLiteral("yes") : QStringLiteral("no"));
    put("stage", QStringLiteral("done"));
    return 0;
}

namespace {

// What the parent keeps for a running child, found again by its process id.
struct Child {
    QString name;
    QString result;
};

// A key may occur many times, as "message" and "stage" do, and its values stay in the order
// written. A file that cannot be opened gives an empty map, which the summary shows as "-".
QMap<QString, QStringList> read_result(const QString& path)
{
    QMap<QString, QStringList> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        // Drops the empty piece after the last line end and lines without a key. The first "="
        // splits, so "message=a=b" gives the value "a=b".
        if (eq > 0)
            values[QString::fromUtf8(line.left(eq))] << QString::fromUtf8(line.mid(eq + 1));
    }
    return values;
}

// Returns the child's process id, or a negative number when fork failed; the child itself never
// returns from here.
pid_t start_child(const QString& program, const QString& variant, const QString& photo, const QString& result,
                  const QString& log)
{
    // Converted before the fork, so the child has no strings left to build, and argv can point
    // into these arrays until execv replaces the process.
    const QByteArray program8 = program.toLocal8Bit();
    const QByteArray variant8 = variant.toLocal8Bit();
    const QByteArray photo8 = photo.toLocal8Bit();
    const QByteArray result8 = result.toLocal8Bit();
    const QByteArray log8 = log.toLocal8Bit();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Set in the child alone, so the parent stays unlimited; the limit carries over execv to the
    // new program.
    rlimit limit{rlim_t(variant_address_space), rlim_t(variant_address_space)};
    setrlimit(RLIMIT_AS, &limit);
    const int fd = open(log8.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Output and error output both go to the log. If it cannot be opened, the child goes on with
    // the parent's.
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    // A pending alarm survives execv. When it runs out, SIGALRM ends the child, and run_variants
    // reads that as a hang.
    alarm(variant_alarm_seconds);
    char* argv[] = {const_cast<char*>(program8.constData()), const_cast<char*>("open"),
                    const_cast<char*>(variant8.constData()), const_cast<char*>(photo8.constData()),
                    const_cast<char*>(result8.constData()), nullptr};
    execv(program8.constData(), argv);
    // Reached only when execv failed. _exit leaves out the exit handlers and the output buffers
    // copied from the parent; the run shows up as "exit 127".
    _exit(127);
}

} // namespace

// Returns 0 when nothing was found, 1 when there were findings, and 2 when the summary could not
// be written or a fork failed.
int run_variants(const QString& folder, int jobs, const QString& program)
{
    const QDir root(folder);
    const QString photo = root.filePath(QStringLiteral("photo.jpg"));
    const QDir variants(root.filePath(QStringLiteral("variants")));
    const QStringList names = variants.entryList({QStringLiteral("*.kx")}, QDir::Files, QDir::Name);
    const QString runs = root.filePath(QStringLiteral("runs"));
    QDir().mkpath(runs);
    QFile summary_file(root.filePath(QStringLiteral("summary.tsv")));
    if (!summary_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "ProjectVariants: cannot write %s\n", qPrintable(summary_file.fileName()));
        return 2;
    }
    QTextStream summary(&summary_file);
    summary << "variant\tend\tpeak_mb\toutcome\trender_small\trender_full\texport\tphoto_kept\tunclear\tprogram_errors\tno_file_named\tlast_stage\n";

    std::map<pid_t, Child> running;
    int next = 0;
    int no_file_named = 0;
    int crashes = 0, hangs = 0, failed = 0, unclear = 0, lost = 0, program_errors = 0, opened = 0, refused = 0;
    long peak_kb = 0;
    QString peak_name;
    QStringList findings;
    // Fills the free places up to jobs, then waits for one child to end before filling again. Rows
    // therefore come in the order the children finish, not by name.
    while (next < names.size() || !running.empty()) {
        while (next < names.size() && int(running.size()) < jobs) {
            const QString name = names[next++];
            const QString dir = runs + QLatin1Char('/') + QFileInfo(name).completeBaseName();
            QDir().mkpath(dir);
            Child child{name, dir + QStringLiteral("/result.txt")};
            // A child that dies before it opens its result file would otherwise be judged by the
            // result of an earlier run.
            QFile::remove(child.result);
            const pid_t pid = start_child(program, variants.filePath(name), photo, child.result,
                                          dir + QStringLiteral("/log.txt"));
            if (pid < 0) {
                std::perror("fork");
                return 2;
            }
            running[pid] = child;
        }
        int status = 0;
        rusage usage{};
        // wait4 gives the resource use of this one child along with its status, which is what
        // makes a peak per variant possible.
        const pid_t pid = wait4(-1, &status, 0, &usage);
        if (pid < 0)
            break;
        auto it = running.find(pid);
        if (it == running.end())
            continue;
        const Child child = it->second;
        running.erase(it);
        const QMap<QString, QStringList> values = read_result(child.result);
        QString end;
        // SIGALRM is a signal like the others, so it has to be asked for before the general case
        // or hangs would count as crashes.
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
            end = QStringLiteral("hang");
            ++hangs;
        } else if (WIFSIGNALED(status)) {
            end = QStringLiteral("signal %1").arg(WTERMSIG(status));
            ++crashes;
        } else if (WEXITSTATUS(status) != 0) {
            end = QStringLiteral("exit %1").arg(WEXITSTATUS(status));
            ++failed;
        } else {
            end = QStringLiteral("ok");
        }
        // ru_maxrss is in kilobytes on Linux, hence the division by 1024 for the MB columns.
        if (usage.ru_maxrss > peak_kb) {
            peak_kb = usage.ru_maxrss;
            peak_name = child.name;
        }
        auto first = [&](const char* key) { return values.value(QLatin1String(key)).value(0, QStringLiteral("-")); };
        const QStringList unclear_list = values.value(QStringLiteral("unclear"));
        const QStringList errors = values.value(QStringLiteral("program_error"));
        const QStringList anonymous = values.value(QStringLiteral("no_file_named"));
        // Adds 0 or 1, so the totals count runs and not messages: three unnamed messages in one
        // run add 1.
        no_file_named += !anonymous.isEmpty();
        const QString outcome = first("outcome");
        opened += outcome == QLatin1String("opened");
        refused += outcome == QLatin1String("refused");
        unclear += !unclear_list.isEmpty();
        program_errors += !errors.isEmpty();
        const bool kept = first("photo_kept") == QLatin1String("yes");
        // A child that crashed or hung never wrote photo_kept, so a lost photo is counted only for
        // runs that ended normally.
        lost += end == QLatin1String("ok") && !kept;
        // The last column is the last stage written. With no stage at all the index is -1, and
        // value() falls back to "-".
        summary << child.name << '\t' << end << '\t' << usage.ru_maxrss / 1024 << '\t' << outcome << '\t'
                << first("render_small") << '\t' << first("render_full") << '\t' << first("export") << '\t'
                << first("photo_kept") << '\t' << unclear_list.join(QStringLiteral(" | ")) << '\t'
                << errors.join(QStringLiteral(" | ")) << '\t' << anonymous.join(QStringLiteral(" | ")) << '\t' << values.value(QStringLiteral("stage")).value(
                       values.value(QStringLiteral("stage")).size() - 1, QStringLiteral("-"))
                << '\n';
        summary.flush();
        // Messages that name no file stand in the summary and the totals but do not make a
        // finding, nor do they change the exit code.
        if (end != QLatin1String("ok") || !unclear_list.isEmpty() || !errors.isEmpty() || !kept)
            findings << QStringLiteral("%1: %2 %3 %4").arg(child.name, end, unclear_list.join(QStringLiteral(" | ")),
                                                            errors.join(QStringLiteral(" | ")));
        std::printf("%s %s %ld MB %s\n", qPrintable(child.name), qPrintable(end), long(usage.ru_maxrss / 1024),
                    qPrintable(outcome));
        std::fflush(stdout);
    }
    std::printf("\nvariants %d: opened %d, refused %d; crashes %d, hangs %d, other failed runs %d; "
                "unclear messages %d, runs with program errors %d, photo lost %d, runs with a message naming no "
                "file %d; peak memory %ld MB (%s)\n",
                int(names.size()), opened, refused, crashes, hangs, failed, unclear, program_errors, lost, no_file_named,
                peak_kb / 1024, qPrintable(peak_name));
    for (const QString& f : findings)
        std::printf("  %s\n", qPrintable(f));
    return crashes + hangs + failed + unclear + lost + program_errors == 0 ? 0 : 1;
}

} // namespace project_variants
