// libFuzzer target for the vision library's text readers: the bytes after
// the first are a text file, read as a delimited table (VArray::dlmread)
// and line by line through a VFile opened for text. The first byte picks
// the delimiter and whether empty pieces are kept. A table has no more rows
// than the file has lines and no more columns than its longest line has
// pieces; a line read is never longer than the file. A crash, sanitizer
// report, allocation beyond the limits or timeout is a fault.
#include "FuzzCheck.h"
#include "FuzzScratch.h"

#include "vision/core/array/VArray.h"
#include "vision/core/files/VFile.h"
#include "vision/core/text/VString.h"

#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace TavikVisionLib;

namespace {

using fuzz_support::check;
using fuzz_support::quiet;

const char* const delimiters[] = {",", " ", "\t", ";", ", ", "|", "ab", "\n"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool installed = (qInstallMessageHandler(&quiet), true);
    (void)installed;
    if (size < 1)
        return 0;
    const QString name = fuzz_scratch::path("array_text_fuzz", "input");
    {
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    }
    const VString delimiter(delimiters[data[0] % (sizeof delimiters / sizeof delimiters[0])]);
    const bool keep_empty = (data[0] & 0x80) != 0;
    const int64_t text_bytes = int64_t(size) - 1;

    const VArray table = VArray::dlmread(VString(name), delimiter, keep_empty);
    // Every row comes from at least a line end or a character, every column
    // from at least a delimiter or a character.
    check(table.inq_no_rows() >= 0 && table.inq_no_cols() >= 0);
    check(table.inq_no_rows() <= text_bytes + 1 && table.inq_no_cols() <= text_bytes + 1);
    check(table.inq_no_rows() == 0 || table.inq_no_layers() == 1);
    check(int64_t(table.inq_no_rows()) * table.inq_no_cols() * table.inq_no_layers() == table.inq_count());

    VFile lines(VString(name), 4);
    if (lines.inq_is_open()) {
        VString line;
        int64_t n = 0;
        while (lines.read(line)) {
            check(int64_t(line.to_std_string().size()) <= 3 * text_bytes);
            check(++n <= text_bytes + 1);
        }
    }
    return 0;
}
