#pragma once
// Cell orientation histograms and their block normalisations (HOG, FHOG) on
// the planar single-precision buffers of VGradientKernels.h.
//
// Cells: for a cell side bin, hb = h / bin and wb = w / bin cells (nb = hb
// wb); only the first hb bin rows and wb bin columns contribute. A
// histogram holds n_orients planes of nb cells; bin o of the cell at cell
// row r, cell column q is at o nb + q hb + r.
//
// Normaliser grid: (hb + 1) x (wb + 1) floats, grid row Y, column X at
// X (hb + 1) + Y; the entry at (Y, X) belongs to the 2 x 2-cell block of
// cell rows Y - 1, Y and cell columns X - 1, X.
//
// soft_bin: negative picks the nearest orientation bin, otherwise two
// neighbouring bins share the magnitude; an odd value splits it bilinearly
// between the four nearest cells as well (when bin > 1) and scales the
// border cells by 8/7.

namespace TavikVisionLib {

// Bin offsets (o nb) and weights of the first n entries of one column.
void assign_orientation_bins(const float* orientation, const float* magnitude, int* o0, int* o1, float* m0,
                             float* m1, int nb, int n, float norm, int n_orients, bool full, bool interpolate);
// Adds every pixel's magnitude into the histogram (zero-filled by the caller).
void accumulate_cell_histograms(const float* magnitude, const float* orientation, float* histogram, int h, int w,
                                int bin, int n_orients, int soft_bin, bool full);
// A new normaliser grid (free it with delete[]): 1 / sqrt of each block's
// energy, the border rows and columns copied from their inner neighbours.
float* block_normalisers(const float* histogram, int n_orients, int hb, int wb, int bin);
// Block-normalised, clipped channels, accumulated into out: kind 0 stores
// the four normalisations as 4 n_orients planes, kind 1 adds their halves
// into n_orients planes, kind 2 adds 0.2357 of each into 4 texture planes.
void normalised_cell_channels(float* out, const float* histogram, const float* normalisers, int hb, int wb,
                              int n_orients, float clip, int kind);
// HOG: 4 n_orients planes (zero-filled by the caller).
void hog_cell_features(const float* magnitude, const float* orientation, float* out, int h, int w, int bin,
                       int n_orients, int soft_bin, bool full, float clip);
// FHOG: 2 n signed, n unsigned and 4 texture planes (zero-filled).
void fhog_cell_features(const float* magnitude, const float* orientation, float* out, int h, int w, int bin,
                        int n_orients, int soft_bin, float clip);

}  // namespace TavikVisionLib
