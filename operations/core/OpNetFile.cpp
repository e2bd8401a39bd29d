// Saving and loading operation-net files for the editor.
#include "operations/core/OpNetFile.h"

#include "foundation/ZException.h"
#include "foundation/ZFilePath.h"
#include "foundation/ZFileUtils.h"
#include "foundation/ZRFile.h"
#include "foundation/ZWFile.h"
#include "operations/core/OpNetReader.h"
#include "operations/core/OpWriter.h"
#include "operations/core/OperationNet.h"

#include <QFile>
#include <QRandomGenerator>
#include <QUndoStack>

const char* const main_net_name = "Orvenna";

namespace {

enum : int32_t {
    file_version = 0,
    corrupt_file = 3,
    cannot_write = 2,
};

// Creates a new empty file beside the target under a name nobody holds, so
// the finished file can replace the target by a rename on the same volume.
ZFilePath create_sibling_file(const ZFilePath& target)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        ZFilePath sibling(target);
        const QString tag = QString::number(QRandomGenerator::global()->generate(), 36);
        sibling.set_name(target.inq_name() + ZWideString(QStringLiteral(".~%1.tmp").arg(tag)));
        QFile file(sibling.to_native_qstring());
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.close();
            return sibling;
        }
        if (file.exists())
            continue;
        break;
    }
    throw ZFileException(target, cannot_write);
}

} // namespace

void save_operation_net(OperationNet& net, const ZFilePath& path)
{
    const ZFilePath written = create_sibling_file(path);
    try {
        {
            ZWFile file;
            file.open(written, ZWFile::mode_create_always);
            OpNetWriter writer(&net, true);
            // The net is not saved until the file is in place.
            writer.set_marks_clean(false);
            writer.write_stream(file);
            file.write_int32(file_version);
            if (!file.is_good())
                throw ZFileException(path, cannot_write);
            file.close(true);
        }
        // The replacement keeps the access rights the user gave the file.
        const QString target = path.to_native_qstring();
        if (QFile::exists(target))
            QFile::setPermissions(written.to_native_qstring(), QFile::permissions(target));
        ZFilePath moved(written);
        moved.rename_to(path, true);
    } catch (...) {
        delete_file(written);
        throw;
    }
    net.inq_undo_stack()->setClean();
}

OperationNetSet load_operation_net(const ZFilePath& path, const OperationNetFactory& create_nets)
{
    ZRFile file;
    file.open(path);
    OperationNetSet nets = create_nets();
    if (!nets.main)
        throw ZFileException(path, corrupt_file);
    // From here on an exception or a failed check drops every net made for
    // this load.
    OpNetReader reader(nets.main.get(), false);
    if (reader.read_stream(file, true) != zbof::result_ok)
        throw ZFileException(path, corrupt_file);
    int32_t version = 0;
    if (!file.read_int32(version))
        throw ZFileException(path, corrupt_file);
    if (version != file_version)
        throw ZException("Wrong file version", 0);
    nets.main->clear_undo_stack();
    return nets;
}

OperationNetSet load_operation_net(const ZFilePath& path)
{
    return load_operation_net(path, [] {
        OperationNetSet nets;
        nets.main = std::make_unique<OperationNet>(main_net_name, 1);
        return nets;
    });
}
