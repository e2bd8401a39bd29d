/*
 * Splits a message into its visible text and the instructions in its meta tags, then decides
 * whether a counted hint still appears. parse makes one pass over the tags, and should_show uses
 * the cleaned text as its key, so messages that differ only in their tags share one count.
 */
#include "app/services/MessageMarkup.h"

#include <QRegularExpression>
#include <QTextDocument>

namespace {

// The value of name=... in a tag's words; values end at a blank.
QString tag_value(const QString& words, const QString& name)
{
    // The name must begin a word: a search for "value" does not hit the end of "init_value=5".
    const QRegularExpression pattern(QStringLiteral("(?:^|\\s)") + QRegularExpression::escape(name) +
                                     QStringLiteral("=(\\S*)"));
    const QRegularExpressionMatch match = pattern.match(words);
    return match.hasMatch() ? match.captured(1) : QString();
}

bool has_word(const QString& words, const QString& word)
{
    return words.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).contains(word);
}

} // namespace

MessageMarkup MessageMarkup::parse(const QString& message)
{
    MessageMarkup markup;
    static const QRegularExpression meta(QStringLiteral("<meta(\\s[^>]*)?>"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString text;
    // from is the end of the last tag. In "a<meta dontcount>b" the loop appends "a" and sets from
    // to 17; the "b" is appended after the loop.
    int from = 0;
    QRegularExpressionMatchIterator tags = meta.globalMatch(message);
    while (tags.hasNext()) {
        const QRegularExpressionMatch tag = tags.next();
        text += message.midRef(from, tag.capturedStart() - from);
        from = tag.capturedEnd();
        const QString words = tag.captured(1).trimmed();
        // Within one tag dontcount wins over countslow; across several tags the last one that
        // names either decides.
        if (has_word(words, QStringLiteral("dontcount")))
            markup.counting = Counting::not_counted;
        else if (has_word(words, QStringLiteral("countslow")))
            markup.counting = Counting::counted_slowly;
        const QString movie = tag_value(words, QStringLiteral("movie"));
        if (!movie.isEmpty())
            markup.movie = movie;
        if (has_word(words, QStringLiteral("slider"))) {
            markup.has_slider = true;
            // A missing or non-numeric init_value gives 0.
            markup.slider_value = tag_value(words, QStringLiteral("init_value")).toInt();
            markup.move_slot = tag_value(words, QStringLiteral("move_slot"));
            markup.release_slot = tag_value(words, QStringLiteral("release_slot"));
        }
    }
    text += message.midRef(from);
    markup.text = text.trimmed();
    // Judged after the tags are gone, so that a meta tag alone does not turn plain text into rich
    // text.
    markup.rich = Qt::mightBeRichText(markup.text);
    return markup;
}

QByteArray MessageMarkup::slot_name(const QString& slot)
{
    static const QRegularExpression form(QStringLiteral("^[0-9]?([A-Za-z_][A-Za-z0-9_]*)\\("));
    const QRegularExpressionMatch match = form.match(slot);
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

bool MessageCounter::should_show(const MessageMarkup& message)
{
    if (message.counting == MessageMarkup::Counting::not_counted)
        return true;
    int& seen = quarters[message.text];
    // The limit is 12 quarters. A normal hint adds 4 and is refused at its fourth call; a slow one
    // adds 1 and is refused at its thirteenth.
    if (seen >= times_shown * 4)
        return false;
    seen += message.counting == MessageMarkup::Counting::counted_slowly ? 1 : 4;
    return true;
}
