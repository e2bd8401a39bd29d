// The sliders of a style model. Each moves a palette's coordinates inside the
// model's chosen style with a strength from 0 to 1 (the Recolor operation's
// weight parameter of the same index). A target slider pulls the coordinates
// towards the nearest of its learned target points; an average slider pulls
// them towards the style's mean. Both compress large coordinate components
// with the same soft limit, and each reads and writes its own data in the
// style file.
#pragma once

#include "foundation/math/ZMatrix.h"
#include "foundation/math/ZVector.h"
#include "foundation/text/ZWideString.h"

#include <vector>

class SwatchModel;
class ZRStream;
class ZWStream;

// The soft limit at strength x on q, with q_j's limit (L x + 6 (1 - x)) /
// g(j): a component beyond its limit keeps (1 - x) of the excess, then all
// shrink by x / 10.
template <class Divisor>
void apply_soft_limit(ZVector& q, double x, double limit, Divisor g)
{
    for (int j = 0; j < q.inq_count(); ++j) {
        const double l = (limit * x + 6.0 * (1.0 - x)) / g(j);
        const double a = q[j] < 0 ? -q[j] : q[j];
        if (a > l)
            q[j] = (q[j] < 0 ? -1.0 : 1.0) * ((a - l) * (1.0 - x) + l);
    }
    q *= 1.0 - x / 10.0;
}

class SwatchModelSlider {
public:
    SwatchModelSlider(SwatchModel* model, bool average) : model(model), average(average) {}
    virtual ~SwatchModelSlider() = default;

    // Moves the coordinates c (in the model's chosen style) in place.
    virtual void apply(double strength, ZVector& c) const = 0;
    virtual void write(ZWStream& stream) const = 0;
    // False when the stream ends early or the data do not fit a model of k
    // coordinates; the slider is then not to be used.
    virtual bool read(ZRStream& stream, int k) = 0;

    // The type number in the style file.
    virtual int inq_type() const = 0;

    bool is_average() const { return average; }
    void set_model(SwatchModel* owner) { model = owner; }
    const ZWideString& inq_name() const { return name; }
    void set_name(const ZWideString& text) { name = text; }

protected:
    SwatchModel* model;
    ZWideString name;
    bool average;
};

class SwatchModelSliderTarget : public SwatchModelSlider {
public:
    explicit SwatchModelSliderTarget(SwatchModel* model) : SwatchModelSlider(model, false) {}

    struct Target {
        ZVector centre;         // T_i, k coordinates
        ZMatrix projection;     // C_i, k x k
        ZMatrix back;           // A_i, k x k
    };

    void apply(double strength, ZVector& c) const override;
    void write(ZWStream& stream) const override;
    bool read(ZRStream& stream, int k) override;
    int inq_type() const override { return 1; }

    void set_average(bool flag) { average = flag; }
    double limit = 2.5;
    std::vector<Target> targets;
};

class SwatchModelSliderAverage : public SwatchModelSlider {
public:
    explicit SwatchModelSliderAverage(SwatchModel* model) : SwatchModelSlider(model, true) {}

    void apply(double strength, ZVector& c) const override;
    void write(ZWStream& stream) const override;
    bool read(ZRStream& stream, int k) override;
    int inq_type() const override { return 2; }

    double limit = 2.5;
    double decay = 0.1;
};
