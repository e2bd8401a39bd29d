// The usage counters in the settings group "useage".
#include "selection/brush/UsageRecords.h"

#include "operations/core/notify/ImagingCore.h"

#include <QSettings>
#include <QStringList>

#include <algorithm>

namespace {

// Keeps integer counters in one settings group and reads them back singly or as a report. Each
// function enters the group on its own settings object, so keys are the bare ids. Both writers
// read the old value through stored_count, and only record_usage sends a signal.
const QString usage_group = QStringLiteral("useage");

int stored_count(const QSettings& settings, const QString& key)
{
    bool ok = false;
    const int v = settings.value(key, 0).toInt(&ok);
    return ok ? v : 0;
}

} // namespace

void record_usage(const char* id)
{
    {
        // The block ends the settings object, which writes out its changes, before the signal is
        // emitted.
        QSettings settings;
        settings.beginGroup(usage_group);
        const QString key = QString::fromLatin1(id);
        settings.setValue(key, stored_count(settings, key) + 1);
    }
    emit imaging_core.functionality_used(id);
}

void record_usage_max(const char* id, int value)
{
    QSettings settings;
    settings.beginGroup(usage_group);
    const QString key = QString::fromLatin1(id);
    // A stored 5 survives a value of 3; a negative value under a new id stores 0.
    settings.setValue(key, std::max(stored_count(settings, key), value));
}

bool is_usage_recorded(const char* id)
{
    QSettings settings;
    settings.beginGroup(usage_group);
    return settings.contains(QString::fromLatin1(id));
}

bool is_any_usage_recorded()
{
    QSettings settings;
    settings.beginGroup(usage_group);
    return !settings.childKeys().isEmpty();
}

QString inq_usage_report()
{
    QSettings settings;
    settings.beginGroup(usage_group);
    QString report;
    for (const QString& key : settings.childKeys())
        report += key + QLatin1Char(':') + settings.value(key).toString() + QLatin1Char('\n');
    return report;
}
