// The loaders of the data folder's pictures (the Sky section's replacement
// clouds and cloud texture, the Lighting section's cloud shadows) keep the
// picture's name inside the data folder, so a saved project finds it again
// after the program moved or on another machine.
#pragma once

#include <QString>

class LoadImageOp;

// Makes loader take its file name inside the data folder and turns the
// name it holds into that form: a path of this install's data folder, or
// the gone path of another install whose file the data folder's sub_folder
// holds, becomes the name inside the data folder. The change is no edit of
// the user's (no undo step): it is made as a section is built or bound.
void keep_shipped_picture_name(LoadImageOp* loader, const QString& sub_folder);
