#pragma once
// OpenCV views of one layer of a VArray, for the tests that compare with
// OpenCV; kept apart from ArrayMaking.h so the tests that do not need OpenCV
// do not parse it.
#include "vision/core/array/VArray.h"

#include <opencv2/core.hpp>

namespace array_making {

using TavikVisionLib::VArray;

// Layer l as a cv::Mat over the array's own doubles.
inline cv::Mat layer_mat(const VArray& a, int l)
{
    return cv::Mat(a.inq_no_rows(), a.inq_no_cols(), CV_64F,
                   const_cast<double*>(a.inq_data_ptr() + l * a.inq_no_rows() * a.inq_no_cols()));
}

// Whether layer l of the array holds exactly the values of m.
inline bool layer_equals(const VArray& a, int l, const cv::Mat& m)
{
    if (m.rows != a.inq_no_rows() || m.cols != a.inq_no_cols())
        return false;
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c)
            if (!(a.inq(r, c, l) == m.at<double>(r, c)))
                return false;
    return true;
}

}  // namespace array_making
