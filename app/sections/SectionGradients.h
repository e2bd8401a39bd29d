// The gradients the Style and Distance sections draw with: the focus map
// of depth of field, the vignette's place and size, the mid distance of the
// depth colouring, and the colours the sections offer for their stops.
// Plain functions of their arguments, so that both sections and their
// tests share one form.
#pragma once

#include "operations/core/parameters/MetaParameterTyped.h"

#include <QColor>
#include <QList>
#include <QPointF>

namespace section_gradients {

// The four stops of the focus map for a sharp band centred on distance (0
// to 1 of the depth) that is focus x 0.5 wide, clipped to 0..1: grey lo at
// 0, black from lo to hi, grey 1 - hi at 1. A depth x then maps to its
// distance from the band. The stops are those the focus map's parameter
// holds (and its saved net keeps): thousandths and 8-bit greys.
ZGradientStops depth_stops(double distance, double focus);
// The band a focus map holds back as (distance, focus): the middle of
// stops 1 and 2 and four times its half width. Zeros for fewer than three
// stops.
void depth_params(const ZGradientStops& stops, double& distance, double& focus);

// The vignette of a width x height picture: its centre (integer halves)
// and its radius in percent of the height, which makes the radius the
// longer side. A picture without height keeps a radius of its height.
QPointF vignette_centre(int width, int height);
float vignette_radius_percent(int width, int height);

// The depth colouring's mid stop: the slider's 0..1 maps to 0.15..0.9.
double mid_distance_position(double slider);
double mid_distance_slider(double position);

// The colours offered for the tones of black and white (tone 0 blacks, 1
// midtones, 2 whites): a grey, then five hues at four saturations.
QList<QColor> tone_colours(int tone);
// The colours offered for the vignette's outer colour.
QList<QColor> vignette_colours();
// The colours offered for the depth colouring's stops (0 near, 1 mid, 2
// far): a grey and a tint for each tenth.
QList<QColor> distance_colours(int stop);

} // namespace section_gradients
