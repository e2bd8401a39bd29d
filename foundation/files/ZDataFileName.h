// Names of shipped data files: what a project or a preset keeps of a file
// from the program's data folder (the clouds, textures and shadows) is its
// name inside that folder ("CloudReplacements/Kite.jpg"), never the path of
// one install, so the file is found again when the program moves or the
// project is opened on another machine.
#pragma once

#include <QString>

// The name of path inside the data folder, with '/' between its parts, when
// path lies in that folder; otherwise path unchanged.
QString inq_data_file_name(const QString& path);
// The full path of a name inside the data folder; an absolute path, or an
// empty name, unchanged; empty for a name that would lead out of the folder
// ("../x").
QString inq_data_file_path(const QString& name);
// What a loaded project's stored name for a file of the data folder's
// sub-folder names today: a name inside the data folder stays; an absolute
// path inside the data folder becomes its name there; an absolute path that
// is gone (the project of another install) becomes sub_folder/its file name
// when the data folder holds that file. Anything else is kept unchanged.
QString inq_shipped_file_name(const QString& stored, const QString& sub_folder);
