/*
 * Translates between a list index and the state of the net: index 0 is the base wiring, 1 is zero
 * opacity, and from 2 on each entry stands for a file. A pick becomes a group of edits in one undo
 * macro; the changes these make call back through the guarded connections, which work out the
 * index again, publish it and then emit cur_value_changed. set_up must run first, as it fixes the
 * first two entries and the switched input that decides the current one. The mutex covers the
 * lists and the pattern, while the published index is atomic.
 */
#include "app/nodes/FileSwitchMediator.h"

#include "foundation/files/ZDataFileName.h"
#include "foundation/files/ZFileSearch.h"
#include "operations/core/net/ThreadedOpNetEditor.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/merge/MergeOp.h"
#include "operations/source/LoadImageOp.h"

#include <QMutexLocker>

FileSwitchMediator::FileSwitchMediator(ThreadedOpNetEditor* editor) : editor(editor)
{
}

FileSwitchMediator::~FileSwitchMediator()
{
    // The net's threads call in directly: none may still be reading the
    // switch state as it goes.
    guard.close();
}

void FileSwitchMediator::set_up(PixelMapOperation* base, LoadImageOp* file, PixelMapOperation* file_source_op,
                                int source_output, PixelMapOperation* consumer_op, MergeOp* switcher,
                                const ZFilePath& pattern)
{
    base_op = base;
    file_op = file;
    switch_op = switcher;
    // Has to be the first in the list: compute_cur_value looks only at this consumer, at its input
    // 0.
    switched_inputs.append(SwitchedInput(consumer_op, 0, file_source_op, source_output));
    {
        QMutexLocker lock(&values_mutex);
        folder_pattern = pattern;
        // The order is fixed, since the code tests for the indices 0 and 1 directly. The lock is
        // released before add_files, which takes it itself.
        values << ComboMediator::tr("Original") << ComboMediator::tr("None");
    }
    add_files(pattern);
    // Directly on the thread that changes them, which may read the net.
    auto changed = [this] {
        // Published before the signal, so a slot on the GUI thread reads the new index.
        publish();
        emit cur_value_changed();
    };
    // The three connections cover what compute_cur_value reads from the net: opacity, file name
    // and the first consumer's input.
    if (switch_op)
        guard.connect(switch_op->opacity_parameter(), &Parameter::parameter_changed, this, changed);
    if (file_op)
        guard.connect(file_op->file_name_parameter(), &Parameter::parameter_changed, this, changed);
    if (consumer_op)
        guard.connect(consumer_op, &PixelMapOperation::input_swapped, this, changed);
    // Gives the GUI thread a first value without waiting for a change.
    publish();
}

void FileSwitchMediator::add_files(const ZFilePath& pattern)
{
    ZFileSearch search(pattern);
    QMutexLocker lock(&values_mutex);
    while (!search.is_at_end()) {
        const ZFilePath found = search.next();
        // Both lists grow together under one lock, which keeps values[i + 2] matched with
        // file_paths[i]: the first file is entry 2 and path 0.
        values.append(found.inq_stem().to_qstring());
        file_paths.append(found.inq_full_path().to_qstring());
    }
}

void FileSwitchMediator::add_switched_input(PixelMapOperation* consumer_op, int consumer_input,
                                            PixelMapOperation* file_source_op, int source_output)
{
    switched_inputs.append(SwitchedInput(consumer_op, consumer_input, file_source_op, source_output));
}

void FileSwitchMediator::set_components(ParameterComponent* base, ParameterComponent* file)
{
    base_component = base;
    file_component = file;
}

void FileSwitchMediator::add_component_parameter(ParameterComponent* parameter)
{
    // Null is dropped here, so the loops in set_cur_value use the entries unchecked.
    if (parameter)
        component_parameters.append(parameter);
}

ZFilePath FileSwitchMediator::inq_pattern() const
{
    QMutexLocker lock(&values_mutex);
    return folder_pattern;
}

OperationNet* FileSwitchMediator::inq_undo_net() const
{
    // The same net set_cur_value opens its own macro on, so that macro lies within the one a
    // MediatedComboNode opens.
    return switch_op ? switch_op->inq_net() : nullptr;
}

QString FileSwitchMediator::inq_file_path(int index) const
{
    QMutexLocker lock(&values_mutex);
    // Entries 0 and 1 have no file and give an empty text, as does an index past the last file.
    return index >= 2 ? file_paths.value(index - 2) : QString();
}

QStringList FileSwitchMediator::inq_values()
{
    QMutexLocker lock(&values_mutex);
    return values;
}

int FileSwitchMediator::compute_cur_value() const
{
    if (switched_inputs.isEmpty() || !switched_inputs.first().consumer_op)
        return -1;
    if (switched_inputs.first().consumer_op->inq_input_source(0) == base_op)
        return 0;
    // An exact comparison is enough, because picking "None" writes exactly 0.
    if (switch_op && switch_op->opacity_parameter()->inq_value() == 0.0f)
        return 1;
    if (!file_op)
        return -1;
    // The net is read before the lock is taken, so the mutex is held only for the search of the
    // list.
    const QString stem = ZFilePath(file_op->file_name_parameter()->inq_value()).inq_stem().to_qstring();
    QMutexLocker lock(&values_mutex);
    return values.indexOf(stem);
}

void FileSwitchMediator::publish()
{
    published_value = compute_cur_value();
}

int FileSwitchMediator::inq_cur_value()
{
    // After a queued pick this still gives the earlier entry until the net has changed and publish
    // has run.
    if (editor && editor->is_queued_call())
        return published_value.load();
    return compute_cur_value();
}

void FileSwitchMediator::set_cur_value(int index)
{
    // The path is copied out so that the mutex is free during the edits. An edit carried out at
    // once can run the change handler on this same thread, and compute_cur_value would then wait
    // for a lock its own caller holds.
    QString file_path;
    {
        QMutexLocker lock(&values_mutex);
        if (index < 0 || index >= values.size())
            return;
        if (index >= 2)
            file_path = file_paths.value(index - 2);
    }
    if (!editor || !switch_op)
        return;
    OperationNet* net = switch_op->inq_net();
    editor->open_undo_macro(net);
    // Leaves early, with the component parameters untouched too, and so has to close the macro
    // itself.
    if (index == 1) {
        editor->set_parameter_from_any_thread(static_cast<Parameter*>(switch_op->opacity_parameter()), 0.0f);
        editor->close_undo_macro(net);
        return;
    }
    editor->set_parameter_from_any_thread(static_cast<Parameter*>(switch_op->opacity_parameter()), 1.0f);
    if (index == 0) {
        // The source output stored with an input serves for the base op as well as for the file
        // branch: with output 1, both are taken from their output 1.
        for (const SwitchedInput& in : switched_inputs)
            editor->set_input_from_any_thread(in.consumer_op, base_op, in.consumer_input, in.source_output);
        for (ParameterComponent* parameter : component_parameters)
            editor->copy_component_from_any_thread(parameter, base_component);
    } else {
        // The file name is set before the inputs are wired, so the edits reach the net in that
        // order.
        if (file_op)
            // A file of the data folder by its name there (see inq_data_file_name).
            editor->set_parameter_from_any_thread(file_op->file_name_parameter(), inq_data_file_name(file_path));
        for (const SwitchedInput& in : switched_inputs)
            editor->set_input_from_any_thread(in.consumer_op, in.file_source_op, in.consumer_input, in.source_output);
        for (ParameterComponent* parameter : component_parameters)
            editor->copy_component_from_any_thread(parameter, file_component);
    }
    editor->close_undo_macro(net);
}
