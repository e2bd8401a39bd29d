// The registration of every operation kind of the program, from the layer
// that sees them all: each layer files its own kinds and factories, and
// this calls them in the program's fixed order.
#pragma once

// Every kind of the program (the operation layers' kinds, then the factories
// of the kinds whose operations live in the selection layer), filed once per
// process: a second call, also from another thread or after an error
// restarted the editor loop, files nothing again.
void register_all_ops();
