#pragma once
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Every warning, critical or fatal message Qt (and so QML) prints while it
// lives, passed on to the handler before it as well.
class QtWarningLog {
public:
    QtWarningLog()
    {
        instance = this;
        previous = qInstallMessageHandler(&QtWarningLog::handle);
    }
    ~QtWarningLog()
    {
        qInstallMessageHandler(previous);
        instance = nullptr;
    }
    QtWarningLog(const QtWarningLog&) = delete;
    QtWarningLog& operator=(const QtWarningLog&) = delete;

    QStringList texts() const
    {
        QMutexLocker lock(&mutex);
        return messages;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (instance && type != QtDebugMsg && type != QtInfoMsg) {
            QMutexLocker lock(&instance->mutex);
            instance->messages.append(text);
        }
        if (instance && instance->previous)
            instance->previous(type, context, text);
    }

    static inline QtWarningLog* instance = nullptr;
    QtMessageHandler previous = nullptr;
    mutable QMutex mutex;
    QStringList messages;
};
