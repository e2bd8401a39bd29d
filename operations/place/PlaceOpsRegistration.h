#pragma once

// Files the Crop And Rotate, Place And Merge and Text Box kinds in the
// operation registry, in the program's table order; later calls do nothing.
void register_place_ops();
