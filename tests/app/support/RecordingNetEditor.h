// The recording net editor lives with the operation core's test support.
#pragma once

#include "tests/operations/core/support/RecordingNetEditor.h"
