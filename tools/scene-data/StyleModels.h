#pragma once
// The style models of the Recolor operation, learned from the labelled
// training photos: one file "<style>.zd" per style name the editor's
// sections ask for, from the photos of the label file that hold that class.
//
// Per style, each photo's region of the class (or the whole frame) is
// reduced to a palette of 64 colours (SwatchModel::sample_palette), every
// palette is paired colour by colour with the first photo's, and the
// palettes give a mean and a principal-component basis of at most
// (photos - 1) columns, each scaled to the spread of the palettes along it
// (entries below 64, so that the file's x512 fixed point holds them). The
// sliders are one average slider (limit 2.5, decay 0.1) and one target
// slider per photo, whose target is that photo's palette.
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class SwatchModel;

namespace scene_data {

// What one style file is made from: the class of the label file (-1: the
// whole frame of every photo), and the photos (by file base name) it is
// limited to (empty: every photo holding the class).
struct StyleSpec {
    QString name;
    int label = -1;
    QStringList photos;
};

// The styles the sections ask for that the committed photos can teach.
std::vector<StyleSpec> style_specs();

// The model of one style from the label file (paths relative to root);
// null with error set when a photo cannot be read or fewer than two photos
// hold the class. used receives the photos' base names in file order.
std::unique_ptr<SwatchModel> make_style_model(const StyleSpec& spec, const QString& labels_file, const QString& root,
                                              QStringList& used, QString& error);

// Every style of style_specs written as "<name>.zd" into folder; false with
// error set on the first failure. report receives one line per file.
bool write_style_models(const QString& root, const QString& folder, QStringList& report, QString& error);

}  // namespace scene_data
