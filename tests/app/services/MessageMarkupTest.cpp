// Messages of the imaging layers as the window reads them: the meta tags are
// instructions and never shown, and they decide how often a hint appears.
#include "app/services/MessageMarkup.h"

#include <gtest/gtest.h>

namespace {

using Counting = MessageMarkup::Counting;

TEST(MessageMarkupTest, MetaTagsAreReadAndRemoved)
{
    // Each row pairs a raw message with everything the parser should draw from it. The first row
    // holds <x> in a path and must stay plain text, so an angle bracket alone does not make a
    // message rich, whereas <b> and <br> do. The second row also loses its trailing blank, and the
    // third has its tag at the end with a blank before the closing bracket, which must not end up
    // in the movie path.
    const struct {
        const char* message;
        const char* text;
        bool rich;
        Counting counting;
        const char* movie;
    } cases[] = {
        {"<meta dontcount>Failed to read JPEG file (file may be corrupt):\n/photos/<x>.jpg",
         "Failed to read JPEG file (file may be corrupt):\n/photos/<x>.jpg", false, Counting::not_counted, ""},
        {"<meta countslow>Hold <b>Shift</b> to freeze the inner detection circle. ",
         "Hold <b>Shift</b> to freeze the inner detection circle.", true, Counting::counted_slowly, ""},
        {"The red area is copied over the blue area.<meta movie=:/Orvenna/Resources/object_removal.gif >",
         "The red area is copied over the blue area.", false, Counting::counted, ":/Orvenna/Resources/object_removal.gif"},
        {"<meta dontcount>Automatically started a new edit.<br>To turn this off un-check Auto Create.",
         "Automatically started a new edit.<br>To turn this off un-check Auto Create.", true, Counting::not_counted,
         ""},
        {"Draw within the blue destination area.", "Draw within the blue destination area.", false,
         Counting::counted, ""},
        // Only the word counts, not a text that holds it.
        {"<META dontcountme>x", "x", false, Counting::counted, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const MessageMarkup markup = MessageMarkup::parse(QString::fromUtf8(c.message));
        EXPECT_EQ(markup.text, QString::fromUtf8(c.text));
        // The comparison above already fixes the text; this one names the cause directly when a
        // tag of either case is left in.
        EXPECT_FALSE(markup.text.contains(QStringLiteral("<meta"), Qt::CaseInsensitive));
        EXPECT_EQ(markup.rich, c.rich);
        EXPECT_EQ(markup.counting, c.counting);
        EXPECT_EQ(markup.movie, QString::fromUtf8(c.movie));
        EXPECT_FALSE(markup.has_slider);
    }
}

TEST(MessageMarkupTest, SliderRequestNamesTheCallersSlots)
{
    // The message mixes two meta tags with ordinary markup: both tags must go, while the image and
    // the bold word stay and make the text rich. The slider tag carries a start value and two
    // slots, separated by blanks.
    const QString message =
        QStringLiteral("<meta dontcount><center><img src=\":/Orvenna/Resources/adjust_selection.png\"></center>"
                       "Use this <b>slider</b> to move the lines apart."
                       "<meta slider init_value=40 move_slot=1update_separating(int) "
                       "release_slot=1finish_separating(int) >");
    const MessageMarkup markup = MessageMarkup::parse(message);
    EXPECT_EQ(markup.counting, Counting::not_counted);
    EXPECT_TRUE(markup.rich);
    EXPECT_TRUE(markup.text.endsWith(QStringLiteral("to move the lines apart.")));
    // An assertion rather than an expectation, since the slider fields checked below mean nothing
    // without a slider.
    ASSERT_TRUE(markup.has_slider);
    EXPECT_EQ(markup.slider_value, 40);
    // The slots arrive in the form Qt's SLOT macro produces, a leading 1 and an argument list.
    // Both are cut off, so 1update_separating(int) becomes update_separating, the bare name.
    EXPECT_EQ(MessageMarkup::slot_name(markup.move_slot), QByteArray("update_separating"));
    EXPECT_EQ(MessageMarkup::slot_name(markup.release_slot), QByteArray("finish_separating"));
    // Text that lacks this form gives an empty name instead of a partial one.
    EXPECT_TRUE(MessageMarkup::slot_name(QStringLiteral("not a slot")).isEmpty());
}

TEST(MessageMarkupTest, CountingDecidesHowOftenAHintIsShown)
{
    MessageCounter counter;
    // Offers one message the given number of times and returns how often it was let through. The
    // counter is captured by reference, so its counts carry over from one call to the next.
    auto showings = [&](const QString& message, int tries) {
        const MessageMarkup markup = MessageMarkup::parse(message);
        int shown = 0;
        for (int i = 0; i < tries; ++i)
            shown += counter.should_show(markup) ? 1 : 0;
        return shown;
    };
    // The tries must be at least the expected showings for the limit to be seen: 20 here, and 40
    // for the slow kind, whose limit is four times as high. Raising times_shown above 10 would
    // therefore need more tries in the slow case.
    EXPECT_EQ(showings(QStringLiteral("Draw within the area."), 20), MessageCounter::times_shown);
    EXPECT_EQ(showings(QStringLiteral("<meta countslow>Hold Shift."), 40), 4 * MessageCounter::times_shown);
    // An uncounted message has no limit, so all 40 tries show it.
    EXPECT_EQ(showings(QStringLiteral("<meta dontcount>Started a new edit."), 40), 40);
    // Each text has its own count.
    EXPECT_EQ(showings(QStringLiteral("Another hint."), 20), MessageCounter::times_shown);
}

} // namespace
