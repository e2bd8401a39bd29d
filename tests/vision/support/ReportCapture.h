#pragma once
// Records what the vision library reports: every text that reaches the Qt
// debug output while a capture lives. Captures nest; the previous handler
// comes back when the capture goes.
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

class ReportCapture {
public:
    ReportCapture()
    {
        std::lock_guard<std::mutex> hold(lock());
        outer = current();
        current() = this;
        previous = qInstallMessageHandler(&ReportCapture::handle);
    }
    ~ReportCapture()
    {
        std::lock_guard<std::mutex> hold(lock());
        qInstallMessageHandler(previous);
        current() = outer;
    }
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    QStringList texts() const
    {
        std::lock_guard<std::mutex> hold(lock());
        return recorded;
    }
    // The only text reported, or a note saying how many there were.
    QString single() const
    {
        QStringList all = texts();
        if (all.size() == 1)
            return all.front();
        return QString("<%1 reports: %2>").arg(all.size()).arg(all.join(" | "));
    }
    bool none() const { return texts().isEmpty(); }
    void reset()
    {
        std::lock_guard<std::mutex> hold(lock());
        recorded.clear();
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        std::lock_guard<std::mutex> hold(lock());
        if (current() != nullptr)
            current()->recorded << text;
    }
    static std::mutex& lock()
    {
        static std::mutex m;
        return m;
    }
    static ReportCapture*& current()
    {
        static ReportCapture* c = nullptr;
        return c;
    }

    QStringList recorded;
    ReportCapture* outer = nullptr;
    QtMessageHandler previous = nullptr;
};
