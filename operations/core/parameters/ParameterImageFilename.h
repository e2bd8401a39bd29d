// ParameterImageFilename: the file name of the image that the image-loading
// operation reads; a text parameter that the net recognises by its class.
#pragma once

#include "operations/core/parameters/ParameterString.h"

class ParameterImageFilename : public ParameterString {
public:
    ParameterImageFilename(int n_readers, const MetaParameterString* meta, ParameterOwner* operation);
    ~ParameterImageFilename() override;
};
