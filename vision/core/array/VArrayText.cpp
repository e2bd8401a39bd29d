// VArray: matrices of numbers read from delimited text files.
#include "vision/core/array/VArray.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/text/VFileNames.h"
#include "vision/core/text/VString.h"

#include <QString>
#include <QStringRef>
#include <QVector>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace TavikVisionLib {

namespace {

// Bounds on the zeros a ragged table may add (see dlmread).
constexpr uint64_t always_padded_elements = uint64_t(1) << 16;
constexpr uint64_t max_padding_factor = 16;
constexpr uint64_t max_padded_elements = uint64_t(1) << 25;

}  // namespace

VArray VArray::dlmread(const VString& file_name, const VString& delimiter, bool)
{
    if (!VFileExists(file_name)) {
        VError("VArray::dlmread -- the file does not exist\n");
        return VArray();
    }
    const QString content = VReadTextFile(file_name).to_q_string();
    const QString separator = delimiter.to_q_string();
    // Splitting drops empty pieces: empty lines are no rows, and runs of
    // delimiters count as one. The pieces are views into the text and become
    // numbers at once: the table costs its values and one length per row.
    const QVector<QStringRef> lines = content.splitRef(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return VArray();
    std::vector<double> numbers;
    std::vector<size_t> row_lengths;
    row_lengths.reserve(size_t(lines.size()));
    size_t cols = 0;
    for (const QStringRef& line : lines) {
        const QVector<QStringRef> pieces = line.split(separator, Qt::SkipEmptyParts);
        for (const QStringRef& piece : pieces)
            numbers.push_back(piece.toDouble());
        row_lengths.push_back(size_t(pieces.size()));
        cols = std::max(cols, size_t(pieces.size()));
    }
    const size_t values = numbers.size();
    // Short rows are padded with zeros to the longest one. A ragged table
    // could so ask for far more than it holds (one long row over many short
    // ones): beyond a small size, the padded array may hold at most 16 times
    // the values read, and no more than the padding cap in all.
    const uint64_t padded = uint64_t(row_lengths.size()) * uint64_t(cols);
    if (padded > values && padded > always_padded_elements &&
        (padded > max_padding_factor * uint64_t(values) || padded > max_padded_elements)) {
        VError("VArray::dlmread -- the rows of the file are too uneven to pad into an array\n");
        return VArray();
    }
    VArray result;
    result.zeros(int(row_lengths.size()), int(cols), 1);
    size_t next = 0;
    for (size_t r = 0; r < row_lengths.size(); ++r)
        for (size_t c = 0; c < row_lengths[r]; ++c)
            result.set(int(r), int(c), numbers[next++]);
    return result;
}

}  // namespace TavikVisionLib
