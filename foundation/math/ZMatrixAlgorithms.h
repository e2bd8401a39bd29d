#pragma once
// Row and column removal shared by ZMatrix (double) and ZShortMatrixMN
// (int16_t), which both store their rows through inq_row_data. Internal to
// the foundation library: include it from .cpp files only.

#include <algorithm>

namespace zmatrix {

// m (rows x columns) without count rows from index; the caller has checked
// index and clamped count.
template <class M>
inline M without_rows(const M& m, int rows, int columns, int index, int count)
{
    M result(rows - count, columns);
    for (int r = 0, to = 0; r < rows; ++r) {
        if (r >= index && r < index + count)
            continue;
        std::copy(m.inq_row_data(r), m.inq_row_data(r) + columns, result.inq_row_data(to++));
    }
    return result;
}

// m (rows x columns) without count columns from index; the caller has
// checked index and clamped count.
template <class M>
inline M without_columns(const M& m, int rows, int columns, int index, int count)
{
    M result(rows, columns - count);
    for (int r = 0; r < rows; ++r) {
        const auto* from = m.inq_row_data(r);
        auto* to = result.inq_row_data(r);
        if (!to)
            break;  // no columns are left
        std::copy(from, from + index, to);
        std::copy(from + index + count, from + columns, to + index);
    }
    return result;
}

} // namespace zmatrix
