#pragma once

// Files the 3 Way Combine, Tile and Halftone kinds in the operation registry.
void register_tile_ops();
