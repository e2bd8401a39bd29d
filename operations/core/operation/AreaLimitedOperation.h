// AreaLimitedOperation: a marker for the kinds whose whole work can be
// limited to a named selection through their area parameter: the masked
// one-input colour operations, merge, tile, blur and smart blur. Masking an
// effect with a selection sets their area parameter instead of adding a
// merge behind them.
#pragma once

class PixelMapOperation;

class AreaLimitedOperation {
public:
    virtual ~AreaLimitedOperation() = default;

    static bool is_area_limited(const PixelMapOperation* op);

protected:
    AreaLimitedOperation() = default;
    AreaLimitedOperation(const AreaLimitedOperation&) = default;
    AreaLimitedOperation& operator=(const AreaLimitedOperation&) = default;
};
