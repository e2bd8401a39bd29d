// The whole-scene project made through the editor opens again; its variants
// whose replacement sky holds hostile values are refused by name rather
// than opened to a blank window.
#include "tools/project-variants/SceneProject.h"

#include "tools/project-variants/DirectNetEditor.h"
#include "tools/project-variants/HostileVariants.h"

#include "app/editor/ProjectFileException.h"
#include "app/editor/VistelEditor.h"
#include "foundation/files/ZFilePath.h"
#include "operations/core/files/OpNetFile.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "registration/AllOpsRegistration.h"
#include "tests/support/SourceFolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

// A reduced photo is made into a scene project, and from its variants only two kinds of damage to
// the SkyOp records are kept. Each one is written to a file and loaded in an editor of its own. A
// load may end in two ways: it returns 1 and the main chain has a non-empty output, or it throws a
// ProjectFileException whose text starts with the file's path. Another exception type is not
// caught and fails the test.
TEST(SceneProjectTest, HostileReplacementSkyValuesAreRefusedByNameNotOpenedBlank)
{
    register_all_ops();
    const ZFilePath previous = inq_data_directory();
    set_data_directory(
        ZFilePath(QString::fromUtf8(inq_build_folder()) + QStringLiteral("/" ORVENNA_PROGRAM_FOLDER), true));
    // An ASSERT returns from the middle of the test, so the old data directory is put back by a
    // destructor. Declared before the temporary folder and the editors, it runs after theirs.
    struct Restore {
        ZFilePath path;
        ~Restore() { set_data_directory(path); }
    } restore{previous};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString photo = dir.filePath(QStringLiteral("photo.jpg"));
    const QImage reduced = QImage(inq_source_path("/data/examples/by_the_water.jpg"))
                               .scaledToWidth(320, Qt::SmoothTransformation);
    ASSERT_TRUE(reduced.save(photo, "JPEG", 92));
    const QString project = dir.filePath(QStringLiteral("scene.kx"));
    QString error;
    ASSERT_TRUE(project_variants::make_scene_project(photo, project, &error)) << error.toStdString();

    QStringList op_names;
    {
        // The class names are listed in the order of the net's operations, which is how
        // hostile_variants receives them. The block frees the loaded nets before any variant is
        // opened.
        const OperationNetSet nets = load_operation_net(ZFilePath(project));
        for (int i = 0; i < nets.main->inq_n_operations(); ++i)
            op_names << QString::fromLatin1(nets.main->inq_operation(i)->metaObject()->className());
    }
    ASSERT_EQ(op_names.count(QStringLiteral("SkyOp")), 2) << op_names.join(' ').toStdString();
    QFile file(project);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::map<QString, QByteArray> hostile;
    // The callback sees every variant but stores just these two kinds, so the loop below opens a
    // few files instead of all of them. 268435456 is 2 to the power 28.
    project_variants::hostile_variants(file.readAll(), op_names, {}, [&](const QString& name, const QByteArray& bytes) {
        if (name.contains(QLatin1String("-SkyOp-int14-268435456")) || name.contains(QLatin1String("-SkyOp-float481-nan")))
            hostile.emplace(name, bytes);
    });
    ASSERT_GE(hostile.size(), 2u);

    project_variants::DirectNetEditor direct;
    int refused = 0;
    for (const auto& [name, bytes] : hostile) {
        SCOPED_TRACE(name.toStdString());
        const QString path = dir.filePath(name + QStringLiteral(".kx"));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        VistelEditor editor(&direct);
        try {
            ASSERT_EQ(editor.load(path), 1);
            // Opened: then with an edited picture to show.
            PixelMapOperation* end = editor.inq_main_chain_end();
            ASSERT_NE(end, nullptr);
            EXPECT_FALSE(end->inq_output_rect(0).is_empty());
        } catch (const ProjectFileException& e) {
            ++refused;
            const QString text = e.inq_description().to_qstring();
            EXPECT_TRUE(text.startsWith(QStringLiteral("The project %1 cannot be opened: ").arg(path))) << text.toStdString();
        }
        // No event loop runs here, so objects waiting for deleteLater would pile up from one
        // variant to the next; this deletes them now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The replacement sky's hostile values leave nothing to show.
    EXPECT_GE(refused, 1);
}
