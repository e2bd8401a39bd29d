// Lays what a QPainter drew into a transparent ARGB32 image over a 16-bit
// colour map of the same size: the way the drawing kinds (gradient, shape,
// border, text) paint at 16 bits, where Qt has no surface of that depth.
//
// Every pixel with a non-zero 8-bit alpha a and colour C mixes into blue,
// green and red of the 16-bit pixel D as
//     (C x 257 x a + D x (255 - a)) / 255   (integer division),
// so an opaque paint pixel gives C x 257, the value an 8-bit render of the
// same edit widens to, and 8- and 16-bit renders agree. The map's alpha is
// left as it was; pixels with a = 0 are not touched.
#pragma once

class QImage;
class ZGeneralPixelMap;

// image: ARGB32 (other formats are converted first); map: bgra16. Only the
// part both cover is composited; any other map type is left alone.
void composite_argb_image_16bit(const QImage& image, ZGeneralPixelMap& map);
