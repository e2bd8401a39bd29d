// The kinds of file the window opens, as the Open dialog lists them: JPEG,
// TIFF and PNG pictures, the camera RAW files the RAW converter reads, and
// projects.
#pragma once

#include <QStringList>

// The dialog's filters: everything that opens, then the pictures, the
// camera RAW files (when there are any), the projects and all files. Each
// extension is matched in lower and in upper case.
QStringList open_name_filters(const QStringList& raw_extensions);
// The extensions (without the dot, lower case) of the RAW files the
// converter beside the program reads; empty when it is missing or does not
// answer, as no RAW file opens then.
QStringList readable_raw_extensions();
