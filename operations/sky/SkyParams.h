#pragma once
// SkyParams: one clear sky as a colour polynomial over the picture, 3 rows
// (blue, green, red) by 10 columns of coefficients on the 8-bit scale. The
// columns are the terms 1, u, v, u v, u^2, v^2, u^3, v^3, u^2 v, u v^2 of a
// point (u, v): u the column over the width, v the position in the sky band.
//
// Vector form: 30 values, element 3 c + r holding row r, column c (the three
// colours of the constant term first, then those of u, ...). The sky model's
// mean, basis columns and library skies are kept in this form.

#include "foundation/math/ZMatrix.h"

class ZVector;

class SkyParams : public ZMatrix {
public:
    static constexpr int n_terms = 10;
    static constexpr int n_values = 30;

    SkyParams();  // all zeros
    SkyParams(const SkyParams&) = default;
    SkyParams& operator=(const SkyParams&) = default;

    void set_from_vector(const ZVector& v);
    ZVector inq_vector() const;

    // The ten terms at (u, v), in column order.
    static void inq_terms(double u, double v, double* terms);
    // Channel k's value at (u, v).
    double inq_colour(int k, double u, double v) const;
    // For one row: channel k's polynomial in u alone, p(u) = a[0] + u (a[1] +
    // u (a[2] + u a[3])), its coefficients folded from v once.
    void inq_row_polynomial(int k, double v, double* a) const;
};
