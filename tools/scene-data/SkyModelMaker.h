#pragma once
// The sky model file "sm.sm" made from the labelled training photos.
//
// Each library sky is the plain least-squares cubic of the sky model (its
// ten terms, u = x / W, v = y / E with E the lower row bound of the 0.999
// mass of the photo's Sky mask) over every Sky pixel of its photos, pooled
// when a sky names several. The mean and the basis of plausible skies come
// from the three clear-day skies with their mirrored (u to 1 - u) and +-20 %
// exposure copies: the mean of those 18 vectors and their 4 principal
// directions, each scaled by the square root of its eigenvalue.
#include <QString>
#include <QStringList>

#include <vector>

class SkiesModel;
class SkyParams;
class ZGeneralPixelMap;

namespace scene_data {

struct LibrarySky {
    const char* name;
    std::vector<const char*> photos;  // file stems in the label file
};

// The library, in file order.
const std::vector<LibrarySky>& inq_library_skies();

// A labelled photo as the sky model sees it: the picture (bgra8, top row
// first) and its Sky mask (grey8, 255 on Sky).
struct SkyPhoto {
    QString stem;
    ZGeneralPixelMap* image = nullptr;
    ZGeneralPixelMap* mask = nullptr;
    SkyPhoto() = default;
    SkyPhoto(SkyPhoto&& other) noexcept;
    SkyPhoto(const SkyPhoto&) = delete;
    ~SkyPhoto();
};

// The photos of the label file (paths relative to root); false (error set)
// when one cannot be read.
bool read_sky_photos(const QString& labels_file, const QString& root, std::vector<SkyPhoto>& photos,
                     QString& error);
// The least-squares sky over the Sky pixels of the photos; false when they
// hold too few.
bool fit_library_sky(const std::vector<const SkyPhoto*>& photos, SkyParams& out);
// The whole model; false (error set) when a library photo is missing.
bool make_sky_model(const std::vector<SkyPhoto>& photos, SkiesModel& model, QString& error);
// Whether two model files hold the same names and shapes and values within
// one stored unit; error says where they differ.
bool same_sky_models(const QString& a, const QString& b, QString& error);

}  // namespace scene_data
