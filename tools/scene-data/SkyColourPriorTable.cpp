#include "tools/scene-data/SkyColourPriorTable.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace scene_data {

namespace {

struct TellingCell {
    int blue, green, red;
    uint8_t value;
};

constexpr TellingCell telling_cells[] = {
    {12, 6, 0, 253},  {13, 8, 5, 253},  {15, 10, 4, 251}, {15, 9, 4, 249}, {8, 4, 2, 248},  {15, 5, 0, 170},
    {0, 0, 0, 21},    {1, 1, 1, 32},    {2, 2, 2, 21},    {3, 3, 3, 24},   {4, 4, 4, 30},   {5, 5, 5, 49},
    {6, 6, 6, 41},    {7, 7, 7, 28},    {8, 8, 8, 19},    {9, 9, 9, 13},   {10, 10, 10, 19}, {11, 11, 11, 16},
    {12, 12, 12, 20}, {13, 13, 13, 14}, {14, 14, 14, 4},  {15, 15, 15, 16},
};

int cell_of(int blue, int green, int red)
{
    return blue * 256 + green * 16 + red;
}

bool is_telling(int cell)
{
    for (const TellingCell& t : telling_cells)
        if (cell_of(t.blue, t.green, t.red) == cell)
            return true;
    return false;
}

// Cells that are never clear sky: green or red above blue, and the
// saturated blues without green that photos of sky do not show.
bool is_never_sky(int cell)
{
    const int blue = cell >> 8, green = (cell >> 4) & 15, red = cell & 15;
    return red > blue || green > blue || (blue == 15 && green <= 4);
}

}  // namespace

SkyColourPriorTable make_sky_colour_prior(const SkyCellCounts& counts)
{
    uint64_t n_sky = 0, n_other = 0;
    for (int c = 0; c < 4096; ++c) {
        n_sky += counts.sky[size_t(c)];
        n_other += counts.other[size_t(c)];
    }
    const double one_pixel = 1.0 / std::max<double>(double(n_sky + n_other), 1.0);
    std::vector<std::pair<double, int>> ranked;
    for (int c = 0; c < 4096; ++c) {
        if (is_never_sky(c) || is_telling(c))
            continue;
        const double sky = double(counts.sky[size_t(c)]) / std::max<double>(double(n_sky), 1.0) + one_pixel;
        const double other = double(counts.other[size_t(c)]) / std::max<double>(double(n_other), 1.0) + one_pixel;
        // Among equal evidence (the unseen colours above all) the bluer cell
        // ranks first: the more blue leads green and red, the more sky-like.
        const int blue = c >> 8, green = (c >> 4) & 15, red = c & 15;
        const double bluer = double(2 * blue - green - red) * 1e-9;
        ranked.emplace_back(std::log(sky / other) + bluer, c);
    }
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });

    SkyColourPriorTable table{};
    int telling_non_zero = 0;
    for (const TellingCell& t : telling_cells)
        telling_non_zero += t.value != 0;
    const size_t wanted = size_t(sky_colour_prior_non_zero - telling_non_zero);
    // 127 for even odds, 24 steps per unit of log-odds, kept inside 1..252 so
    // that only the telling cells reach the top.
    for (size_t i = 0; i < wanted && i < ranked.size(); ++i)
        table[size_t(ranked[i].second)] = uint8_t(std::clamp(127L + std::lround(24.0 * ranked[i].first), 1L, 252L));
    for (const TellingCell& t : telling_cells)
        table[size_t(cell_of(t.blue, t.green, t.red))] = t.value;
    return table;
}

QByteArray sky_colour_prior_source(const SkyColourPriorTable& table)
{
    return colour_cell_table_source(table, "operations/sky/SkyColourPrior.h", "sky_colour_prior");
}

}  // namespace scene_data
