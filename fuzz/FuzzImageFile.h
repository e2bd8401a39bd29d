#pragma once
// The picture readers read files, not memory: each input is written to one
// file per process in the temporary folder, replaced by every input and
// removed at exit.

#include "foundation/files/ZFilePath.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace fuzz_image_file {

inline std::string& file_name()
{
    static std::string name;
    return name;
}

inline void remove_file()
{
    if (!file_name().empty())
        std::remove(file_name().c_str());
}

inline const ZFilePath& write(const uint8_t* data, size_t size, const char* extension)
{
    static ZFilePath path;
    if (file_name().empty()) {
        const char* folder = std::getenv("TMPDIR");
        file_name() = std::string(folder && *folder ? folder : "/tmp") + "/orvenna-fuzz-"
            + std::to_string(::getpid()) + extension;
        path = ZFilePath::from_native_path(file_name());
        std::atexit(remove_file);
    }
    FILE* f = std::fopen(file_name().c_str(), "wb");
    if (f) {
        if (size > 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

} // namespace fuzz_image_file
