// Files the metadata of the blur and convolution kinds in the operation
// registry: Gaussian blur, noise control, soft max, depth of field,
// direction blur, differentiate, smart blur, copy shapes, directed blur and
// local variance. Part of the program's general registration; tests call it
// for the kinds they use.
#pragma once

void register_blur_ops();
