// What makes a message unclear to a photographer: a class name or an error
// code (the file's own name aside), or a refusal that does not name the file.
#include "tools/project-variants/VariantRun.h"

#include <gtest/gtest.h>

TEST(VariantRunTest, UnclearMessages)
{
    const QString file = QStringLiteral("/tmp/v/004-SegmentationOp-cut-half.kx");
    const struct {
        const char* text;
        bool must_name;
        const char* expected;
    } cases[] = {
        {"The project /tmp/v/004-SegmentationOp-cut-half.kx cannot be opened: The file is damaged.", true, ""},
        {"The project cannot be opened: The file is damaged.", true, "the file is not named"},
        {"The scene labels stored with this photo are damaged.", false, ""},
        {"... is missing or damaged (ZWin32ErrorException: Error with file)", false, "class name"},
        {"InteractiveSPSegmentation::read_state -- superpixel id outside the count", false, "class name"},
        {"The Depth section's SelectionToImageOp is missing.", false, "class name"},
        {"Error 0x00010000 with file /tmp/v/004-SegmentationOp-cut-half.kx", true, "error code"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(project_variants::unclear_message(QString::fromUtf8(c.text), file, c.must_name),
                  QString::fromUtf8(c.expected))
            << c.text;
}
