// Finding a graphics device: a card or render node in the device folder.
#include "platform/PlatformDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

TEST(PlatformDisplayTest, CardOrRenderNodeCountsAsADevice)
{
    // mkdtemp replaces the six X's in place, so the name has to be a writable array.
    char pattern[] = "/tmp/orvenna-dri-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    EXPECT_FALSE(platform::has_render_device(dir)) << "an empty folder";
    EXPECT_FALSE(platform::has_render_device(dir + "/missing")) << "a missing folder";

    const struct {
        const char* name;
        bool device;
    } cases[] = {{"by-path", false}, {"renderD128", true}, {"card0", true}};
    for (const auto& entry : cases) {
        const std::string path = dir + "/" + entry.name;
        // An ordinary one-byte file stands for the device, so the cases differ by name alone.
        std::ofstream(path).put('x');
        EXPECT_EQ(platform::has_render_device(dir), entry.device) << entry.name;
        // Removed before the next case: a leftover renderD128 would let card0 pass by itself, and
        // rmdir needs an empty folder.
        std::remove(path.c_str());
    }
    rmdir(pattern);
}

} // namespace
