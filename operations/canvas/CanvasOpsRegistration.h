// The kinds of the canvas layer: the make-selection metadata.
#pragma once

void register_canvas_ops();
