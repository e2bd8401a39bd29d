#pragma once
// VContour with the Boost.Geometry headers its polygon type needs: included by
// the files that build, read or operate on VBoostPolygon.
#include "vision/geometry/contour/VContour.h"

#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <type_traits>

static_assert(std::is_same<TavikVisionLib::VBoostPolygon,
                           boost::geometry::model::polygon<boost::geometry::model::d2::point_xy<double>>>::value,
              "VContour.h declares the polygon with Boost.Geometry's default arguments");
