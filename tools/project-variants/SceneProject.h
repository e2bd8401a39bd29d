// SceneProject: a project holding the whole scene, made through the editor
// as a user makes it: scene labels and a scribble, a lighting stroke, a
// replacement sky placed by a drag and wheel steps, every slider of every
// section moved, a section preset applied, a removed object and a drawn
// selection.
#pragma once

#include <QString>

namespace project_variants {

// Opens the photo (which must be in the data folder's reach), edits it and
// saves the project at project_path. False, with why in *error, when a
// step could not be made.
bool make_scene_project(const QString& photo, const QString& project_path, QString* error);

} // namespace project_variants
