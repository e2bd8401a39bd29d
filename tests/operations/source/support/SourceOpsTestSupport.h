// Shared fixtures of the source-operation tests: a net with the kinds
// registered, pictures made in memory, rendering an operation's output to a
// plain map, and the outside tools (ImageMagick, photos from Debian packages)
// the end-to-end tests compare against.
#pragma once

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>

// Registers the source kinds and the dummy.
void register_source_test_kinds();

// A source operation for tests whose output is a map the test gives
// (level 0; coarser levels derived), with selection layers by id (maps
// owned by the source).
PixelMapOperation* add_map_source(OperationNet& net, ZGeneralPixelMap* map,
                                  const std::map<int, ZGeneralPixelMap*>& selections = {});
// Replaces the map of an operation made by add_map_source.
void set_map_source(PixelMapOperation* op, ZGeneralPixelMap* map);

// A map with a reproducible pattern of every channel (alpha included).
std::unique_ptr<ZGeneralPixelMap> make_pattern(int width, int height, int type, int seed = 1);
// A smooth picture (gradients and slow waves) for the resampling tests.
std::unique_ptr<ZGeneralPixelMap> make_smooth(int width, int height, int type);

// The whole output of op at the level rendered through its net, copied;
// null when nothing could be rendered.
std::unique_ptr<ZGeneralPixelMap> render(OperationNet& net, PixelMapOperation* op, int level = 0);

// Channel value k of pixel (x, y) (8- or 16-bit).
int sample(const ZGeneralPixelMap& map, int x, int y, int k);
// Byte-for-byte equality of size, type and pixels.
bool same_pixels(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b);
// Largest difference of any channel between the maps (same size and type),
// over the pixels at least margin away from every edge; -1 on a size or
// type mismatch.
int max_difference(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, int margin = 0, int channels = 4);
double mean_difference(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, int margin = 0, int channels = 3);

// ---- Outside tools --------------------------------------------------------------------

// Runs a program; true when it exits with 0.
bool run_tool(const QString& program, const QStringList& arguments);
bool has_tool(const QString& program);
// A photo shipped by a Debian package (plasma-workspace-wallpapers,
// opencv-doc) at most max_side pixels on its long side, written by
// ImageMagick as an 8-bit PNG into folder; empty when neither the package
// nor ImageMagick is there.
QString make_test_photo(const QString& folder, const QString& name, int max_side);
// Reads any picture file through ImageMagick into a map in the net's row
// order (top row first): bgra8 or bgra16, alpha opaque. Null on failure.
std::unique_ptr<ZGeneralPixelMap> read_with_imagemagick(const QString& path, int bits);
// Writes a map (top row first) as a 16-bit or 8-bit PNG through ImageMagick.
bool write_with_imagemagick(const ZGeneralPixelMap& map, const QString& path);
