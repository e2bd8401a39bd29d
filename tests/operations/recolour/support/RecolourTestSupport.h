// Shared fixtures of the Recolor tests: the kind registered beside the
// general test kinds, and small style files written by the model's own
// writer.
#pragma once

#include <QString>

void register_recolour_test_kind();

// A style of 128 colours and two coordinates with n_sliders sliders named
// "Slider i" (alternately target and average sliders), written to path.
bool write_test_style(const QString& path, int n_sliders);
