// ImagingCore: the process-wide hub through which code deep in the imaging
// layers (selection tools, the brush, object removal, selective tone, image
// loading) tells the user interface things without knowing it: a message for
// the user, a help pointer, a wizard to start or extend, how many views to
// show side by side, a switch of the input image, or the use of a feature.
// The hub only emits signals; whoever wants the notices connects to them.
//
// Threads: the hub lives on the thread that made it (the main thread, since
// it exists before main runs), but its notify_ operations are called from
// whatever thread runs the tool or the operation, the editor thread above
// all. They only emit: receivers on the GUI thread get the notices queued,
// so no widget is ever touched off the GUI thread from here.
#pragma once

#include <QObject>
#include <QString>

class QWidget;
class Wizard;
class WizardStage;

class ImagingCore : public QObject {
    Q_OBJECT

public:
    ImagingCore();
    ~ImagingCore() override;

    void notify_user_message(const QString& text, bool along_bottom, QObject* caller);
    void notify_set_n_concurrent_views(int n_views);
    void notify_user_help(const QString& help, QWidget* point_at);
    // True when a directly connected receiver started the wizard.
    bool notify_start_wizard(Wizard* wizard);
    bool notify_start_wizard(WizardStage* wizard);
    void notify_append_wizard(Wizard* wizard);
    void notify_append_wizard(WizardStage* wizard);
    void notify_raise_help_arrow();
    void notify_switch_input_image_sg();

    // The "server" setting; empty when it is not set, and then nothing
    // should be asked of any server.
    QString inq_server() const;
    // A text that leads the hints which offer a control (empty: none).
    QString inq_message_prefix() const { return message_prefix; }

    static constexpr const char* key_server = "server";

signals:
    void functionality_used(const char* id);
    void user_message(QString str, bool along_bottom, QObject* caller);
    void user_message(QString help, QWidget* point_at);
    void raise_help_arrow();
    void start_wizard(Wizard* wizard, bool& started);
    void start_wizard(WizardStage* wizard, bool& started);
    void append_wizard(Wizard* wizard);
    void append_wizard(WizardStage* wizard);
    void set_n_concurrent_views(int n_views);
    void switch_input_image_sg();

private:
    QString message_prefix;
};

// The one hub of the program.
extern ImagingCore imaging_core;
