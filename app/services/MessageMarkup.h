// MessageMarkup: how the window reads a message of the imaging layers. Such
// messages are rich text that may carry meta tags, "<meta ...>", which are
// instructions to whoever shows the message and are never shown themselves:
//   "<meta dontcount>"   shown every time, never counted;
//   "<meta countslow>"   counted slowly (a quarter of a showing each time);
//   "<meta movie=PATH >" an animation to show beside the text (a resource
//                        path such as ":/Orvenna/Resources/x.gif");
//   "<meta slider init_value=N move_slot=S release_slot=R >"
//                        a slider starting at N whose moves and release call
//                        the slots S and R of the message's caller (in the
//                        form QObject::connect takes, "1name(int)").
// Tags may stand anywhere in the text; everything else is the message.
//
// MessageCounter keeps the counts: a counted hint is shown three times and
// then no more in this session, so a hint that comes with every click stops
// covering the picture once the user has read it.
#pragma once

#include <QHash>
#include <QString>

struct MessageMarkup {
    enum class Counting { counted, not_counted, counted_slowly };

    QString text;  // the message without its meta tags
    bool rich = false;  // text is rich text (else plain, line breaks kept)
    Counting counting = Counting::counted;
    QString movie;
    bool has_slider = false;
    int slider_value = 0;
    QString move_slot;  // as given ("1update_separating(int)")
    QString release_slot;

    static MessageMarkup parse(const QString& message);
    // The method name of a slot given in the connect form: "update(int)"
    // from "1update(int)"; empty when it is not of that form.
    static QByteArray slot_name(const QString& slot);
};

class MessageCounter {
public:
    static constexpr int times_shown = 3;

    // Whether the message is to be shown now; counts the showing.
    bool should_show(const MessageMarkup& message);

private:
    // Quarters of a showing, by text.
    QHash<QString, int> quarters;
};
