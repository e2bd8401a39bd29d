// The editor's save and load of operation-net files: the packet stream of
// OpNetWriter followed by a big-endian int32 file version (0).
//
// A save never damages the file it replaces: the stream goes to a new file
// beside the target, which takes the target's name only once it was written
// and closed without error. A load reads into nets made for it and hands
// them over only when the whole file was read; on any failure they are
// discarded and the caller's current nets stay as they were.
#pragma once

#include <functional>
#include <memory>
#include <vector>

class OperationNet;
class ZFilePath;

// A main net with the secondary nets layered on it. The secondary nets are
// destroyed before their main net.
struct OperationNetSet {
    std::unique_ptr<OperationNet> main;
    std::vector<std::unique_ptr<OperationNet>> secondaries;
};

// Makes the fresh nets a load reads into (the file fills the main net).
using OperationNetFactory = std::function<OperationNetSet()>;

// The name of the main net a load makes when the caller gives no factory.
extern const char* const main_net_name;

// Throws ZException (ZFileException, or the file layer's system errors) on
// any failure; the file at path is then left as it was. On success the
// net's undo stack is marked clean.
void save_operation_net(OperationNet& net, const ZFilePath& path);

// Throws ZFileException code 3 for a damaged or truncated file, ZException
// "Wrong file version" (code 0) for a version word other than 0, and the
// file layer's errors when the file cannot be opened or read. The loaded
// main net's undo history is empty.
OperationNetSet load_operation_net(const ZFilePath& path, const OperationNetFactory& create_nets);
// The same into a plain main net (first component id 1) without secondary
// nets.
OperationNetSet load_operation_net(const ZFilePath& path);
