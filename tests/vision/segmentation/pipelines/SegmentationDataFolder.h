#pragma once
// A trained data folder of the scene segmentation written by the project's
// own writers: a texton dictionary learned from three test photos, thirteen
// semantic and one similarity logistic model with hand-set weights (every
// scale 1, so the weights are the coefficients), a body model JPEG (a white
// head on the face box and a white torso below it, black around) and the
// face cascades from OpenCV's data. Built once per test program.
#include "tests/vision/objects/FaceDataFolder.h"

#include "tests/support/SourceFolder.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/core/text/VString.h"
#include "vision/descriptors/segment/VSegmentDescriptorMULTI.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/learning/classify/VClassifyLogReg.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <string>
#include <vector>

namespace seg_data {

const int semantic_length = 105;
const int similarity_length = 210;

inline double semantic_bias(int c) { return -2.0 + 0.25 * c; }
inline double semantic_weight(int c, int j) { return 0.5 * std::sin(0.37 * (j + 1) * (c + 1)); }
const double similarity_bias = 1.0;
inline double similarity_weight(int k) { return -2.0 * ((k % 5) + 1) / 5.0; }

inline bool write_model(const QString& path, double bias, const std::vector<double>& weights)
{
    TavikVisionLib::VClassifyLogReg model;
    model.set_model(bias, weights, std::vector<double>(weights.size(), 1.0));
    return model.save_binary(TavikVisionLib::VString(path));
}

inline std::vector<double> semantic_weights(int c, int n = semantic_length)
{
    std::vector<double> w;
    for (int j = 0; j < n; ++j)
        w.push_back(semantic_weight(c, j));
    return w;
}

inline std::vector<double> similarity_weights(int n = similarity_length)
{
    std::vector<double> w;
    for (int k = 0; k < n; ++k)
        w.push_back(similarity_weight(k));
    return w;
}

// 280 x 400: the face box (105, 30)-(175, 100) and the torso
// (70, 100)-(210, 400) white.
inline bool write_body_model(const QString& path)
{
    QImage body(280, 400, QImage::Format_RGB32);
    body.fill(Qt::black);
    QPainter paint(&body);
    paint.fillRect(105, 30, 70, 70, Qt::white);
    paint.fillRect(70, 100, 140, 300, Qt::white);
    paint.end();
    return body.save(path, "JPEG", 100);
}

inline bool write_folder(const QDir& root)
{
    using namespace TavikVisionLib;
    const QString photos = inq_source_path("/tests/data/photos/");
    VRandSeed(64u);
    VSegmentDescriptorMULTI texton(2);
    texton.inq_texton_words()->set_no_training_examples(15000);
    texton.inq_texton_words()->set_max_kmean_iterations(10);
    if (!texton.train({VString(photos + "building.jpg"), VString(photos + "leuvenA.jpg"),
                       VString(photos + "messi5.jpg")},
                      false))
        return false;
    VXmlDoc doc;
    texton.write_params_to_xml(&doc, VString(root.filePath("settings_trained.xml")));
    bool ok = QFile::exists(root.filePath("settings_trained_dict_VWordsTexton.bin"));
    for (int c = 0; c < 13; ++c)
        ok = ok && write_model(root.filePath(QString("settings_trained_%1.bin").arg(c)), semantic_bias(c),
                               semantic_weights(c));
    ok = ok && write_model(root.filePath("settings_trained.bin"), similarity_bias, similarity_weights());
    ok = ok && write_body_model(root.filePath("human_body_model.jpg"));
    return ok && face_data::copy_cascades(root);
}

// The folder's path with a trailing "/"; empty when it could not be made.
inline QString folder()
{
    static QTemporaryDir root;
    static const bool written = root.isValid() && write_folder(QDir(root.path()));
    return written ? root.path() + "/" : QString();
}

// A copy of the folder's files (and "ff") in another folder.
inline bool copy_folder(const QString& to)
{
    const QDir from(folder());
    const QDir target(to);
    bool ok = !folder().isEmpty();
    for (const QString& name : from.entryList(QDir::Files))
        ok = ok && QFile::copy(from.filePath(name), target.filePath(name));
    return ok && face_data::copy_cascades(target);
}

}  // namespace seg_data
