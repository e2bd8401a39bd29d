// Files the metadata of the drawing kinds in the operation registry:
// gradient, draw shape and border. Part of the program's general
// registration; tests call it for the kinds they use.
#pragma once

void register_drawing_ops();
