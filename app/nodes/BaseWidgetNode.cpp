/*
 * Keeps the state common to the nodes and places each new node in the GUI thread before it is
 * parented. Tip texts are copied in and out under text_mutex, while the visible flag is atomic and
 * needs no lock. The static read and write helpers give derived nodes one encoding for preset
 * values.
 */
#include "app/nodes/BaseWidgetNode.h"

#include "app/item/GuiThread.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWMemory.h"

#include <QMutexLocker>
#include <QQmlEngine>
#include <QThread>

#include <cstring>

BaseWidgetNode::BaseWidgetNode(QObject* parent, const QString& name, int unique_section_id, int indentation,
                               const QString& tip)
    : QObject(nullptr), indentation(indentation), unique_section_id(unique_section_id), tip(tip)
{
    // The base was built with no parent because Qt refuses to move an object that has one.
    setObjectName(name);
    adopt_into_gui_thread(this, parent);
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
}

BaseWidgetNode::~BaseWidgetNode() = default;

void BaseWidgetNode::adopt_into_gui_thread(QObject* object, QObject* parent)
{
    QThread* gui = gui_thread.load();
    // Qt lets an object be pushed only from the thread it lives in; with no GUI thread recorded
    // yet, it stays where it is.
    if (gui && object->thread() != gui && object->thread() == QThread::currentThread())
        object->moveToThread(gui);
    if (parent)
        object->setParent(parent);
}

bool BaseWidgetNode::is_gui_thread()
{
    QThread* gui = gui_thread.load();
    return gui && QThread::currentThread() == gui;
}

void BaseWidgetNode::write_to_stream(ZWMemory&)
{
}

bool BaseWidgetNode::read_from_stream(ZRStream&)
{
    // Succeeds without consuming anything, matching the empty write_to_stream; a node that
    // overrides one must override both.
    return true;
}

QString BaseWidgetNode::inq_tip() const
{
    QMutexLocker lock(&text_mutex);
    return tip;
}

QString BaseWidgetNode::inq_tip_image() const
{
    QMutexLocker lock(&text_mutex);
    return tip_image;
}

void BaseWidgetNode::set_tip(const QString& text)
{
    QMutexLocker lock(&text_mutex);
    tip = text;
}

void BaseWidgetNode::set_tip_image(const QString& name)
{
    QMutexLocker lock(&text_mutex);
    tip_image = name;
}

void BaseWidgetNode::set_visible(bool vis)
{
    visible = vis;
    emit visible_changed(vis);
}

bool BaseWidgetNode::read_float(ZRStream& stream, float& value)
{
    uint32_t bits = 0;
    if (!stream.read_uint32(bits))
        return false;
    // Copying the bits avoids an aliasing violation; 0x3F800000 becomes 1.0. On a short stream,
    // value keeps its old content.
    std::memcpy(&value, &bits, 4);
    return true;
}

bool BaseWidgetNode::read_text(ZRStream& stream, QString& text)
{
    return stream.read_qstring(text);
}

void BaseWidgetNode::write_float(ZWMemory& stream, float value)
{
    stream.write_float(value);
}

void BaseWidgetNode::write_text(ZWMemory& stream, const QString& text)
{
    stream.write_qstring(text);
}
