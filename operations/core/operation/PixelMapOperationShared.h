// Process-wide state of the operation framework shared by the files that
// implement PixelMapOperation. Not for use outside them.
#pragma once

class PixelMapOperation;

namespace pmo_shared {
// Drops a dying operation from the queue of outputs waiting to be rebuilt.
void forget_pending_rebuild(PixelMapOperation* op);
} // namespace pmo_shared
