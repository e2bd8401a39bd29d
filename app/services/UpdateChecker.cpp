/*
 * Reports a newer program version, from the stored result of the last check or from the update
 * server. Construction loads the stored state and queues check_for_updates, which may announce the
 * remembered version and, when a new check is due and a host is named, schedules the request.
 * request_complete then replaces the state, emits update_check_complete and saves. Only a
 * well-formed answer moves last_check_time, so after a failed exchange the next start asks again.
 */
#include "app/services/UpdateChecker.h"

#include "operations/core/notify/ImagingCore.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QUrl>

UpdateChecker::UpdateChecker(QString host, QString path, QString product_name, QString application_name,
                             QString version, QString product_code, QObject* parent)
    : QObject(parent), host(std::move(host)), path(std::move(path)), product_name(std::move(product_name)),
      application_name(std::move(application_name)), version(std::move(version)),
      product_code(std::move(product_code))
{
    load_settings();
    // Queued, so the check runs from the event loop: whoever creates the checker can still connect
    // to the signal or call set_scheme first.
    QMetaObject::invokeMethod(this, "check_for_updates", Qt::QueuedConnection);
}

// Parts compare as numbers, not as text: "1.0.32" is newer than "1.0.4" because 32 > 4. "1.0"
// against "1.0.32" gives 0, since the first runs out after two equal parts. A part that is no
// number counts as 0.
int UpdateChecker::compare_versions(const QString& a, const QString& b)
{
    QString rest_a = a;
    QString rest_b = b;
    for (;;) {
        const int i = rest_a.indexOf(QLatin1Char('.'));
        const int j = rest_b.indexOf(QLatin1Char('.'));
        const int va = (i < 0 ? rest_a : rest_a.left(i)).toInt(nullptr, 10);
        const int vb = (j < 0 ? rest_b : rest_b.left(j)).toInt(nullptr, 10);
        if (va != vb)
            return va < vb ? -1 : 1;
        if (i < 0 || j < 0)
            return 0;
        rest_a = rest_a.mid(i + 1);
        rest_b = rest_b.mid(j + 1);
    }
}

// Used in the body and in the Content-Type header, which must agree; the text must not occur in
// the product code.
QByteArray UpdateChecker::boundary()
{
    return QByteArrayLiteral("------------------------------z82gs3db298298bznzu8w2h89f2398f434b34g");
}

QByteArray UpdateChecker::request_body() const
{
    const QByteArray b = boundary();
    QByteArray body;
    body += "--" + b + "\r\n";
    // The empty line after the part's header is what separates it from the value.
    body += "Content-Disposition: form-data; name=\"p\"\r\n\r\n";
    body += product_code.toLocal8Bit() + "\r\n";
    body += "--" + b + "\r\n";
    return body;
}

void UpdateChecker::load_settings()
{
    QSettings settings;
    // On the first run the key is missing; the empty string parses to an invalid time, which
    // check_for_updates treats as a check that is due.
    last_check_time =
        QDateTime::fromString(settings.value(key_last_check_time, QString()).toString(), QLatin1String(time_format));
    last_result = settings.value(key_last_result, QString()).toString();
}

void UpdateChecker::save_settings()
{
    QSettings settings;
    // Written with the same time_format that load_settings parses; a change of the format makes
    // stored times unreadable and so triggers a new check.
    settings.setValue(key_last_check_time, last_check_time.toString(QLatin1String(time_format)));
    settings.setValue(key_last_result, last_result);
}

void UpdateChecker::check_for_updates()
{
    // Compared again at each start because the program may have been updated since: a remembered
    // "1.0.33" is no longer reported once version is "1.0.33" itself.
    if (!last_result.isEmpty() && compare_versions(last_result, version) > 0) {
        is_new = true;
        emit update_check_complete(true, last_result);
    }
    // Whole days: six days and 23 hours are six days, not seven (the
    // calendar-day count of daysTo would say seven after any midnight).
    if (last_check_time.isValid() && last_check_time.secsTo(QDateTime::currentDateTime()) / 86400 < 7)
        return;
    // No server named: the program never asks anyone.
    if (host.trimmed().isEmpty())
        return;
    // With this as its context, the timer does not fire if the checker is destroyed first.
    QTimer::singleShot(200, this, &UpdateChecker::begin_http_request);
}

void UpdateChecker::begin_http_request()
{
    // The cursor calls need a QGuiApplication; under a plain QCoreApplication they are left out.
    const bool gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    if (gui)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    auto* manager = new QNetworkAccessManager(this);
    // Connected before the post. The manager is a child of the checker and lives until the checker
    // goes.
    connect(manager, &QNetworkAccessManager::finished, this, &UpdateChecker::request_complete);
    const QByteArray body = request_body();
    QNetworkRequest request(QUrl(scheme + QStringLiteral("://") + host + path, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("multipart/form-data; boundary=") + boundary());
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    request.setRawHeader("User-Agent", (application_name + QLatin1Char(' ') + version).toLatin1());
    manager->post(request, body);
    if (gui)
        QGuiApplication::restoreOverrideCursor();
}

void UpdateChecker::request_complete(QNetworkReply* reply)
{
    if (reply->error() == QNetworkReply::NoError) {
        const QString first = QString::fromUtf8(reply->readLine()).trimmed();
        const QString second = QString::fromUtf8(reply->readLine()).trimmed();
        static const QRegularExpression version_form(QStringLiteral("^\\d+(\\.\\d+)*$"));
        const bool no_updates = second == QLatin1String("no updates");
        // Only a version number is ever shown or stored: the reply is
        // outside data.
        if (!first.isEmpty() && first == product_name && !second.isEmpty() &&
            (no_updates || version_form.match(second).hasMatch())) {
            // A valid answer replaces the remembered one: "no updates" clears last_result, so an
            // earlier newer version is not announced at the next start.
            is_new = false;
            last_check_time = QDateTime::currentDateTime();
            last_result.clear();
            if (!no_updates) {
                is_new = true;
                last_result = second;
            }
            // Listeners get the second line as it came, so the version argument is "no updates"
            // when is_new is false.
            emit update_check_complete(is_new, second);
            save_settings();
        }
    }
    // The receiver has to free the reply, also after an error; it is deferred because the
    // manager's signal for this reply is still being delivered.
    reply->deleteLater();
}

UpdateChecker* update_checker_instance()
{
    static UpdateChecker* instance = nullptr;
    if (!instance) {
        // The application object must exist by now, as it becomes the parent that deletes the
        // checker.
        instance = new UpdateChecker(imaging_core.inq_server(), QStringLiteral("/updates/check/"),
                                     QStringLiteral("Orvenna"), QCoreApplication::applicationName(),
                                     QStringLiteral("1.0.32"), QStringLiteral("OV-T-en-1.0.32"),
                                     QCoreApplication::instance());
        // Without this the QML engine could take ownership of the singleton and delete it while
        // the application object still owns it.
        QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
    }
    return instance;
}

QObject* update_checker_provider(QQmlEngine*, QJSEngine*)
{
    return update_checker_instance();
}
