/*
 * Stores the sky's coefficients as a matrix, converts them to and from the flat vector, and
 * evaluates the cubic either directly or folded for a fixed v.
 */
#include "operations/sky/SkyParams.h"

#include "foundation/math/ZVector.h"

SkyParams::SkyParams() : ZMatrix(3, n_terms) {}

void SkyParams::set_from_vector(const ZVector& v)
{
    // A vector shorter than 30 values leaves the remaining coefficients zero.
    for (int c = 0; c < n_terms; ++c)
        for (int r = 0; r < 3; ++r)
            inq_element(r, c) = 3 * c + r < v.inq_count() ? v[3 * c + r] : 0.0;
}

ZVector SkyParams::inq_vector() const
{
    ZVector v(n_values);
    for (int c = 0; c < n_terms; ++c)
        for (int r = 0; r < 3; ++r)
            v[3 * c + r] = inq_value(r, c);
    return v;
}

void SkyParams::inq_terms(double u, double v, double* t)
{
    t[0] = 1.0;
    t[1] = u;
    t[2] = v;
    t[3] = u * v;
    t[4] = u * u;
    t[5] = v * v;
    t[6] = u * u * u;
    t[7] = v * v * v;
    t[8] = u * u * v;
    t[9] = u * v * v;
}

double SkyParams::inq_colour(int k, double u, double v) const
{
    double a[4];
    inq_row_polynomial(k, v, a);
    return a[0] + u * (a[1] + u * (a[2] + u * a[3]));
}

void SkyParams::inq_row_polynomial(int k, double v, double* a) const
{
    const double* c = inq_row_data(k);
    // The column numbers follow the order in inq_terms: columns 0, 2, 5 and 7 hold no u.
    // Reordering the terms means changing both.
    a[0] = c[0] + v * (c[2] + v * (c[5] + v * c[7]));
    a[1] = c[1] + v * (c[3] + v * c[9]);
    a[2] = c[4] + v * c[8];
    a[3] = c[6];
}
