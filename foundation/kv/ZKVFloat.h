#pragma once
// Floating-point key-value value: an array of doubles with the text writer's
// notation (0 automatic, 1 fixed-point, 2 exponent form) and precision.

#include "foundation/kv/ZKV.h"

#include <vector>

class ZKVFloat : public ZKV {
public:
    enum Mode : int { mode_auto = 0, mode_fixed = 1, mode_exponent = 2 };

    ZKVFloat(const ZString& key, const std::vector<double>& values, int mode = 0, int precision = 6);
    ZKVFloat(const ZString& key, std::vector<double>&& values, int mode = 0, int precision = 6);
    ZKVFloat(const ZString& key, const double* values, int count, int mode = 0, int precision = 6);
    ZKVFloat(const ZString& key, double a, int mode = 0, int precision = 6);
    ZKVFloat(const ZString& key, double a, double b, int mode = 0, int precision = 6);
    ZKVFloat(const ZString& key, double a, double b, double c, int mode = 0, int precision = 6);
    ZKVFloat(const ZString& key, double a, double b, double c, double d, int mode = 0, int precision = 6);
    ZKVFloat(const ZKVFloat& other) = default;

    ZKV* clone() const override;
    int inq_count() const override;

    int inq_mode() const { return mode; }
    int inq_precision() const { return precision; }

    // The single element; a count other than 1 reports a program error
    // (0 without any element).
    double inq_value() const;
    const double* inq_values() const { return values.data(); }
    double* inq_values() { return values.data(); }
    double operator[](int index) const { return values[index]; }

private:
    int32_t mode = 0;
    int32_t precision = 6;
    std::vector<double> values;
};
