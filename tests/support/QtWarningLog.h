#pragma once
// Keeps every warning, critical or fatal message Qt (and so QML) prints while
// it lives, passing each on to the handler installed before it as well.
// Logs may nest; messages may arrive from any thread.
#include <QMessageLogContext>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>

class QtWarningLog {
public:
    QtWarningLog() : outer(instance)
    {
        instance = this;
        previous = qInstallMessageHandler(&QtWarningLog::handle);
    }
    ~QtWarningLog()
    {
        qInstallMessageHandler(previous);
        instance = outer;
    }
    QtWarningLog(const QtWarningLog&) = delete;
    QtWarningLog& operator=(const QtWarningLog&) = delete;

    QStringList texts() const
    {
        QMutexLocker lock(&mutex);
        return messages;
    }

private:
    // Every log alive keeps the message (an inner one does not hide it from
    // an outer one); then the handler installed before the first log prints
    // it.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        QtWarningLog* first = nullptr;
        for (QtWarningLog* log = instance; log; log = log->outer) {
            if (type != QtDebugMsg && type != QtInfoMsg) {
                QMutexLocker lock(&log->mutex);
                log->messages.append(text);
            }
            first = log;
        }
        if (first && first->previous)
            first->previous(type, context, text);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    }

    inline static QtWarningLog* instance = nullptr;
    QtWarningLog* outer = nullptr;
    QtMessageHandler previous = nullptr;
    mutable QMutex mutex;
    QStringList messages;
};
