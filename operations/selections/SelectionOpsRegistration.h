// Files the metadata of the selection kinds in the operation registry:
// select by colour, invert, selection to image, image to selection,
// combine, separate and the two visualisers. Part of the program's general
// registration; tests call it for the kinds they use.
#pragma once

void register_selection_ops();
