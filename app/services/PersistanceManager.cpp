/*
 * Passes typed reads and writes from QML to one QSettings object. The default is stored nowhere: a
 * read returns it only while the key is absent, so changing a default reaches users who never set
 * the value.
 */
#include "app/services/PersistanceManager.h"

#include <QQmlEngine>

bool PersistanceManager::inq_bool(QString setting, bool default_value)
{
    return settings.value(setting, QVariant(default_value)).toBool();
}

void PersistanceManager::set_bool(QString setting, bool value)
{
    settings.setValue(setting, value);
}

int PersistanceManager::inq_int(QString setting, int default_value)
{
    // A stored value that is no number reads as 0, not as default_value, which stands in only for
    // a missing key.
    return settings.value(setting, QVariant(default_value)).toInt();
}

void PersistanceManager::set_int(QString setting, int value)
{
    settings.setValue(setting, value);
}

double PersistanceManager::inq_real(QString setting, double default_value)
{
    return settings.value(setting, QVariant(default_value)).toReal();
}

void PersistanceManager::set_real(QString setting, double value)
{
    settings.setValue(setting, value);
}

QString PersistanceManager::inq_string(QString setting, QString default_value)
{
    return settings.value(setting, QVariant(default_value)).toString();
}

void PersistanceManager::set_string(QString setting, QString value)
{
    settings.setValue(setting, value);
}

QObject* persistance_manager_provider(QQmlEngine*, QJSEngine*)
{
    static PersistanceManager* instance = nullptr;
    if (!instance) {
        // The settings member takes the organisation and application names at construction, so
        // they must be set before the first call.
        instance = new PersistanceManager;
        // Kept for the whole run: the engine must not delete it.
        QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
    }
    return instance;
}
