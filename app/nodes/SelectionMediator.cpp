/*
 * Turns the selection ids of an operation's input into combo entries and turns a picked entry back
 * into a component id. compute reads the net, publish stores its result and decides when to
 * announce it, and the getters go through offer, which hands out either the stored result or a
 * fresh one. publish_mutex covers working out and storing an offer; offer_mutex covers only the
 * stored copy and is taken second.
 */
#include "app/nodes/SelectionMediator.h"

#include "operations/core/net/OperationNet.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

SelectionMediator::SelectionMediator(ThreadedOpNetEditor* editor, const QString& label)
    : editor(editor), label(label)
{
    // Until the first publish a queued reader sees just the label, with entry 0 current.
    published.values << label;
    // After every request cycle the editor thread offers what the net now
    // holds.
    if (editor)
        guard.connect(&editor->signaler, &ThreadedOpNetEditorSignaler::process_queue_emptied, this,
                      [this] { publish(true); });
}

SelectionMediator::~SelectionMediator()
{
    // The editor thread calls publish directly: no new call after this, a
    // call already started finds no mediator, and one under way ends (its
    // news posted, and so removed with the mediator's other posted events)
    // before the members go.
    guard.close();
    QMutexLocker running(&publish_mutex);
}

void SelectionMediator::set_parameter(ParameterComponent* p)
{
    {
        // The pair changes under the lock, so a publish on the editor thread cannot combine one
        // parameter with another's operation.
        QMutexLocker running(&publish_mutex);
        parameter = p;
        op = p ? p->inq_operation() : nullptr;
    }
    publish(false);
}

void SelectionMediator::add_keyword(const QString& keyword)
{
    keywords.append(keyword);
    publish(false);
}

SelectionMediator::Offer SelectionMediator::compute() const
{
    Offer out;
    out.values << label;
    // The QPointer turns null when the operation is deleted, and parameter is then not touched,
    // since it died with its operation.
    if (!parameter || op.isNull())
        return out;
    const MetaParameterComponent* meta = parameter->inq_meta();
    OperationNet* net = op->inq_net();
    if (meta && !meta->inputs.isEmpty() && net) {
        const int input = meta->inputs.first();
        PixelMapOperation* source = op->inq_input_source(input);
        const ZVirtualGeneralPixelMap* output =
            source ? source->inq_output(op->inq_input_source_output(input)) : nullptr;
        if (output) {
            const QString net_name = QString::fromUtf8(net->inq_name());
            for (int id : output->inq_selection_ids()) {
                const QString name = net->inq_component_name(id);
                bool keep = true;
                // A name without the net's name is kept whatever the keywords are; one that holds
                // it needs at least one keyword.
                if (name.contains(net_name)) {
                    keep = false;
                    for (const QString& keyword : keywords)
                        keep = keep || name.contains(keyword);
                }
                if (!keep)
                    continue;
                // Once a keyword has replaced the text, later keywords are compared with that
                // keyword and no longer with the full name.
                QString text = name;
                for (const QString& keyword : keywords) {
                    if (text.contains(keyword))
                        text = keyword;
                }
                out.candidates << id;
                out.values << text;
            }
        }
    }
    const int id = parameter->inq_value();
    // indexOf gives -1 for an id that is not offered, which lands on entry 0. With candidates 7
    // and 9, id 9 gives 1 + 1 = 2 and id 5 gives 1 - 1 = 0.
    out.cur_value = id == 0 ? 0 : 1 + out.candidates.indexOf(id);
    return out;
}

void SelectionMediator::publish(bool cycle_ended)
{
    QMutexLocker running(&publish_mutex);
    // Worked out before offer_mutex is taken, so a reader of the published offer waits only for a
    // copy.
    Offer now = compute();
    const bool own_thread = thread() == QThread::currentThread();
    bool tell;
    {
        QMutexLocker lock(&offer_mutex);
        // Held news survives a later publish that finds no difference: a change stored during the
        // cycle equals published at the cycle's end, yet must still be announced.
        news_held = news_held || !(now == published);
        published = now;
        tell = news_held && (own_thread || cycle_ended);
        if (tell)
            news_held = false;
    }
    if (!tell)
        return;
    // The editor thread publishes while it holds its queue: the news goes
    // out from the mediator's own thread, where nothing it sets off can
    // wait for that queue.
    if (own_thread)
        emit cur_value_changed();
    else
        QMetaObject::invokeMethod(this, [this] { emit cur_value_changed(); }, Qt::QueuedConnection);
}

SelectionMediator::Offer SelectionMediator::offer()
{
    if (editor && editor->is_queued_call()) {
        QMutexLocker lock(&offer_mutex);
        return published;
    }
    return compute();
}

QStringList SelectionMediator::inq_values()
{
    return offer().values;
}

int SelectionMediator::inq_cur_value()
{
    return offer().cur_value;
}

QList<int> SelectionMediator::inq_candidates()
{
    return offer().candidates;
}

void SelectionMediator::set_cur_value(int index)
{
    if (!parameter || !editor || index < 0)
        return;
    // A single snapshot serves both the range check and the lookup. With three candidates the
    // valid indices are 0 to 3, and index 2 picks candidates[1].
    const Offer now = offer();
    if (index > now.candidates.size())
        return;
    editor->set_component_from_any_thread(parameter, index == 0 ? 0 : now.candidates[index - 1]);
}
