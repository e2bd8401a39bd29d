// PersistanceManager: the QML side's settings store (QML singleton
// "PersistanceManager"): typed reads with a default and writes of one key
// each, through the program's QSettings (organisation "Quillion",
// application "Orvenna").
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>

class QJSEngine;
class QQmlEngine;

class PersistanceManager : public QObject {
    Q_OBJECT

public:
    PersistanceManager() = default;

    Q_INVOKABLE bool inq_bool(QString setting, bool default_value);
    Q_INVOKABLE void set_bool(QString setting, bool value);
    Q_INVOKABLE int inq_int(QString setting, int default_value);
    Q_INVOKABLE void set_int(QString setting, int value);
    Q_INVOKABLE double inq_real(QString setting, double default_value);
    Q_INVOKABLE void set_real(QString setting, double value);
    Q_INVOKABLE QString inq_string(QString setting, QString default_value);
    Q_INVOKABLE void set_string(QString setting, QString value);

private:
    QSettings settings;
};

// The one instance, made on the first call; the engines are ignored.
QObject* persistance_manager_provider(QQmlEngine* engine, QJSEngine* script_engine);
