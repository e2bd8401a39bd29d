// VArray: matrices of numbers read from delimited text files.
#include "vision/core/array/VArray.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/text/VFileNames.h"
#include "vision/core/text/VString.h"

#include <algorithm>

namespace TavikVisionLib {

VArray VArray::dlmread(const VString& file_name, const VString& delimiter, bool flag)
{
    if (!VFileExists(file_name)) {
        VError("VArray::dlmread -- the file does not exist\n");
        return VArray();
    }
    const VString content = VReadTextFile(file_name);
    if (content.inq_is_empty())
        return VArray();
    // Splitting drops empty pieces: empty lines are no rows, and runs of
    // delimiters count as one.
    const std::vector<VString> lines = content.split(VString("\n"), flag);
    if (lines.empty())
        return VArray();
    std::vector<std::vector<VString>> pieces;
    pieces.reserve(lines.size());
    size_t cols = 0;
    for (const VString& line : lines) {
        pieces.push_back(line.split(delimiter, flag));
        cols = std::max(cols, pieces.back().size());
    }
    VArray result;
    result.zeros(int(pieces.size()), int(cols), 1);
    for (size_t r = 0; r < pieces.size(); ++r)
        for (size_t c = 0; c < pieces[r].size(); ++c)
            result.set(int(r), int(c), pieces[r][c].to_double());
    return result;
}

}  // namespace TavikVisionLib
