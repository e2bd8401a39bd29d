#pragma once
// Small builders and readers for the floating-point image tests.
#include "operations/advanced/denoise/CpuFloatPixelMapType.h"

#include <QtGlobal>

#include <functional>
#include <random>

namespace float_image_test {

inline ZF_Pixel px(double c0, double c1, double c2, double c3 = 0.0)
{
    ZF_Pixel p;
    p.blue = c0;
    p.green = c1;
    p.red = c2;
    p.alpha = c3;
    return p;
}

inline double channel(const ZF_Pixel& p, int c)
{
    return c == 0 ? p.blue : c == 1 ? p.green : c == 2 ? p.red : p.alpha;
}

// An image whose channel c at (x, y) is f(x, y, c), for all four channels.
template <class T>
CpuFloatPixelMapType<T> make_image(int w, int h, const std::function<double(int, int, int)>& f)
{
    CpuFloatPixelMapType<T> image(w, h, ZF_Pixel());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                image.inq_row(y)[4 * x + c] = static_cast<T>(f(x, y, c));
    return image;
}

// Random values in [lo, hi), the same for a given seed.
template <class T>
CpuFloatPixelMapType<T> random_image(int w, int h, unsigned seed, double lo = 0.0, double hi = 1.0)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(lo, hi);
    return make_image<T>(w, h, [&](int, int, int) { return dist(gen); });
}

template <class T>
double at(const CpuFloatPixelMapType<T>& image, int x, int y, int c)
{
    return static_cast<double>(image.inq_row(y)[4 * x + c]);
}

// Silences the qWarning copies of the size messages for one scope.
class QuietWarnings {
public:
    QuietWarnings() : previous(qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {})) {}
    ~QuietWarnings() { qInstallMessageHandler(previous); }

private:
    QtMessageHandler previous;
};

} // namespace float_image_test
