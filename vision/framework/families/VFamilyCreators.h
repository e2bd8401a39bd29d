#pragma once
// The families of this folder, for the component factory's table.
#include "vision/framework/families/VImageAlignBase.h"
#include "vision/framework/families/VKeypointDescriptorBase.h"
#include "vision/framework/families/VProcrustes.h"
#include "vision/framework/families/VRegionDescriptorBase.h"
#include "vision/framework/families/VRegressMultiPredBase.h"
#include "vision/framework/families/VRegressSinglePredBase.h"
#include "vision/framework/families/VShapeBase.h"
