#pragma once
// The sky-likeness table of the segmentation refiner, learned from the
// labelled training photos: how much more often each colour cell (blue,
// green and red reduced to 4 bits) is Sky than anything else labelled.
//
// The cells are counted over every photo of the label file at its committed
// size, Sky pixels against the pixels of the other classes ("void" and
// unlabelled pixels do not count), and ranked by log-odds. The most sky-like
// cells get values above 127, the least sky-like below, the rest 127 (no
// information); a few rows of cells are fixed by hand and kept whatever the
// photos say. The table is written as a C++ source file that the scene
// layer compiles in (scene/refine/SkyLikenessTable.cpp).
#include <QString>

#include <array>
#include <cstdint>

namespace scene_data {

using SkyLikenessTable = std::array<uint8_t, 4096>;

// How many cells end up above 127, below 127 and at 127.
constexpr int sky_like_cells = 836;
constexpr int not_sky_like_cells = 832;
constexpr int unknown_cells = 2428;

// Colour counts of Sky and of the other labelled classes per cell.
struct SkyCellCounts {
    std::array<uint64_t, 4096> sky{};
    std::array<uint64_t, 4096> other{};
    int photos = 0;
};

// Counts the photos of the label file; paths in the file are relative to
// root. False (error set) when the file or one of its photos cannot be read.
bool count_sky_cells(const QString& labels_file, const QString& root, SkyCellCounts& counts, QString& error);
// The table from the counts, with the fixed rows in place.
SkyLikenessTable make_sky_likeness_table(const SkyCellCounts& counts);
// Whether the cell belongs to one of the fixed rows.
bool is_fixed_cell(int cell);
// The generated source file.
QByteArray sky_likeness_source(const SkyLikenessTable& table);
// A generated source file of a table by colour cell: the header it
// includes and the array's name.
QByteArray colour_cell_table_source(const std::array<uint8_t, 4096>& table, const char* header, const char* name);

}  // namespace scene_data
