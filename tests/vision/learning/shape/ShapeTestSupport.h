#pragma once
// Confidence maps, shapes and an attempt counter for the shape-model tests:
// a map of isotropic Gaussian estimates (probability the weighted sum of
// their densities, confidence the same sum unnormalised, best position the
// heaviest estimate's mean), shapes built from a template by similarities,
// and a model wrapper that counts fitting attempts.
#include "vision/segmentation/VConfidenceMapBase.h"

#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/xml/VXmlDoc.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/point/VPoint2DVec.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace shape_test {

class GaussMap : public TavikVisionLib::VConfidenceMapBase {
public:
    GaussMap() = default;
    GaussMap(double x, double y, double sigma) { add_estimate(x, y, sigma, 1.0); }

    void add_estimate(double x, double y, double sigma, double weight)
    {
        TavikVisionLib::VArray mean(2, 1);
        mean.set(0, x);
        mean.set(1, y);
        TavikVisionLib::VArray cov = TavikVisionLib::VArray::eye_array(2) * (sigma * sigma);
        TavikVisionLib::VProbModelMVarGauss model;
        model.set(mean, cov);
        estimates.push_back(model);
        centres.push_back(TavikVisionLib::VPoint2D(x, y));
        sigmas.push_back(sigma);
        weights.push_back(weight);
    }

    int update(int value, const TavikVisionLib::VTransform2DSim&) override { return value; }
    TavikVisionLib::VPoint2D inq_best_position() const override
    {
        size_t best = 0;
        for (size_t i = 1; i < weights.size(); ++i)
            if (weights[i] > weights[best])
                best = i;
        return centres[best];
    }
    double inq_confidence(const TavikVisionLib::VPoint2D& p, int) const override
    {
        double total = 0.0;
        for (size_t i = 0; i < centres.size(); ++i)
            total += weights[i] * std::exp(-squared(p, i) / (2.0 * sigmas[i] * sigmas[i]));
        return total;
    }
    double inq_probability(const TavikVisionLib::VPoint2D& p) const override
    {
        double total = 1e-300;
        for (size_t i = 0; i < centres.size(); ++i)
            total += weights[i] * std::exp(-squared(p, i) / (2.0 * sigmas[i] * sigmas[i])) /
                     (2.0 * M_PI * sigmas[i] * sigmas[i]);
        return total;
    }
    void reset_models() override { estimates.clear(); }
    void add_model(const TavikVisionLib::VProbModelMVarGauss& model) override { estimates.push_back(model); }

private:
    double squared(const TavikVisionLib::VPoint2D& p, size_t i) const
    {
        const double dx = p.x - centres[i].x, dy = p.y - centres[i].y;
        return dx * dx + dy * dy;
    }

    std::vector<TavikVisionLib::VPoint2D> centres;
    std::vector<double> sigmas;
    std::vector<double> weights;
};

// Maps and the plain pointers the models take.
struct MapSet {
    std::vector<std::unique_ptr<GaussMap>> owned;
    std::vector<TavikVisionLib::VConfidenceMapBase*> pointers;

    GaussMap& add(double x, double y, double sigma)
    {
        owned.push_back(std::make_unique<GaussMap>(x, y, sigma));
        pointers.push_back(owned.back().get());
        return *owned.back();
    }
};

// One map per point, centred on the point.
inline MapSet maps_at(const TavikVisionLib::VPoint2DVec& points, double sigma)
{
    MapSet set;
    for (const TavikVisionLib::VPoint2D& p : points)
        set.add(p.x, p.y, sigma);
    return set;
}

// A face-like outline of n points on an ellipse with a bump, unit size.
inline TavikVisionLib::VPoint2DVec template_shape(int n)
{
    TavikVisionLib::VPoint2DVec shape;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * M_PI * i / n;
        const double r = 1.0 + 0.3 * std::cos(2.0 * a) + 0.1 * std::sin(3.0 * a);
        shape.push_back(TavikVisionLib::VPoint2D(r * std::cos(a) * 1.4, r * std::sin(a)));
    }
    return shape;
}

// Training data: the template deformed along two modes, then moved by a
// random similarity, one shape per column (2n rows).
inline TavikVisionLib::VArray training_shapes(int n, int count, unsigned seed, double noise = 0.01)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const TavikVisionLib::VPoint2DVec base = template_shape(n);
    TavikVisionLib::VArray data(2 * n, count);
    for (int c = 0; c < count; ++c) {
        const double a1 = 0.15 * normal(gen), a2 = 0.1 * normal(gen);
        const TavikVisionLib::VTransform2DSim t(0.5 * uniform(gen), 40.0 * std::exp(0.2 * uniform(gen)),
                                                100.0 + 20.0 * uniform(gen), 80.0 + 20.0 * uniform(gen));
        for (int i = 0; i < n; ++i) {
            const double a = 2.0 * M_PI * i / n;
            TavikVisionLib::VPoint2D p(base[size_t(i)].x * (1.0 + a1 * std::cos(a)) + noise * normal(gen),
                                       base[size_t(i)].y + a2 * std::sin(2.0 * a) + noise * normal(gen));
            p = t.apply(p);
            data.set(2 * i, c, p.x);
            data.set(2 * i + 1, c, p.y);
        }
    }
    return data;
}

// Three distinct outlines (2 x points): an ellipse, a star, a drop.
inline TavikVisionLib::VArray class_outline(int c, int points = 7)
{
    TavikVisionLib::VArray s(2, points);
    for (int j = 0; j < points; ++j) {
        const double a = 2.0 * M_PI * j / points;
        double r = 1.0;
        if (c == 1)
            r = j % 2 ? 0.4 : 1.0;  // a star
        if (c == 2)
            r = 1.0 + 0.8 * (j == 0);  // a drop with a spike
        s.set(0, j, r * std::cos(a) * (c == 0 ? 1.8 : 1.0));
        s.set(1, j, r * std::sin(a));
    }
    return s;
}

// count examples of each listed class (outlines of 7 points), each moved by a random similarity,
// with a little noise; classes interleaved.
inline std::vector<TavikVisionLib::VArray> class_examples(const std::vector<int>& classes, int count, double noise,
                                                         unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::normal_distribution<double> n(0.0, noise);
    std::vector<TavikVisionLib::VArray> shapes;
    for (int i = 0; i < count; ++i)
        for (int c : classes) {
            const TavikVisionLib::VTransform2DSim t(3.0 * u(gen), 20.0 * std::exp(0.3 * u(gen)), 50.0 * u(gen), 50.0 * u(gen));
            TavikVisionLib::VArray s = t.apply(class_outline(c));
            for (int k = 0; k < s.inq_count(); ++k)
                s.set(k, s.inq(k) + n(gen));
            shapes.push_back(s);
        }
    return shapes;
}

// Counts the optimiser resets of a fit (each attempt resets it and sets the
// step 1e-10, which the counter then moves to 2e-10) and can replace the
// objective by a scripted cost per attempt (the last entry repeating), with
// no analytic derivatives, so the optimiser stays at each start.
template <typename Model>
class Counted : public Model {
public:
    int attempts = 0;
    std::vector<double> scripted;

    double compute_cost() override
    {
        if (this->fd_step == 1e-10) {
            ++attempts;
            this->fd_step = 2e-10;
        }
        if (!scripted.empty())
            return scripted[std::min(size_t(attempts > 0 ? attempts - 1 : 0), scripted.size() - 1)];
        return Model::compute_cost();
    }
    void compute_derivatives() override
    {
        if (scripted.empty())
            Model::compute_derivatives();
    }
};

// The largest distance between corresponding points.
inline double max_distance(const TavikVisionLib::VPoint2DVec& a, const TavikVisionLib::VPoint2DVec& b)
{
    double worst = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::hypot(a[i].x - b[i].x, a[i].y - b[i].y));
    return a.size() == b.size() ? worst : 1e30;
}

// The model written as a trained component to file and read back through
// the component factory; null when either step fails.
inline std::unique_ptr<TavikVisionLib::VPipelineComponentBase> saved_and_read(
    const TavikVisionLib::VPipelineComponentBase& model, const TavikVisionLib::VString& file)
{
    {
        TavikVisionLib::VXmlDoc doc;
        doc.add_root(model.write_trained_component_to_xml(&doc, file));
        if (!doc.save(file))
            return nullptr;
    }
    TavikVisionLib::VXmlDoc loaded(file);
    return TavikVisionLib::VPipelineComponentBase::read_trained_component_from_xml(loaded.inq_root(), true);
}

}  // namespace shape_test
