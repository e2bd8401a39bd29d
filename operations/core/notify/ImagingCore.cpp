/*
 * Defines the global hub and turns each notify call into a signal emission. Apart from the wizard
 * starts, calls hand nothing back, so a notice with no connected receiver is simply lost. The
 * server query is separate and reads the application settings afresh on each call.
 */
#include "operations/core/notify/ImagingCore.h"

#include <QSettings>

ImagingCore imaging_core;

ImagingCore::ImagingCore() : QObject(nullptr) {}

ImagingCore::~ImagingCore() = default;

void ImagingCore::notify_user_message(const QString& text, bool along_bottom, QObject* caller)
{
    emit user_message(text, along_bottom, caller);
}

void ImagingCore::notify_set_n_concurrent_views(int n_views)
{
    emit set_n_concurrent_views(n_views);
}

void ImagingCore::notify_user_help(const QString& help, QWidget* point_at)
{
    emit user_message(help, point_at);
}

bool ImagingCore::notify_start_wizard(Wizard* wizard)
{
    bool started = false;
    // The signal carries started by reference, so a directly connected receiver can set it before
    // emit returns; with no receiver the answer stays false.
    emit start_wizard(wizard, started);
    return started;
}

bool ImagingCore::notify_start_wizard(WizardStage* wizard)
{
    bool started = false;
    emit start_wizard(wizard, started);
    return started;
}

void ImagingCore::notify_append_wizard(Wizard* wizard)
{
    emit append_wizard(wizard);
}

void ImagingCore::notify_append_wizard(WizardStage* wizard)
{
    emit append_wizard(wizard);
}

void ImagingCore::notify_raise_help_arrow()
{
    emit raise_help_arrow();
}

void ImagingCore::notify_switch_input_image_sg()
{
    emit switch_input_image_sg();
}

QString ImagingCore::inq_server() const
{
    // No built-in host: with the setting absent the program asks no server.
    return QSettings().value(QString::fromLatin1(key_server), QString()).toString();
}
