// The byte layout in which operations keep a whole pixel map in their data
// (a selection the user painted, a loaded or pasted picture), big-endian:
//   int32      1 when a map follows, 0 when there is none
//   PackedInt  width, height, pixel type (ZPixelType)
//   bytes      the rows in memory order (row 0 = top), bytes per pixel x
//              width each, without padding
// A map without pixels is written as no map.
#pragma once

#include <memory>

class ZGeneralPixelMap;
class ZRStream;
class ZWStream;

void write_pixel_map(const ZGeneralPixelMap* map, ZWStream& stream);

// A new map owned by the caller, or null: for no map and for a damaged
// block alike (use the overload below to tell them apart).
ZGeneralPixelMap* read_pixel_map(ZRStream& stream);

// False for a damaged block (a presence other than 0 or 1, an unknown
// pixel type, a size without pixels or beyond the cap, fewer pixel bytes
// than announced), with map null; true otherwise, map being null when the
// block holds no map. A stream that says how much it holds is checked
// before the map is allocated.
bool read_pixel_map(ZRStream& stream, std::unique_ptr<ZGeneralPixelMap>& map);

// The largest map a block may announce; larger ones are taken for damage.
constexpr long long max_stored_pixel_map_pixels = 1LL << 28;
constexpr long long max_stored_pixel_map_bytes = (1LL << 31) - 2;
