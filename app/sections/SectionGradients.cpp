/*
 * Converts between slider values, image sizes and gradient stops, and makes the colour lists
 * offered for tones, vignette and distance. The functions keep no state; depth_stops and
 * depth_params, like the two mid_distance functions, are inverse pairs whose constants must change
 * together.
 */
#include "app/sections/SectionGradients.h"

#include "operations/core/parameters/ParameterTyped.h"

#include <algorithm>

namespace section_gradients {

ZGradientStops depth_stops(double distance, double focus)
{
    const double q = focus * 0.25;
    // The band is cut off at the ends of the range: distance 0.1 with focus 1 gives 0 to 0.35.
    const double lo = std::max(0.0, distance - q);
    const double hi = std::min(1.0, distance + q);
    const QColor black(0, 0, 0);
    return stored_gradient_stops(ZGradientStops{{0.0, QColor::fromHsvF(0, 0, lo, 1.0)},
                                                {lo, black},
                                                {hi, black},
                                                {1.0, QColor::fromHsvF(0, 0, 1.0 - hi, 1.0)}});
}

void depth_params(const ZGradientStops& stops, double& distance, double& focus)
{
    if (stops.size() < 3) {
        distance = 0.0;
        focus = 0.0;
        return;
    }
    const double p1 = stops[1].first;
    const double p2 = stops[2].first;
    // Stops at 0.375 and 0.625 give distance 0.5 and focus (0.625 - 0.5) * 4 = 0.5. A band cut off
    // at an end yields its visible middle and width instead.
    distance = (p1 + p2) / 2.0;
    focus = (p2 - distance) * 4.0;
}

QPointF vignette_centre(int width, int height)
{
    return QPointF(double(width / 2), double(height / 2));
}

float vignette_radius_percent(int width, int height)
{
    if (height <= 0)
        return 100.0f;
    // Relative to the height: 3000 by 2000 gives 150, 2000 by 3000 gives 100.
    return float(100.0 * double(std::max(width, height)) / double(height));
}

double mid_distance_position(double slider)
{
    // Maps 0..1 onto 0.15..0.9, so 0.5 becomes 0.525.
    return (1.0 - slider) * 0.15 + slider * 0.9;
}

double mid_distance_slider(double position)
{
    return (position - 0.15) / 0.75;
}

QList<QColor> tone_colours(int tone)
{
    QList<QColor> colours;
    colours.append(QColor::fromHsl(0, 0, 127 * tone));
    static const int hues[] = {0, 16, 32, 239, 223};
    static const int dark_saturations[] = {16, 32, 64, 96};
    static const int light_saturations[] = {239, 223, 191, 159};
    const int* saturations = tone == 2 ? light_saturations : dark_saturations;
    for (int hue : hues)
        for (int i = 0; i < 4; ++i)
            colours.append(QColor::fromHsl(hue, saturations[i], 32 + 95 * tone));
    return colours;
}

QList<QColor> vignette_colours()
{
    return {QColor(0, 0, 0),    QColor(32, 0, 0),   QColor(32, 16, 0),  QColor(32, 32, 32), QColor(32, 16, 16),
            QColor(64, 32, 32), QColor(96, 32, 32), QColor(64, 32, 64), QColor(96, 32, 64)};
}

QList<QColor> distance_colours(int stop)
{
    QList<QColor> colours;
    // Ten additions of 0.1 end just below 1.0, so the loop runs eleven times and yields 22
    // colours.
    for (double t = 0.0; t < 1.0; t += 0.1) {
        switch (stop) {
        case 0:
            colours.append(QColor::fromHslF(0, 0, t, 1.0));
            colours.append(QColor::fromHslF(0, t, 0.5, 1.0));
            break;
        case 1:
            colours.append(QColor::fromHslF(0, 0, 1.0 - t, 1.0));
            colours.append(QColor::fromHslF(1.0 - 0.3 * t, 0.5, 0.5, 1.0));
            break;
        default:
            colours.append(QColor::fromHslF(0, 0, t, 1.0));
            colours.append(QColor::fromHslF(0.67, t, 0.5, 1.0));
            break;
        }
    }
    return colours;
}

} // namespace section_gradients
