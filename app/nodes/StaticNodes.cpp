/*
 * Keeps a label's text under a mutex so that it can be set and read from different threads; the
 * spacer only passes its place to the base class.
 */
#include "app/nodes/StaticNodes.h"

#include <QMutexLocker>
#include <QThread>

LabelNode::LabelNode(QObject* parent, const QString& name, int unique_section_id, int indentation)
    : BaseWidgetNode(parent, name, unique_section_id, indentation, QString()), text(name)
{
}

QString LabelNode::inq_text() const
{
    QMutexLocker lock(&label_mutex);
    return text;
}

void LabelNode::set_text(const QString& new_text)
{
    {
        QMutexLocker lock(&label_mutex);
        if (text == new_text)
            return;
        text = new_text;
    }
    // A QObject's name may be changed only on its own thread; after a call from another, just text
    // is new.
    if (thread() == QThread::currentThread())
        setObjectName(new_text);
    emit text_changed();
}

SpacerNode::SpacerNode(QObject* parent, int unique_section_id, int indentation)
    : BaseWidgetNode(parent, QString(), unique_section_id, indentation, QString())
{
}
