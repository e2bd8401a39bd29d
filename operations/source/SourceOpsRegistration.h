// Files the metadata of the source and geometry kinds in the operation
// registry: load image, paste clipboard, crop, scale, flip and rotate, rotation
// and solid colour. Part of the program's general registration; tests call
// it for the kinds they use.
#pragma once

void register_source_ops();
