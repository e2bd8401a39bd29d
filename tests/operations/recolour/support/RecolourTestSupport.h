// Shared fixtures of the Recolor tests: the kind registered beside the
// general test kinds, and small style files written by the model's own
// writer.
#pragma once

#include <QString>

class OperationNet;
class SwatchOp;

void register_recolour_test_kind();

// A style of 128 colours and two coordinates with n_sliders sliders named
// "Slider i" (alternately target and average sliders), written to path.
bool write_test_style(const QString& path, int n_sliders);

// Writes net as a net file (compressed or plain) and reads it into loaded;
// the Recolor operation read back, null when there is none.
SwatchOp* reload_net(OperationNet& net, OperationNet& loaded, bool compress);
