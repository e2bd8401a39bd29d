// Saving and loading operation-net files for the editor.
#include "operations/core/files/OpNetFile.h"

#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "foundation/streams/ZPendingFile.h"
#include "foundation/streams/ZRFile.h"
#include "foundation/streams/ZWFile.h"
#include "operations/core/files/OpNetReader.h"
#include "operations/core/files/OpWriter.h"
#include "operations/core/net/OperationNet.h"

#include <QUndoStack>

#include <cerrno>

const char* const main_net_name = "Orvenna";

namespace {

enum : int32_t {
    file_version = 0,
    corrupt_file = 3,
    cannot_write = 2,
};

} // namespace

void save_operation_net(OperationNet& net, const ZFilePath& path)
{
    ZPendingFile written;
    if (!written.create(path))
        throw ZFileException(path, cannot_write, errno);
    {
        ZWFile file;
        file.open(written);
        OpNetWriter writer(&net, true);
        // The net is not saved until the file is in place.
        writer.set_marks_clean(false);
        writer.write_stream(file);
        file.write_int32(file_version);
        if (!file.is_good())
            throw ZFileException(path, cannot_write);
        file.close(true);
    }
    if (!written.commit())
        throw ZFileException(path, cannot_write, errno);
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
    const int result = reader.read_stream(file, true);
    // A stream of another layout is a file of another version, not damage.
    if (result == zbof::result_bad_version)
        throw ZException("Wrong file version", 0);
    if (result != zbof::result_ok)
        throw ZFileException(path, corrupt_file);
    int32_t version = 0;
    if (!file.read_int32(version))
        throw ZFileException(path, corrupt_file);
    if (version != file_version)
        throw ZException("Wrong file version", 0);
    // The version word ends the file: anything behind it was not written
    // by a save, and a file that was cut or spliced is not loaded as good.
    if (!file.is_at_end())
        throw ZFileException(path, corrupt_file);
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
