#pragma once
// Gradient kernels on single-precision planar buffers: one-sided and central
// differences, gradient magnitude and orientation of the strongest channel,
// and the local-magnitude normalisation.
//
// Buffer layout: h rows, w columns, d channels; element (row y, column x,
// channel c) at y + x h + c h w, so every column is contiguous and channels
// are whole planes. The kernels trust their sizes (at least two rows and two
// columns where differences are taken) and report nothing.
//
// The vector path (SSE2) and the scalar path give identical results: both
// take a correctly rounded square root and division, which is within the
// 2^-12 relative error that the orientation table and the descriptors allow.

namespace TavikVisionLib {

// Single-precision pi and 2 pi, the constants of the orientation ranges.
constexpr float kernel_pi = 3.1415927f;
constexpr float kernel_two_pi = 6.2831855f;

// Arc cosines of i / 10000 for i in -10010 .. 10009, addressed from the
// returned centre (table[i]); beyond -1 .. 1 the ends repeat, and no entry
// reaches pi. Built once per process, safe to call from several threads.
const float* arc_cosine_table();

// Chooses the SSE2 loops (where the processor has them) or the plain ones;
// both give the same numbers. Meant for tests and measurements.
void set_vector_kernels(bool use_vector);
bool inq_vector_kernels();

// gx and gy of the column x of one channel: image points to that column, its
// neighbours lie h floats before and after it. Central differences halved
// inside, one-sided differences at the first and last column and row.
void column_gradient(const float* image, float* gx, float* gy, int h, int w, int x);
// column_gradient for every channel and column.
void image_gradient(const float* image, float* gx, float* gy, int h, int w, int d);
// One magnitude plane and, when orientation is not null, one orientation
// plane: the channel of largest squared magnitude wins (ties keep the first).
// Orientation lies in [0, pi), or in [0, 2 pi) when full. A zero gradient
// has magnitude 1e-10 and orientation pi / 2.
void magnitude_and_orientation(const float* image, float* magnitude, float* orientation, int h, int w, int d,
                               bool full);
// The same numbers for an image of doubles in the arrays' own layout (rows
// of cols values, layers as planes), worked row by row without turning it
// into columns; magnitude and orientation are rows x cols planes.
void magnitude_and_orientation_by_rows(const double* image, int rows, int cols, int layers, double* magnitude,
                                       double* orientation, bool full);
// magnitude[i] /= smoothed[i] + norm over the h w entries.
void normalise_by_local_magnitude(float* magnitude, const float* smoothed, int h, int w, float norm);

}  // namespace TavikVisionLib
