#pragma once
// VDataFileException: a trained data file of the scene segmentation that is
// missing or damaged. The text (static, one of the segmentation's data-file
// texts) names what failed; the description adds the file's path, which is
// what the program shows.
#include "foundation/errors/ZException.h"
#include "vision/core/text/VString.h"

namespace TavikVisionLib {

class VDataFileException : public ZException {
public:
    VDataFileException(const char* text, const VString& path);
    [[noreturn]] void throw_copy() const override;
    // The text, ": " and the path.
    ZWideString inq_description() const override;
    const ZWideString& inq_path() const { return path; }

private:
    ZWideString path;
};

}  // namespace TavikVisionLib
