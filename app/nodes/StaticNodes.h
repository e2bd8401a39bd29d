// The nodes that only show something: LabelNode, a text (its object name,
// which may change while the section lives), and SpacerNode, an empty gap.
// Neither has a value: their preset data is empty.
#pragma once

#include "app/nodes/BaseWidgetNode.h"

class LabelNode : public BaseWidgetNode {
    Q_OBJECT
    Q_PROPERTY(QString text READ inq_text WRITE set_text NOTIFY text_changed)

public:
    LabelNode(QObject* parent, const QString& name, int unique_section_id, int indentation);

    Q_INVOKABLE WidgetNodeType inq_widget_node_type() const override { return WT_LABEL; }

    QString inq_text() const;
    // Changes the text and tells QML.
    void set_text(const QString& text);

signals:
    void text_changed();

private:
    mutable QMutex label_mutex;
    QString text;
};

// Without a meta-object of its own: QML sees a BaseWidgetNode.
class SpacerNode : public BaseWidgetNode {
public:
    SpacerNode(QObject* parent, int unique_section_id, int indentation);

    WidgetNodeType inq_widget_node_type() const override { return WT_SPACER; }
};
