#pragma once
// The cache root: the one folder under which the learners keep their working
// files (the node caches of the growing trees). The program may set it; by
// default it is "orvenna-vision-cache" under the system's temporary folder,
// created when first asked for.
//
// A cache folder named by a model file, a tree stream or a configuration is
// outside input: VConfineCacheFolder keeps it only when it lies under the
// root, so a file can never decide where the program writes.

#include "vision/core/text/VString.h"

namespace TavikVisionLib {

// The root, canonical and ending in "/"; empty when it cannot be created.
VString VInqCacheRoot();
// Makes an existing folder the root (empty: the default again); false
// (reported) for a missing one.
bool VSetCacheRoot(const VString& folder);

// A cache prefix (a folder, or a folder followed by the start of a file
// name) to use in place of the requested one: empty stays empty (caching
// off); one whose folder lies under the root is kept as it stands; any other
// is replaced by the root, and the choice is reported in who's name.
VString VConfineCacheFolder(const VString& requested, const char* who);

}  // namespace TavikVisionLib
