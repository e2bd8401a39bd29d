#pragma once
// Fixtures the face tests share: a face folder laid out as the program
// ships it, built from OpenCV's cascade files, and the two face photos.

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <string>
#include "tests/support/SourceFolder.h"

namespace facetest {

inline const std::string opencv_cascades = "/usr/share/opencv4/";

inline std::string frontal_cascade()
{
    return opencv_cascades + "haarcascades/haarcascade_frontalface_alt.xml";
}

// A folder with c0.zff (frontal), c2.zff (frontal, second kind), c4.zff (LBP
// profile) and c6.zff (Haar profile); one per test program, so the cascades
// are parsed once.
inline std::string face_folder()
{
    static QTemporaryDir folder;
    static const bool filled = [] {
        const char* const files[][2] = {
            {"haarcascades/haarcascade_frontalface_alt.xml", "c0.zff"},
            {"haarcascades/haarcascade_frontalface_alt2.xml", "c2.zff"},
            {"lbpcascades/lbpcascade_profileface.xml", "c4.zff"},
            {"haarcascades/haarcascade_profileface.xml", "c6.zff"},
        };
        bool ok = folder.isValid();
        for (const auto& file : files)
            ok = ok && QFile::copy(QString::fromStdString(opencv_cascades + file[0]), folder.filePath(file[1]));
        return ok;
    }();
    return filled ? folder.path().toStdString() : std::string();
}

inline cv::Mat photo(const char* name)
{
    return cv::imread(std::string(inq_source_folder()) + "/tests/data/photos/" + name, cv::IMREAD_GRAYSCALE);
}

inline double overlap(const cv::Rect& a, const cv::Rect& b)
{
    const double common = (a & b).area();
    return common / (a.area() + b.area() - common);
}

inline cv::Point2d centre(const cv::Rect& r)
{
    return {r.x + r.width / 2.0, r.y + r.height / 2.0};
}

// OpenCV's loops on one thread while it lives, so a reference's candidates
// come in OpenCV's serial order.
class OneOpenCVThread
{
public:
    OneOpenCVThread()
        : previous(cv::getNumThreads())
    {
        cv::setNumThreads(1);
    }
    ~OneOpenCVThread() { cv::setNumThreads(previous); }
    OneOpenCVThread(const OneOpenCVThread&) = delete;
    OneOpenCVThread& operator=(const OneOpenCVThread&) = delete;

private:
    int previous;
};

} // namespace facetest
