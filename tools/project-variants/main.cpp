// ProjectVariants: hostile variants of a saved project, and a run that
// opens every one of them as the window does.
//
//   ProjectVariants make <photo> <folder> [width]
//   ProjectVariants run <folder> [jobs]
//   ProjectVariants open <variant> <photo> <result file>
//   ProjectVariants seeds <folder> <corpus folder> [per kind]
//
// make reduces the photo to 640 pixels wide, or width (folder/photo.jpg; a
// small width makes small projects, for fuzz seeds), makes the
// whole-scene project folder/scene.kx through the editor and writes its
// variants into folder/variants. run opens each variant in a child process
// of its own (at most jobs at once, 3 by default), under a 60 s alarm and an
// 8 GB address-space limit, writes folder/summary.tsv and prints the
// crashes, hangs, peak memory and unclear messages; it exits 1 when it
// found any. open is one child's work. seeds writes fuzz seeds for the
// net readers: of each operation kind its first record as saved and a few
// of its variants (2 by default, spread over the damages), each as a stream of the component table and the
// damaged record alone, leaving out records beyond 64 KB (the pictures of
// the data folder's loaders), so a fuzzer spends its time in the record
// readers.
//
// The program's data (trained data, sky model, clouds, presets) is read
// from ORVENNA_DATA_DIR when set, else from the program's build folder.
// Settings and the user's presets stay in folder/home.
#include "tools/project-variants/HostileVariants.h"
#include "tools/project-variants/NetRecords.h"
#include "tools/project-variants/SceneProject.h"
#include "tools/project-variants/VariantRun.h"

#include "foundation/files/ZFilePath.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "registration/AllOpsRegistration.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>

#include <sys/stat.h>

#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: ProjectVariants make <photo> <folder> [width]\n"
                         "       ProjectVariants run <folder> [jobs]\n"
                         "       ProjectVariants open <variant> <photo> <result file>\n"
                         "       ProjectVariants seeds <folder> <corpus folder> [per kind]\n");
    return 2;
}

// Settings and user data of the run, away from the user's.
void use_home(const QString& folder)
{
    const QString home = QDir(folder).absoluteFilePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/config"));
    QDir().mkpath(home + QStringLiteral("/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/data")));
}

void use_program_data()
{
    const QByteArray chosen = qgetenv("ORVENNA_DATA_DIR");
    const QString data = chosen.isEmpty() ? QStringLiteral(ORVENNA_PROGRAM_DATA_DIR) : QString::fromLocal8Bit(chosen);
    set_data_directory(ZFilePath(data, true));
}

int make(const QString& photo_in, const QString& folder, int width)
{
    QDir().mkpath(folder);
    const QDir root(folder);
    const QString photo = root.absoluteFilePath(QStringLiteral("photo.jpg"));
    const QImage reduced = QImage(photo_in).scaledToWidth(width, Qt::SmoothTransformation);
    if (reduced.isNull() || !reduced.save(photo, "JPEG", 92)) {
        std::fprintf(stderr, "ProjectVariants: cannot reduce %s into %s\n", qPrintable(photo_in), qPrintable(photo));
        return 1;
    }
    const QString project = root.absoluteFilePath(QStringLiteral("scene.kx"));
    QString error;
    if (!project_variants::make_scene_project(photo, project, &error)) {
        std::fprintf(stderr, "ProjectVariants: the project could not be made: %s\n", qPrintable(error));
        return 1;
    }
    QStringList op_names;
    {
        const OperationNetSet nets = load_operation_net(ZFilePath(project));
        for (int i = 0; i < nets.main->inq_n_operations(); ++i)
            op_names << QString::fromLatin1(nets.main->inq_operation(i)->metaObject()->className());
    }
    // A folder and a named pipe under picture names.
    const QString special = root.absoluteFilePath(QStringLiteral("special"));
    QDir().mkpath(special + QStringLiteral("/folder.jpg"));
    const QString pipe = special + QStringLiteral("/pipe.jpg");
    if (!QFileInfo::exists(pipe))
        mkfifo(QFile::encodeName(pipe).constData(), 0644);
    QFile file(project);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QString out = root.absoluteFilePath(QStringLiteral("variants"));
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    bool written = true;
    const int n = project_variants::hostile_variants(
        file.readAll(), op_names, {special + QStringLiteral("/folder.jpg"), pipe},
        [&](const QString& name, const QByteArray& bytes) {
            QFile f(out + QLatin1Char('/') + name + QStringLiteral(".kx"));
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
                std::fprintf(stderr, "ProjectVariants: cannot write %s\n", qPrintable(f.fileName()));
                written = false;
            }
        });
    std::printf("%s: %d operations, %d variants in %s\n", qPrintable(project), int(op_names.size()), n,
                qPrintable(out));
    return n > 0 && written ? 0 : 1;
}

int seeds(const QString& folder, const QString& corpus, int per_kind)
{
    const QDir variants(QDir(folder).filePath(QStringLiteral("variants")));
    // Variants of operation records, by kind: "<record>-<Kind>Op-<damage>".
    QMap<QString, QStringList> by_kind;
    for (const QString& name : variants.entryList({QStringLiteral("*.kx")}, QDir::Files, QDir::Name)) {
        const QStringList parts = name.split(QLatin1Char('-'));
        if (parts.size() >= 3 && parts[1].endsWith(QLatin1String("Op")))
            by_kind[parts[1]] << name;
    }
    QDir().mkpath(corpus);
    int written = 0;
    auto write = [&](const QString& name, const QByteArray& seed) {
        QFile out(QDir(corpus).filePath(QStringLiteral("scene_") + name));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(seed) != seed.size()) {
            std::fprintf(stderr, "ProjectVariants: cannot write %s\n", qPrintable(out.fileName()));
            return false;
        }
        ++written;
        return true;
    };
    project_variants::NetRecords intact;
    {
        QFile file(QDir(folder).filePath(QStringLiteral("scene.kx")));
        if (!file.open(QIODevice::ReadOnly) || !project_variants::split_records(file.readAll(), intact, nullptr)) {
            std::fprintf(stderr, "ProjectVariants: %s is not a project\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    for (auto it = by_kind.constBegin(); it != by_kind.constEnd(); ++it) {
        const QStringList& names = it.value();
        // The kind's first record as saved, then damaged ones.
        const QString first = names.first().section(QLatin1Char('-'), 0, 1);
        const QByteArray whole = project_variants::record_alone(intact, size_t(first.section(QLatin1Char('-'), 0, 0).toInt()));
        if (whole.size() <= (64 << 10) && !write(first + QStringLiteral("-intact"), whole))
            return 1;
        int taken = 0;
        for (int i = 0; i < names.size() && taken < per_kind; ++i) {
            // Spread over the kind's damages.
            const QString& name = names[i * names.size() / std::max(1, per_kind) % names.size()];
            QFile file(variants.filePath(name));
            project_variants::NetRecords records;
            if (!file.open(QIODevice::ReadOnly) || !project_variants::split_records(file.readAll(), records, nullptr))
                continue;
            const size_t r = size_t(name.section(QLatin1Char('-'), 0, 0).toInt());
            const QByteArray seed = project_variants::record_alone(records, r);
            if (seed.size() > (64 << 10))
                break;
            if (!write(QFileInfo(name).completeBaseName(), seed))
                return 1;
            ++taken;
        }
    }
    std::printf("%d seeds in %s\n", written, qPrintable(corpus));
    return written > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const QString command = QString::fromLocal8Bit(argv[1]);
    if (command == QLatin1String("run")) {
        // The children are this program; the parent needs no Qt.
        const int jobs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
        return project_variants::run_variants(QString::fromLocal8Bit(argv[2]), jobs,
                                              QFileInfo(QString::fromLocal8Bit("/proc/self/exe")).canonicalFilePath());
    }
    if (command == QLatin1String("seeds") && (argc == 4 || argc == 5))
        return seeds(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                     argc == 5 ? std::max(1, std::atoi(argv[4])) : 2);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (command == QLatin1String("make") && (argc == 4 || argc == 5)) {
        use_home(QString::fromLocal8Bit(argv[3]));
    } else if (command == QLatin1String("open") && argc == 5) {
        // The variants folder's parent holds the run's home.
        use_home(QFileInfo(QFileInfo(QString::fromLocal8Bit(argv[2])).absolutePath()).absolutePath());
    } else {
        return usage();
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Quillion"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvenna"));
    QApplication app(argc, argv);
    register_all_ops();
    use_program_data();
    if (command == QLatin1String("make"))
        return make(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                    argc == 5 ? std::max(16, std::atoi(argv[4])) : 640);
    return project_variants::open_variant(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                                          QString::fromLocal8Bit(argv[4]));
}
