// UpdateChecker: tells the user interface when a newer version exists (QML
// singleton "UpdateChecker"). A remembered newer version is reported at once;
// the update server is asked at most once every seven days, with one POST of
// a multipart form carrying the product code. The answer is two lines: the
// product name, then the newest version or "no updates".
//
// The server's host comes from the "server" setting and is empty unless the
// user sets it: then no request is ever made. Requests go over HTTPS.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

class QJSEngine;
class QNetworkReply;
class QQmlEngine;

class UpdateChecker : public QObject {
    Q_OBJECT

public:
    UpdateChecker(QString host, QString path, QString product_name, QString application_name, QString version,
                  QString product_code, QObject* parent = nullptr);

    // -1, 0 or 1: the versions compared part by part as integers; when one
    // runs out of parts they count as equal.
    static int compare_versions(const QString& a, const QString& b);
    // The multipart boundary and the request body.
    static QByteArray boundary();
    QByteArray request_body() const;

    bool inq_is_new() const { return is_new; }
    QString inq_last_result() const { return last_result; }
    QDateTime inq_last_check_time() const { return last_check_time; }
    // "https" by default; tests of the exchange on 127.0.0.1 use "http".
    void set_scheme(const QString& s) { scheme = s; }

    static constexpr const char* key_last_check_time = "LastUpdateCheckTime";
    static constexpr const char* key_last_result = "LastUpdateResult";
    static constexpr const char* time_format = "yyyyMMdd hh:mm:ss";

signals:
    void update_check_complete(bool is_new, QString version);

private slots:
    void check_for_updates();
    void begin_http_request();
    void request_complete(QNetworkReply* reply);

private:
    void load_settings();
    void save_settings();

    QString host;
    QString path;
    QString product_name;
    QString application_name;
    QString version;
    QString product_code;
    QString scheme = QStringLiteral("https");
    bool is_new = false;
    QString last_result;
    QDateTime last_check_time;
};

// The one checker, made on the first call (its host from the "server"
// setting), owned by the application object.
UpdateChecker* update_checker_instance();
QObject* update_checker_provider(QQmlEngine* engine, QJSEngine* script_engine);
