/*
 * Turns a pick from a list of texts into an edit of a parameter or a call to a mediator, and works
 * out from the same source which entry is current. The parameter-bound nodes keep a copy of the
 * parameter's value, refreshed on the thread that changes it, and answer from that copy where
 * edits are queued; elsewhere they read the parameter itself. A pick does not touch the copy: it
 * shows up once the parameter reports its change. Presets go through the same virtual calls, by
 * text instead of index.
 */
#include "app/nodes/ComboNodes.h"

#include "app/nodes/ComboMediator.h"
#include "foundation/files/ZDataFileName.h"
#include "foundation/files/ZFileSearch.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWMemory.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterString.h"

#include <QMutexLocker>

// ---- ComboNode ---------------------------------------------------------------------------------

ComboNode::ComboNode(QObject* parent, ThreadedOpNetEditor* editor, const QString& name, int unique_section_id,
                     int indentation)
    : BaseWidgetNode(parent, name, unique_section_id, indentation, QString()), editor(editor)
{
}

void ComboNode::write_to_stream(ZWMemory& stream)
{
    // No current entry: an empty text, which no reader matches.
    const int cur = inq_cur_value();
    // The upper bound matters too: an RVEComboNode returns the parameter's raw value, which need
    // not have an entry.
    write_text(stream, cur >= 0 && cur < values.size() ? values[cur] : QString());
}

bool ComboNode::read_from_stream(ZRStream& stream)
{
    QString text;
    if (!read_text(stream, text))
        return false;
    // The loop does not stop at a match: with the texts A, B, A, reading A calls set_cur_value(0)
    // and then set_cur_value(2). An unknown text still returns true, since it was read whole and
    // the stream stands after it.
    for (int i = 0; i < values.size(); ++i) {
        if (values[i] == text)
            set_cur_value(i);
    }
    return true;
}

// ---- FileListComboNode -------------------------------------------------------------------------

FileListComboNode::FileListComboNode(QObject* parent, ThreadedOpNetEditor* editor, const QString& name,
                                     int unique_section_id, int indentation, ParameterString* parameter,
                                     const ZFilePath& pattern, bool add_none)
    : ComboNode(parent, editor, name, unique_section_id, indentation), parameter(parameter), pattern(pattern)
{
    if (add_none)
        values.append(tr("None"));
    ZFileSearch search(pattern);
    while (!search.is_at_end())
        values.append(search.next().inq_stem().to_qstring());
    if (!parameter)
        return;
    // Needs no lock, as the handler that writes the copy is not connected yet.
    copy = parameter->inq_value();
    guard.connect(
        parameter, &Parameter::parameter_changed, this,
        [this] {
            {
                // The lock ends before the signal goes out, because a slot run directly may call
                // inq_cur_value, which takes the same mutex.
                QMutexLocker lock(&pattern_mutex);
                copy = this->parameter->inq_value();
            }
            emit cur_value_changed();
        });
}

FileListComboNode::~FileListComboNode()
{
    // Must come before the members go: the handler uses the copy and the mutex.
    guard.close();
}

int FileListComboNode::inq_cur_value()
{
    if (!parameter)
        return -1;
    QString path;
    // Where edits are queued, the parameter may be changing on another thread, so only the copy is
    // read.
    if (editor && editor->is_queued_call()) {
        QMutexLocker lock(&pattern_mutex);
        path = copy;
    } else {
        path = parameter->inq_value();
    }
    // Only the stem counts: a path ending in Rust.jpg selects the entry Rust, whatever its folder.
    return values.indexOf(ZFilePath(path).inq_stem().to_qstring());
}

void FileListComboNode::set_cur_value(int index)
{
    if (!parameter || !editor || index < 0 || index >= values.size())
        return;
    QString full_path;
    {
        // The pattern doubles as the path builder: only its name is replaced, so *.jpg becomes
        // Rust.jpg for the entry Rust, and folder and extension remain for the next pick. The lock
        // covers both the change and the reading of the result.
        QMutexLocker lock(&pattern_mutex);
        pattern.set_name(ZWideString(values[index] + pattern.inq_extension().to_qstring()));
        full_path = pattern.inq_full_path().to_qstring();
    }
    // A file of the data folder by its name there, which a project keeps.
    editor->set_parameter_from_any_thread(parameter, inq_data_file_name(full_path));
}

// ---- MediatedComboNode -------------------------------------------------------------------------

MediatedComboNode::MediatedComboNode(QObject* parent, ThreadedOpNetEditor* editor, const QString& name,
                                     int unique_section_id, int indentation, ComboMediator* mediator)
    : ComboNode(parent, editor, name, unique_section_id, indentation), mediator(mediator)
{
    if (!mediator)
        return;
    values = mediator->inq_values();
    // An automatic connection: when the mediator emits on another thread, Qt queues the signal to
    // this node's thread, so it is not made through the guard.
    connect(mediator, &ComboMediator::cur_value_changed, this, &ComboNode::cur_value_changed);
}

int MediatedComboNode::inq_cur_value()
{
    return mediator ? mediator->inq_cur_value() : -1;
}

void MediatedComboNode::set_cur_value(int index)
{
    if (!mediator)
        return;
    // The pick and what the section's slots do about it (connected
    // directly, on this thread) are one undo step.
    OperationNet* net = editor ? mediator->inq_undo_net() : nullptr;
    if (net)
        editor->open_undo_macro(net);
    // set_value_called follows even when the mediator ignores the index. Both come before the
    // macro is closed, so edits made by directly connected slots fall inside it.
    mediator->set_cur_value(index);
    emit set_value_called(index);
    if (net)
        editor->close_undo_macro(net);
}

int MediatedComboNode::inq_off_value()
{
    return mediator ? mediator->inq_off_value() : -1;
}

// ---- RVEComboNode ------------------------------------------------------------------------------

RVEComboNode::RVEComboNode(QObject* parent, ThreadedOpNetEditor* editor, ParameterEnum* parameter,
                           int unique_section_id, int indentation)
    : ComboNode(parent, editor, parameter ? parameter->inq_name() : QString(), unique_section_id, indentation),
      parameter(parameter)
{
    if (!parameter)
        return;
    if (const MetaParameterEnum* meta = parameter->inq_meta())
        values = meta->items;
    copy = parameter->inq_value();
    guard.connect(
        parameter, &Parameter::parameter_changed, this,
        [this] {
            // Stored before the signal, so that a slot asking for the current entry gets the new
            // one. The copy is atomic and needs no mutex.
            copy = this->parameter->inq_value();
            emit cur_value_changed();
        });
}

RVEComboNode::~RVEComboNode()
{
    guard.close();
}

int RVEComboNode::inq_cur_value()
{
    if (!parameter)
        return -1;
    if (editor && editor->is_queued_call())
        return copy.load();
    // The enumeration value is itself the index into the item names, so nothing is looked up.
    return parameter->inq_value();
}

void RVEComboNode::set_cur_value(int index)
{
    if (parameter && editor)
        editor->set_parameter_from_any_thread(parameter, index);
}
