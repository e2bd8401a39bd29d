#pragma once
// PlacementGrid: the rows and columns an operation net lays its operations
// out in. Row y is a run of cells, cell x holds the operation placed there
// or nothing. Rows are only appended and only grow, but a row's length is a
// number, not storage: only the taken cells are stored, so the grid costs
// memory in proportion to the operations placed in it, whatever cells they
// name (a file may put each operation at the far end of its own row).
//
// Reading a cell beyond a row or a row beyond the grid gives nothing.

#include <map>
#include <set>
#include <cstddef>
#include <vector>

class PixelMapOperation;

class PlacementRow {
public:
    // The number of cells, free ones included.
    int size() const { return length; }
    bool isEmpty() const { return length == 0; }
    PixelMapOperation* operator[](int x) const { return value(x); }
    PixelMapOperation* value(int x) const;
    // The taken cells by column.
    const std::map<int, PixelMapOperation*>& inq_taken() const { return taken; }

private:
    friend class PlacementGrid;
    void take(int x, PixelMapOperation* op);
    void free(int x);
    int first_free(int x) const;

    int length = 0;
    std::map<int, PixelMapOperation*> taken;
    // The taken cells as runs of neighbours, first column to last, so that
    // the first free cell after a long run is found without walking it.
    std::map<int, int> runs;
};

class PlacementGrid {
public:
    using const_iterator = std::vector<PlacementRow>::const_iterator;

    // The number of rows.
    int size() const { return static_cast<int>(rows.size()); }
    bool isEmpty() const { return rows.empty(); }
    const PlacementRow& operator[](int y) const { return rows[static_cast<size_t>(y)]; }
    const_iterator begin() const { return rows.begin(); }
    const_iterator end() const { return rows.end(); }

    // The operation in the cell, null for a free cell or one beyond the grid.
    PixelMapOperation* at(int y, int x) const;
    // Appends rows until row y exists and lengthens it to at least length
    // cells.
    void extend(int y, int length);
    // Puts op (null frees the cell) into the cell, extending the grid to it.
    void set(int y, int x, PixelMapOperation* op);
    // Frees every cell that holds op; false when none did.
    bool remove(PixelMapOperation* op);
    // Frees every cell that holds one of the operations.
    void remove(const std::set<PixelMapOperation*>& ops);
    // The first free column of row y at or after x (a row beyond the grid
    // is all free).
    int first_free(int y, int x) const;
    void clear() { rows.clear(); }

private:
    template <typename Match>
    bool remove_where(Match match)
    {
        bool found = false;
        for (PlacementRow& row : rows) {
            std::vector<int> columns;
            for (const auto& cell : row.taken)
                if (match(cell.second))
                    columns.push_back(cell.first);
            for (int x : columns)
                row.free(x);
            found = found || !columns.empty();
        }
        return found;
    }

    std::vector<PlacementRow> rows;
};
