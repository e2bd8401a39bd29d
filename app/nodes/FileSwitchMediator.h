// FileSwitchMediator: switches part of a section between the picture's own
// content ("Original"), nothing ("None") and one of the image files of a
// folder. A pick is one undo step on the switch operation's net: "None"
// turns the switch op's "Opacity" to 0 and leaves inputs and file alone;
// "Original" turns it to 1 and wires every switched input to the base op;
// a file loads that file, turns it to 1 and wires every switched input to
// its file-branch source. The component parameters follow the base or file
// holder.
//
// The current entry is worked out where the net may be read: on the thread
// that changed the switch's opacity, its file name or its first consumer's
// input (normally the editor thread), when the combo's sources change, and
// published for the GUI thread, which reads only that.
#pragma once

#include "app/nodes/ComboMediator.h"

#include "foundation/files/ZFilePath.h"

#include <QList>
#include <QMutex>

#include <atomic>

class LoadImageOp;
class MergeOp;
class ParameterComponent;
class PixelMapOperation;
class ThreadedOpNetEditor;

class FileSwitchMediator : public ComboMediator {
    Q_OBJECT

public:
    struct SwitchedInput {
        SwitchedInput(PixelMapOperation* consumer_op, int consumer_input, PixelMapOperation* file_source_op,
                      int source_output)
            : consumer_op(consumer_op),
              file_source_op(file_source_op),
              source_output(source_output),
              consumer_input(consumer_input)
        {
        }
        PixelMapOperation* consumer_op;
        PixelMapOperation* file_source_op;
        int source_output;
        int consumer_input;
    };

    explicit FileSwitchMediator(ThreadedOpNetEditor* editor);
    ~FileSwitchMediator() override;

    // Once, right after construction: the ops, the first switched input
    // (consumer input 0), the pattern (a folder and a name pattern such as
    // "*.jpg") and the values "Original", "None" and the pattern's files.
    void set_up(PixelMapOperation* base_op, LoadImageOp* file_op, PixelMapOperation* file_source_op,
                int source_output, PixelMapOperation* consumer_op, MergeOp* switch_op, const ZFilePath& pattern);
    // More image files (another name pattern), each listed by its name
    // without extension.
    void add_files(const ZFilePath& pattern);
    void add_switched_input(PixelMapOperation* consumer_op, int consumer_input, PixelMapOperation* file_source_op,
                            int source_output);
    void set_components(ParameterComponent* base_component, ParameterComponent* file_component);
    void add_component_parameter(ParameterComponent* parameter);
    // A copy of the stored pattern.
    ZFilePath inq_pattern() const;

    QStringList inq_values() override;
    int inq_cur_value() override;
    // An index outside the values is ignored.
    void set_cur_value(int index) override;
    int inq_off_value() override { return 0; }

private:
    int compute_cur_value() const;
    void publish();

    ThreadedOpNetEditor* editor;
    PixelMapOperation* base_op = nullptr;
    LoadImageOp* file_op = nullptr;
    MergeOp* switch_op = nullptr;
    QList<SwitchedInput> switched_inputs;
    ZFilePath folder_pattern;
    ParameterComponent* base_component = nullptr;
    ParameterComponent* file_component = nullptr;
    QList<ParameterComponent*> component_parameters;
    mutable QMutex values_mutex;
    QStringList values;
    // The full path of each file entry (values from index 2 on).
    QStringList file_paths;
    std::atomic<int> published_value{-1};
};
