/*
 * Checks where text sent to zout ends up: on standard output while no sink is installed, and in
 * the installed sink instead once there is one. The sink is process-wide state, so a test that
 * installs one also holds a guard that removes it at the end. Two small recording sinks show what
 * arrives, one as raw bytes and one as lines already split by the base class.
 */
#include "foundation/streams/ZOut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CollectingLineSink : public ZLineSink {
public:
    std::vector<std::string> lines;
    // Building a std::string from a null pointer is undefined, so a line without data is recorded
    // as an empty string.
    void handle_line(const ZString& line) override { lines.emplace_back(line.inq_data() ? line.inq_data() : ""); }
};

class RawSink : public ZConsoleSink {
public:
    std::string bytes;
    void write(const char* data, int length) override { bytes.append(data, size_t(length)); }
};

// Removes any sink installed by a test.
struct SinkScope {
    // A destructor also runs when a failed ASSERT leaves the test early, so the next test still
    // starts without a sink.
    ~SinkScope() { set_console_sink(nullptr); }
};

} // namespace

TEST(ZOutTest, WritesToStandardOutputWithoutASink)
{
    // A sink left behind by an earlier test would divert the output and make the capture below
    // come back empty.
    ASSERT_EQ(console_sink(), nullptr);
    testing::internal::CaptureStdout();
    zout << "value " << 12 << zw_endl;
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "value 12\n");
}

TEST(ZOutTest, InstalledSinkReceivesTheBytes)
{
    SinkScope scope;
    auto sink = std::make_shared<RawSink>();
    set_console_sink(sink);
    EXPECT_EQ(console_sink(), sink);
    testing::internal::CaptureStdout();
    zout << "to the sink";
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sink->bytes, "to the sink");

    // Installing another releases the first.
    set_console_sink(std::make_shared<RawSink>());
    // A count of one means that just the local pointer is left, so the console has dropped its
    // share.
    EXPECT_EQ(sink.use_count(), 1);
}

TEST(ZOutTest, LineSinkSplitsAtLineFeeds)
{
    CollectingLineSink sink;
    sink.write("first\nsec", 9);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "first");
    // "ond" completes the "sec" held back from the first write, the two adjacent line feeds give
    // an empty line, and "third" waits for its own line feed.
    sink.write("ond\n\nthird", 10);
    ASSERT_EQ(sink.lines.size(), 3u);
    EXPECT_EQ(sink.lines[1], "second");
    EXPECT_EQ(sink.lines[2], "");
    sink.write("\n", 1);
    ASSERT_EQ(sink.lines.size(), 4u);
    EXPECT_EQ(sink.lines[3], "third");
}

TEST(ZOutTest, LineSinkInstalledForTheConsole)
{
    SinkScope scope;
    auto sink = std::make_shared<CollectingLineSink>();
    set_console_sink(sink);
    zout << "a=" << 1 << zw_endl << "b=" << 2;
    // "b=2" has no line feed yet, so it is still held back and just the first line has been
    // delivered.
    ASSERT_EQ(sink->lines.size(), 1u);
    EXPECT_EQ(sink->lines[0], "a=1");
    zout << zw_endl;
    ASSERT_EQ(sink->lines.size(), 2u);
    EXPECT_EQ(sink->lines[1], "b=2");
}
