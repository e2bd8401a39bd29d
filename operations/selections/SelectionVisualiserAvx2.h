// The selection visualiser's rows for an 8-bit colour picture under a grey
// selection, its usual case, in AVX2 instructions for the processors that
// have them: the same values as the plain rows of SelectionVisualiserRows.h
// (show_row at 769 in 16-bit arithmetic), which every other processor runs.
// The programs are built for the x86-64 baseline, so the kernel asks at run
// time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace selection_avx2 {

// Whether this processor runs the rows below.
bool is_available();

// Whether the rows below take these weights: both at least 0, adding up to
// at most 256, as every opacity's do.
inline bool takes_weights(int wi, int wo)
{
    return wi >= 0 && wo >= 0 && wi <= 256 && wo <= 256 && wi + wo <= 256;
}

// Whether a row of n pixels at d may be written from the picture row s and
// the mask row m here: d is clear of both (or the picture row itself).
inline bool is_clear(const uint8_t* s, const uint8_t* m, const uint8_t* d, int n)
{
    const uintptr_t x = reinterpret_cast<uintptr_t>(d);
    const uintptr_t xs = reinterpret_cast<uintptr_t>(s);
    const uintptr_t xm = reinterpret_cast<uintptr_t>(m);
    const uintptr_t bytes = 4 * static_cast<size_t>(n);
    return (x == xs || x + bytes <= xs || xs + bytes <= x) && (x + bytes <= xm || xm + n <= x);
}

// One row of n pixels of view type 0 .. 5 (red, green, blue overlay, black
// or white background, only mask): s and d four bytes a pixel, m one.
// Callers check is_available(), takes_weights() and is_clear().
void show_row(int type, const uint8_t* s, const uint8_t* m, uint8_t* d, int n, uint16_t wi, uint16_t wo);

// The colour of one selection in the view of all selections: blue, green,
// red (8-bit) and its weight out of 256.
struct ShownColour {
    int blue, green, red, alpha;
};

// The first pixels of a row of the view of all selections over an 8-bit
// picture, eight at a time, as SelectionVisualiserAllOp's plain row has
// them: s and d four bytes a pixel (d may be s), masks[k] the row of mask k
// or null, colours[k] its colour; cw and gw the colour and grey weights,
// adding up to 256. Returns how many pixels it wrote, a multiple of eight;
// the caller shows the rest. Callers check is_available().
int show_all_row(const uint8_t* s, const uint8_t* const* masks, const ShownColour* colours, int n_masks, uint8_t* d,
                 int n, int cw, int gw);

} // namespace selection_avx2
