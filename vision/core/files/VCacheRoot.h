#pragma once
// The cache root: the one folder below which the learners that spill
// training examples to disk (the growing trees) may create their cache
// files. The program sets it; until it does, it is a folder of our own under
// the system's temporary folder, created when first asked for.
//
// A cache folder that comes from a model file or a tree stream is outside
// input: it is used only when it lies under the root (links resolved), and
// otherwise the caches go to the root itself. A model file therefore never
// decides where the program writes.

#include "vision/core/text/VString.h"

namespace TavikVisionLib {

// The canonical root, ending in "/"; created when missing. Empty (reported)
// when it cannot be created.
VString VInqCacheRoot();
// Sets the root (created when missing); false (reported) when the folder
// cannot be made, the root then unchanged. An empty path restores the
// default.
bool VSetCacheRoot(const VString& folder);

// The folder caches may go to when asked for requested: empty for an empty
// request (caching off). A relative request is taken below the root. A
// folder under the root is canonical, ending in "/", and created when
// missing; anything else (a folder outside the root, "..", a link leading
// out) is reported in the caller's name and gives the root.
VString VConfineCacheFolder(const VString& requested, const char* caller);

}  // namespace TavikVisionLib
