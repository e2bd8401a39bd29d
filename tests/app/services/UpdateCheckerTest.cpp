// The update check against a small HTTP server on 127.0.0.1: the request as
// sent, and what each form of reply leads to.
#include "app/services/UpdateChecker.h"
#include "tests/app/support/AppTestSupport.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace {

// Answers one request with a fixed reply (or drops the connection) and keeps
// the bytes it received.
class OneShotServer : public QObject {
public:
    // The body is kept as a member because the reply is written later, from the socket's signal.
    // With drop_connection set the request is still read in full before the connection is cut.
    explicit OneShotServer(QByteArray reply_body, bool drop_connection = false)
        : body(std::move(reply_body)), drop(drop_connection)
    {
        // Port 0 lets the system choose a free port, so tests running side by side do not collide;
        // host() reports the one chosen.
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = server.nextPendingConnection();
            ++connections;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                // A request may arrive in several pieces, so the bytes are gathered and the whole
                // buffer is examined again on each signal.
                received += socket->readAll();
                const int head_end = received.indexOf("\r\n\r\n");
                if (head_end < 0)
                    return;
                // Lower case is used only for the search, as header names may come in either case;
                // the positions stay valid in the original bytes. The 15 below is the length of
                // "content-length:".
                const int length_at = received.toLower().indexOf("content-length:");
                const int length = received.mid(length_at + 15, received.indexOf("\r\n", length_at) - length_at - 15)
                                       .trimmed()
                                       .toInt();
                // The 4 is the blank line's \r\n\r\n after the headers. With the headers ending at
                // 200 and a length of 100, nothing is answered before 304 bytes are in.
                if (received.size() < head_end + 4 + length)
                    return;
                if (drop) {
                    // Cuts the connection without a reply, which the client sees as a network
                    // error.
                    socket->abort();
                    return;
                }
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
                // Closes only after the pending reply has been written, unlike abort.
                socket->disconnectFromHost();
            });
        });
    }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(server.serverPort()); }

    QTcpServer server;
    QByteArray body;
    bool drop;
    QByteArray received;
    int connections = 0;
};

class UpdateCheckerTest : public ::testing::Test {
protected:
    // The checker keeps its last result and time in QSettings, which outlive a test. Both are
    // removed so that an earlier run can neither hold back a request nor supply a remembered
    // version.
    void SetUp() override
    {
        QSettings settings;
        settings.remove(QLatin1String(UpdateChecker::key_last_check_time));
        settings.remove(QLatin1String(UpdateChecker::key_last_result));
    }
    std::unique_ptr<UpdateChecker> make(const QString& host)
    {
        auto checker = std::make_unique<UpdateChecker>(host, QStringLiteral("/updates/check/"),
                                                       QStringLiteral("Orvenna"), QStringLiteral("Orvenna"),
                                                       QStringLiteral("1.0.32"), QStringLiteral("OV-T-en-1.0.32"));
        // The local server speaks plain HTTP without TLS. The scheme is set before the event loop
        // turns again, and so before the tests wait for any request.
        checker->set_scheme(QStringLiteral("http"));
        return checker;
    }
};

TEST_F(UpdateCheckerTest, RequestIsTheMultipartPostOfTheProductCode)
{
    OneShotServer server("Orvenna\nno updates\n");
    auto checker = make(server.host());
    QSignalSpy spy(checker.get(), &UpdateChecker::update_check_complete);
    ASSERT_TRUE(wait_until([&] { return spy.count() == 1; }, 10000));

    const QByteArray boundary = "------------------------------z82gs3db298298bznzu8w2h89f2398f434b34g";
    EXPECT_EQ(boundary.size(), 68);
    // The expected body is rebuilt by hand, byte for byte, and its size also gives the expected
    // Content-Length below.
    const QByteArray body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"p\"\r\n\r\nOV-T-en-1.0.32\r\n--" +
                            boundary + "\r\n";
    const QByteArray& got = server.received;
    EXPECT_TRUE(got.startsWith("POST /updates/check/ HTTP/1.1\r\n")) << got.left(60).toStdString();
    EXPECT_TRUE(got.contains("\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n"));
    EXPECT_TRUE(got.contains("\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n"));
    EXPECT_TRUE(got.contains("\r\nUser-Agent: Orvenna 1.0.32\r\n"));
    // Matching the end of the request proves that the body follows the blank line directly and
    // that nothing comes after it.
    EXPECT_TRUE(got.endsWith("\r\n\r\n" + body));

    EXPECT_FALSE(spy[0][0].toBool());
    EXPECT_EQ(spy[0][1].toString(), QStringLiteral("no updates"));
    QSettings settings;
    // A reply of no updates is passed on in the signal but not stored as a version, whereas the
    // time of the check is kept.
    EXPECT_TRUE(settings.value(QLatin1String(UpdateChecker::key_last_result)).toString().isEmpty());
    EXPECT_TRUE(checker->inq_last_check_time().isValid());
}

TEST_F(UpdateCheckerTest, EachReplyForm)
{
    struct Case {
        const char* name;
        QByteArray reply;
        bool drop;
        bool signalled;
        bool is_new;
        const char* stored;
    };
    // A reply is a product line followed by a version line, with blanks and a CR around either
    // ignored. Replies that fit this form signal; a foreign product, a missing line, markup in the
    // version or a dropped connection stays silent and stores nothing.
    const Case cases[] = {
        {"newer version", "Orvenna\n1.0.40\n", false, true, true, "1.0.40"},
        {"blanks and CR", "  Orvenna \r\n 1.1 \r\n", false, true, true, "1.1"},
        {"no updates", "Orvenna\nno updates\n", false, true, false, ""},
        {"wrong product", "Otherapp\n1.0.40\n", false, false, false, ""},
        {"missing line", "Orvenna\n", false, false, false, ""},
        {"bad version", "Orvenna\n<b>9.9</b>\n", false, false, false, ""},
        {"network error", "", true, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture runs this once per test, not per row. Without it the 1.0.40 stored by the
        // first row would still be there for the next, and a remembered newer version is reported
        // without asking the server.
        SetUp();
        OneShotServer server(c.reply, c.drop);
        auto checker = make(server.host());
        QSignalSpy spy(checker.get(), &UpdateChecker::update_check_complete);
        QSignalSpy finished(checker.get(), &QObject::destroyed);
        // Waits first until the request has reached the server, so that the shorter wait below
        // measures only the handling of the reply.
        wait_until([&] { return spy.count() > 0 || (server.connections > 0 && !server.received.isEmpty()); },
                   10000);
        // Give the reply time to arrive and be handled.
        wait_until([&] { return spy.count() > 0; }, c.signalled ? 10000 : 1000);
        // Silence can only be shown by waiting, so rows without a signal use up their full second,
        // while the others go on as soon as the signal comes.
        ASSERT_EQ(spy.count(), c.signalled ? 1 : 0);
        QSettings settings;
        EXPECT_EQ(settings.value(QLatin1String(UpdateChecker::key_last_result)).toString(),
                  QString::fromLatin1(c.stored));
        if (c.signalled) {
            EXPECT_EQ(spy[0][0].toBool(), c.is_new);
        } else {
            // A failed check leaves no time behind, so it does not count as the week's check.
            EXPECT_FALSE(checker->inq_last_check_time().isValid());
            EXPECT_FALSE(settings.contains(QLatin1String(UpdateChecker::key_last_check_time)));
        }
    }
}

TEST_F(UpdateCheckerTest, NoServerSetMeansNoRequest)
{
    auto checker = make(QString());
    QSignalSpy spy(checker.get(), &UpdateChecker::update_check_complete);
    // The condition never holds, so this simply gives the checker 600 ms in which a request could
    // start.
    wait_until([] { return false; }, 600);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(checker->findChildren<QObject*>().size(), 0) << "a network manager was made";
}

TEST_F(UpdateCheckerTest, RememberedNewerVersionIsReportedAtOnceAndTheWeekIsKept)
{
    QSettings settings;
    settings.setValue(QLatin1String(UpdateChecker::key_last_result), QStringLiteral("1.0.33"));
    // One hour short of seven days, so the next check is not yet due.
    const QDateTime six_days_23h = QDateTime::currentDateTime().addDays(-6).addSecs(-23 * 3600);
    settings.setValue(QLatin1String(UpdateChecker::key_last_check_time),
                      six_days_23h.toString(QLatin1String(UpdateChecker::time_format)));
    // Offers a version different from the remembered one, so the signal's text shows which of the
    // two was reported.
    OneShotServer server("Orvenna\n1.0.50\n");
    auto checker = make(server.host());
    QSignalSpy spy(checker.get(), &UpdateChecker::update_check_complete);
    ASSERT_TRUE(wait_until([&] { return spy.count() == 1; }, 5000));
    EXPECT_TRUE(spy[0][0].toBool());
    EXPECT_EQ(spy[0][1].toString(), QStringLiteral("1.0.33"));
    // The signal comes before any request could be noticed, so the test waits on to catch a late
    // connection.
    wait_until([] { return false; }, 600);
    EXPECT_EQ(server.connections, 0);
}

TEST(CompareVersionsTest, PartsCompareAsIntegers)
{
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    for (const Case c : {Case{"1.0.32", "1.0.32.1", 0}, Case{"1.0.32.1", "1.0.32", 0}, Case{"1.1", "1.0.32", 1},
                         Case{"no updates", "1.0.32", -1}, Case{"1.0.9", "1.0.10", -1}, Case{"2", "10", -1}}) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(UpdateChecker::compare_versions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.result);
    }
}

} // namespace
