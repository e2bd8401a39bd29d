// HostileVariants: damaged and hostile copies of a saved project, record by
// record. Every operation record (the photo's loader, the segmentation with
// the labels and scribbles, the lighting model with its strokes, the
// replacement sky and its placement, each section's operations, the
// removal areas and the drawn selections) is cut short, has bits flipped,
// has its counts and sizes made huge or negative and its numbers NaN or
// infinite, and names missing, escaping or unreadable pictures; the records
// that tie the net together get wrong indices; the stream itself is cut
// and its framing damaged.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace project_variants {

// Takes one variant: a file name ("<record number>-<record>-<damage>" or
// "stream-<damage>") and the file's bytes.
using VariantSink = std::function<void(const QString& name, const QByteArray& bytes)>;

// Hands the variants of the project file (bytes as saved). op_names holds the
// class of each operation in the order of the net's operations (the order
// of their records). special_files: a folder and a named pipe that a
// picture's name may be turned into. Answers how many there were; 0 when
// the project is not a stream of records.
int hostile_variants(const QByteArray& project, const QStringList& op_names, const QStringList& special_files,
                     const VariantSink& sink);

} // namespace project_variants
