/*
 * Reads the labelled outdoor photos at the first request and keeps them for the rest of the
 * process, so a lookup by stem can hand out pointers into that one list.
 */
#include "tests/operations/sky/support/LabelledSkyPhotos.h"

#include "tests/support/SourceFolder.h"

#include <gtest/gtest.h>

#include <QString>

namespace sky_test {

const std::vector<scene_data::SkyPhoto>& labelled_sky_photos()
{
    static const std::vector<scene_data::SkyPhoto> all = [] {
        std::vector<scene_data::SkyPhoto> read;
        QString error;
        // EXPECT, not ASSERT: a failing ASSERT returns nothing, and this lambda has to return a
        // list.
        EXPECT_TRUE(scene_data::read_sky_photos(inq_source_path("/data/training/labels/outdoor.json"),
                                                inq_source_path(""), read, error))
            << error.toStdString();
        return read;
    }();
    return all;
}

const scene_data::SkyPhoto* labelled_sky_photo(const char* stem)
{
    for (const scene_data::SkyPhoto& p : labelled_sky_photos())
        if (p.stem == stem)
            return &p;
    return nullptr;
}

}  // namespace sky_test
