// Shared fixtures of the blur-family tests: a net with the kinds
// registered, a source whose picture and selections the test gives,
// rendering an operation's output (all of it or one area) to a plain map,
// running a kernel band by band as the worker pool would, and a real photo.
#pragma once

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

class PMOInternal;

// Registers the blur kinds, the source kinds and the dummy.
void register_blur_test_kinds();

// A source whose output is the given picture (owned from now on) with the
// given selection masks under their ids (owned too).
PixelMapOperation* add_map_source(OperationNet& net, ZGeneralPixelMap* map,
                                  const std::vector<std::pair<int, ZGeneralPixelMap*>>& selections = {});

// A map of one value in every channel (alpha full scale).
std::unique_ptr<ZGeneralPixelMap> make_flat(int width, int height, int type, int value);
// A map with a reproducible pattern of every channel.
std::unique_ptr<ZGeneralPixelMap> make_pattern(int width, int height, int type, int seed = 1);
// A smooth picture with some edges.
std::unique_ptr<ZGeneralPixelMap> make_scene(int width, int height, int type);
// A one-channel mask: full scale inside r, 0 outside.
std::unique_ptr<ZGeneralPixelMap> make_mask(int width, int height, int type, const ZIntRect& r);

// The whole output of op at the level rendered through its net, copied.
std::unique_ptr<ZGeneralPixelMap> render(OperationNet& net, PixelMapOperation* op, int level = 0);
// Renders only area (level-0 pixels) of op's output and then copies that
// area at the level; the rest of the output is not computed.
std::unique_ptr<ZGeneralPixelMap> render_area(OperationNet& net, PixelMapOperation* op, const ZIntRect& area,
                                              int level = 0);
// The part r (level pixels) of a map, copied.
std::unique_ptr<ZGeneralPixelMap> crop(const ZGeneralPixelMap& map, const ZIntRect& r);

// Runs the kernel over the whole input the way the pool does: rows cut
// into n bands, band t with thread index t (in that order, on this thread).
// The inputs are read whole; margins are cut at their edges.
void run_in_bands(PMOInternal& kernel, const std::vector<ZGeneralPixelMap*>& inputs, ZGeneralPixelMap& out, int n);
// The same over rect of the inputs (every input the same size), written at
// rect's place in out.
void run_in_bands(PMOInternal& kernel, const std::vector<ZGeneralPixelMap*>& inputs, ZGeneralPixelMap& out, int n,
                  const ZIntRect& rect);

int sample(const ZGeneralPixelMap& map, int x, int y, int k);
void set_sample(ZGeneralPixelMap& map, int x, int y, int k, int value);
bool same_pixels(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, int channels = 4);
// Largest and mean difference of channels 0 .. channels - 1 (same size).
int max_difference(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, int channels = 3);
double mean_difference(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b, int channels = 3);

// The paths of up to n of Debian's plasma-workspace-wallpapers photos
// (their 800x600 files, in theme order); fewer when fewer are installed.
QStringList wallpaper_photos(int n);

// A photo from Debian's plasma-workspace-wallpapers, top row first, as
// bgra8 (or bgra16 widened by 257) with the long side at most max_side;
// null when no photo is installed.
std::unique_ptr<ZGeneralPixelMap> load_wallpaper(int max_side, int type);
