// Overlays: what a section draws over the picture besides its controls. An
// overlay names the QML file that draws it (loaded by the window from its
// qml folder) and hands that file the widget nodes it works with. Made on
// the editor thread by the section's build_widget_nodes, it lives on the
// GUI thread like its section; its node pointers never change.
#pragma once

#include <QObject>
#include <QString>

class BaseWidgetNode;
class RVEToggleNode;

class Overlay : public QObject {
    Q_OBJECT

public:
    explicit Overlay(QObject* parent);

    Q_INVOKABLE virtual QString inq_qml_file() = 0;
};

// The Fixes section's horizon and vertical guides; its six points come from
// the editor (VistelEditor::inq_horizon_point).
class OverlayAdjustHorizon : public Overlay {
    Q_OBJECT

public:
    OverlayAdjustHorizon(QObject* parent, RVEToggleNode* straighten_toggle);

    Q_INVOKABLE QString inq_qml_file() override { return QStringLiteral("HorizonLinesOverlay.qml"); }
    Q_INVOKABLE QObject* inq_straighten_toggle_node();

private:
    RVEToggleNode* straighten_toggle;
};

// The Lighting section's light direction and strength.
class OverlayLighting : public Overlay {
    Q_OBJECT

public:
    OverlayLighting(QObject* parent, BaseWidgetNode* x, BaseWidgetNode* y, BaseWidgetNode* amount);

    Q_INVOKABLE QString inq_qml_file() override { return QStringLiteral("LightingOverlay.qml"); }
    Q_INVOKABLE QObject* inq_lighting_x();
    Q_INVOKABLE QObject* inq_lighting_y();
    Q_INVOKABLE QObject* inq_lighting_amount();

private:
    BaseWidgetNode* light_x;
    BaseWidgetNode* light_y;
    BaseWidgetNode* light_amount;
};
