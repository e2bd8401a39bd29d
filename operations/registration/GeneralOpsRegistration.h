// The registration of every operation kind of the operation layers. Each
// family files its own kinds (its registration file beside its operations);
// these functions call them in the program's fixed order, so the registry's
// kind lists come out the same on every start.
#pragma once

// The general kinds: every family of the general operations, then the
// Dummy kind last (the net-file reader needs it before any file is read).
void register_general_ops();

// Every kind of the operation layers (the advanced kinds first, then the
// general ones), filed once per process: a second call, also from another
// thread, files nothing again. The kinds whose operations live in a layer
// above (the make-selection kind) are filed without their factory: the
// program's own registration, register_all_ops, installs it.
void register_operation_kinds();
