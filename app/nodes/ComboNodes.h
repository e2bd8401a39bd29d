// The combo-box nodes: ComboNode, the abstract choice among value texts;
// FileListComboNode, a choice among the files of a folder bound to a
// file-name parameter; MediatedComboNode, a choice whose values and effect
// a ComboMediator supplies; RVEComboNode, a choice bound to an enumeration
// parameter. The value texts are taken once, when the node is made. A
// current value of -1 means no entry is current; the off value is the entry
// that turns the effect off (-1 when there is none).
//
// Preset data is the current value's text (an empty text when none is
// current); reading it picks every entry of that text, so presets survive a
// change in the order of the entries, and a text no entry has changes
// nothing.
#pragma once

#include "app/nodes/BaseWidgetNode.h"

#include "foundation/files/ZFilePath.h"

#include <QStringList>

class ComboMediator;
class ParameterEnum;
class ParameterString;

class ComboNode : public BaseWidgetNode {
    Q_OBJECT

public:
    ComboNode(QObject* parent, ThreadedOpNetEditor* editor, const QString& name, int unique_section_id,
              int indentation);

    Q_INVOKABLE WidgetNodeType inq_widget_node_type() const override { return WT_COMBO; }
    void write_to_stream(ZWMemory& stream) override;
    bool read_from_stream(ZRStream& stream) override;

    Q_INVOKABLE virtual int inq_cur_value() = 0;
    Q_INVOKABLE virtual void set_cur_value(int index) = 0;
    Q_INVOKABLE virtual int inq_off_value() { return -1; }

    Q_INVOKABLE int inq_n_values() const { return values.size(); }
    // An empty text outside the list.
    Q_INVOKABLE QString inq_value(int idx) const { return values.value(idx); }

signals:
    void cur_value_changed();

protected:
    ThreadedOpNetEditor* editor;
    // Filled by the constructors, fixed afterwards.
    QStringList values;
};

class FileListComboNode : public ComboNode {
    Q_OBJECT

public:
    // The values: "None" first when add_none, then the file names without
    // their extensions of the files the pattern finds, in name order.
    FileListComboNode(QObject* parent, ThreadedOpNetEditor* editor, const QString& name, int unique_section_id,
                      int indentation, ParameterString* parameter, const ZFilePath& pattern, bool add_none);
    ~FileListComboNode() override;

    // The entry of the parameter's file name without folder and extension,
    // -1 when none.
    Q_INVOKABLE int inq_cur_value() override;
    // Sets the parameter to the folder's path of the entry with the
    // pattern's extension (a file of the data folder by its name inside
    // it); an index outside the list is ignored.
    Q_INVOKABLE void set_cur_value(int index) override;

private:
    ParameterString* parameter;
    QMutex pattern_mutex;
    ZFilePath pattern;
    // The parameter's value as last changed, for the GUI thread.
    QString copy;
};

class MediatedComboNode : public ComboNode {
    Q_OBJECT

public:
    MediatedComboNode(QObject* parent, ThreadedOpNetEditor* editor, const QString& name, int unique_section_id,
                      int indentation, ComboMediator* mediator);

    Q_INVOKABLE int inq_cur_value() override;
    // The mediator applies the pick, then set_value_called(index).
    Q_INVOKABLE void set_cur_value(int index) override;
    Q_INVOKABLE int inq_off_value() override;

signals:
    void set_value_called(int index);

private:
    ComboMediator* mediator;
};

class RVEComboNode : public ComboNode {
    Q_OBJECT

public:
    // Named after the parameter; the values are its item names.
    RVEComboNode(QObject* parent, ThreadedOpNetEditor* editor, ParameterEnum* parameter, int unique_section_id,
                 int indentation);
    ~RVEComboNode() override;

    Q_INVOKABLE int inq_cur_value() override;
    Q_INVOKABLE void set_cur_value(int index) override;

private:
    ParameterEnum* parameter;
    std::atomic<int> copy{0};
};
