// The registration of the advanced kinds: HSV and Multi Color Match,
// Quantiser, Direction Finder, Remove Object, Select Circles, Selective
// Tone, Outdoor Render, De Noiser and Straighten, in that order. The
// program's registration calls it first, once.
#pragma once

void register_advanced_ops();
