// SelectionMediator: lets the user choose which selection component of the
// net an operation's area parameter holds, or none (entry 0, under the
// label the section gives). The candidates are the selection ids of the
// output feeding the operation's first area input, less those whose names
// hold the net's own name unless they also hold a keyword; an entry's text
// is the component's name, or the last keyword it holds.
//
// The candidates are worked out where the net may be read (off the GUI
// thread) and published after each request cycle of the editor thread;
// the GUI thread reads only what was published. A pick beyond the
// candidates is ignored.
//
// The editor thread builds a section's mediator and then its combo node,
// which connects to it; the GUI thread must not deliver the mediator's news
// meanwhile, or it sends it through a connection still being made. So news
// of a change made on another thread than the mediator's (set_parameter,
// add_keyword while the section is built) is held until the end of that
// thread's request cycle, when what the cycle built is complete; the offer
// itself is published at once.
#pragma once

#include "app/nodes/ComboMediator.h"

#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QRecursiveMutex>

class ParameterComponent;
class PixelMapOperation;
class ThreadedOpNetEditor;

class SelectionMediator : public ComboMediator {
public:
    SelectionMediator(ThreadedOpNetEditor* editor, const QString& label);
    ~SelectionMediator() override;

    // The parameter being chosen, and the operation that owns it.
    void set_parameter(ParameterComponent* parameter);
    void add_keyword(const QString& keyword);

    QStringList inq_values() override;
    int inq_cur_value() override;
    void set_cur_value(int index) override;

    // The candidate component ids, in the order offered (after entry 0).
    QList<int> inq_candidates();

private:
    struct Offer {
        QList<int> candidates;
        QStringList values;
        int cur_value = 0;
        bool operator==(const Offer& o) const
        {
            return candidates == o.candidates && values == o.values && cur_value == o.cur_value;
        }
    };
    // Reads the net: off the GUI thread only.
    Offer compute() const;
    Offer offer();
    // Publishes the offer; news of a change goes out at once on the
    // mediator's own thread, from another only when its cycle has ended.
    void publish(bool cycle_ended);

    ThreadedOpNetEditor* editor;
    QString label;
    // The parameter lives as long as its operation: a net that deleted the
    // operation (a section removed, another photo opened) leaves both unread.
    ParameterComponent* parameter = nullptr;
    QPointer<PixelMapOperation> op;
    // Held while the offer is worked out and published, so the mediator is
    // not destroyed under a publish from either thread.
    QRecursiveMutex publish_mutex;
    QStringList keywords;
    QMutex offer_mutex;
    Offer published;
    // A change was published whose news is still to go out.
    bool news_held = false;
};
