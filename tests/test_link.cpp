// The box link against peers on loopback: greeting, reconnection, the Box
// field, dropped frames, send failures, dead peers and time-outs.

#include "tests/support/test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <thread>
#include <QSignalSpy>
#include <QTest>

using namespace vesk;
using namespace vesk::test;

namespace {
const QStringList kGreeting{QStringLiteral(R"({"type": "client_hello", "role": "research"})"),
                            QStringLiteral(R"({"type": "get_edge_ai_state"})"),
                            QStringLiteral(R"({"type": "digest_list"})")};

AppOptions fast()
{
    AppOptions o;
    o.timings = fastTimings();
    return o;
}
} // namespace

class TestLink : public QObject {
    Q_OBJECT
private slots:
    void greetingOnEveryConnection()
    {
        FakeBox box;
        auto app = makeApp(box.url(), fast());
        // 10 s: under Wine a program's first connection can take 5.
        QTRY_COMPARE_WITH_TIMEOUT(box.frames.size(), 3, 10000);
        QCOMPARE(box.frames, kGreeting);
        QVERIFY(waitConnected(*app));

        // The peer ends the connection: the client comes back and greets again.
        box.dropAll();
        QTRY_COMPARE_WITH_TIMEOUT(box.connectionCount, 2, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(box.frames.size(), 6, 5000);
        QCOMPARE(box.frames.mid(3), kGreeting);
    }

    void reconnectButtonEndsConnectionAndComesBack()
    {
        FakeBox box;
        auto app = makeApp(box.url(), fast());
        QVERIFY(waitConnected(*app));
        enterResearchMode(*app);
        QVERIFY(app->_edge_on);
        app->_reconnect_btn->click();
        // Within a pump tick: offline, research mode off, the offline message.
        QTRY_COMPARE_WITH_TIMEOUT(app->_conn->text(), QStringLiteral("離線"), 2000);
        QVERIFY(!app->_edge_on);
        QCOMPARE(app->_status->text(), QStringLiteral("離線 — 確認 box 開著、線接好。"));
        QTRY_COMPARE_WITH_TIMEOUT(box.connectionCount, 2, 5000);
        QVERIFY(waitConnected(*app));
        QTRY_COMPARE_WITH_TIMEOUT(box.frames.size(), 6, 5000);
    }

    void boxFieldIsReadAtEachAttempt()
    {
        FakeBox first;
        FakeBox second;
        auto app = makeApp(first.url(), fast());
        QCOMPARE(app->_host->text(), first.url());
        QVERIFY(waitConnected(*app));

        // An edit while connected changes nothing until the connection ends.
        app->_host->setText(second.url());
        QTest::qWait(300);
        QCOMPARE(second.connectionCount, 0);
        first.dropAll();
        QTRY_COMPARE_WITH_TIMEOUT(second.connectionCount, 1, 5000);
        QCOMPARE(first.connectionCount, 1);

        // A field of blanks falls back to the default URL.
        app->_host->setText(QStringLiteral(" \t\u3000"));
        second.dropAll();
        QTRY_COMPARE_WITH_TIMEOUT(first.connectionCount, 2, 5000);
    }

    // The Box field's text is taken as written: what is no WebSocket URL as
    // it stands is refused, never mended.
    void boxFieldTextIsNeverCorrected_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url"); // empty: refused
        QTest::newRow("plain") << "ws://127.0.0.1:8766" << "ws://127.0.0.1:8766";
        QTest::newRow("path and query") << "ws://127.0.0.1:8766/box?x=1" << "ws://127.0.0.1:8766/box?x=1";
        QTest::newRow("secure") << "wss://127.0.0.1:443/" << "wss://127.0.0.1:443/";
        QTest::newRow("escaped blank stays escaped") << "ws://127.0.0.1:1/a%20b" << "ws://127.0.0.1:1/a%20b";
        QTest::newRow("at sign in the path") << "ws://127.0.0.1:1/a@b" << "ws://127.0.0.1:1/a@b";
        QTest::newRow("blank in the path") << "ws://127.0.0.1:1/a b" << "";
        QTest::newRow("blank in the query") << "ws://127.0.0.1:1/?q=a b" << "";
        QTest::newRow("tab inside") << "ws://127.0.0.1:1/a\tb" << "";
        QTest::newRow("brace") << "ws://127.0.0.1:1/a{b}" << "";
        QTest::newRow("stray percent") << "ws://127.0.0.1:1/a%zz" << "";
        QTest::newRow("letter outside ASCII") << QString::fromUtf16(u"ws://127.0.0.1:1/ä") << "";
        QTest::newRow("full-width colon") << QString::fromUtf16(u"ws://127.0.0.1\uff1a1") << "";
        QTest::newRow("fragment") << "ws://127.0.0.1:1/a#top" << "";
        QTest::newRow("user information") << "ws://me@127.0.0.1:1/" << "";
        QTest::newRow("port out of range") << "ws://127.0.0.1:99999" << "";
        QTest::newRow("no host") << "ws:///x" << "";
        QTest::newRow("another scheme") << "http://127.0.0.1:1/" << "";
        QTest::newRow("no scheme") << "127.0.0.1:8766" << "";
    }
    void boxFieldTextIsNeverCorrected()
    {
        QFETCH(QString, text);
        QFETCH(QString, url);
        const QUrl parsed = websocket_url(text);
        QCOMPARE(parsed.isValid(), !url.isEmpty());
        if (parsed.isValid()) QCOMPARE(parsed.toString(QUrl::FullyEncoded), url);
    }

    // A field whose path holds a blank fails its attempts at once instead of
    // reaching the box under a mended path.
    void boxFieldWithABlankFailsAtOnce()
    {
        FakeBox box;
        FakeBox other;
        auto app = makeApp(box.url() + QStringLiteral("/a b"), fast());
        QTRY_COMPARE_WITH_TIMEOUT(app->_conn->text(), QStringLiteral("離線"), 3000);
        // The attempts go on: the next text that is a URL connects.
        app->_host->setText(other.url());
        QVERIFY(waitConnected(*app));
        QCOMPARE(box.connectionCount, 0);
    }

    void emptyDefaultUrlStaysOfflineUntilTyped()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows keeps no empty environment variable: setting one to empty text removes it");
#endif
        FakeBox box;
        auto app = makeApp(QString(), fast()); // VESK_RESEARCH_WS set but empty
        QCOMPARE(app->_host->text(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(app->_conn->text(), QStringLiteral("離線"), 3000);
        QCOMPARE(app->_dot->property("vesk_fg").toString(), ERR);
        app->_host->setText(box.url());
        QVERIFY(waitConnected(*app));
    }

    void nonJsonFramesAreDropped()
    {
        FakeBox box;
        auto app = makeApp(box.url(), fast());
        QVERIFY(waitConnected(*app));
        QTRY_VERIFY_WITH_TIMEOUT(box.client() != nullptr, 2000);
        box.sendText(QStringLiteral("not json at all"));
        box.sendText(QStringLiteral("{\"type\": \"edge_ai_state\", \"on\": tru"));
        box.sendText(QStringLiteral("[1, 2, 3]"));
        box.sendText(QStringLiteral("{\"type\":\"edge_ai_state\",\"on\":true}"));
        QTRY_VERIFY_WITH_TIMEOUT(app->_edge_on, 3000);
        QVERIFY(app->connected());
        QCOMPARE(box.connectionCount, 1);
    }

    // The caller's own status comes first; the failure report replaces it.
    void sendFailureIsReportedAfterCallersStatus()
    {
        const quint16 port = unusedPort();
        AppOptions o = fast();
        // One failed attempt, then quiet: the next attempt's offline message
        // would replace the report before it could be read.
        o.timings.pause_ms = 600000;
        auto app = makeApp(QStringLiteral("ws://127.0.0.1:%1").arg(port), o);
        QTRY_COMPARE_WITH_TIMEOUT(app->_conn->text(), QStringLiteral("離線"), 3000);
        app->_send(msg::digest_get(QStringLiteral("2026-12-15")));
        app->_set_status(QStringLiteral("caller"), INFO);
        QCOMPARE(app->_status->text(), QStringLiteral("caller"));
        QTRY_VERIFY_WITH_TIMEOUT(app->_status->text().startsWith(QStringLiteral("送出失敗: ")), 2000);
        QCOMPARE(app->_status_color, ERR);
        QVERIFY(app->_status->text().size() > QStringLiteral("送出失敗: ").size());
    }

    void refusedPortIsRetriedAfterThePause()
    {
        const quint16 port = unusedPort();
        AppOptions o = fast();
        auto app = makeApp(QStringLiteral("ws://127.0.0.1:%1").arg(port), o);
        int downs = 0;
        connect(app.get(), &ResearchWidget::pumped, this, [&] {
            if (app->_conn->text() == QStringLiteral("離線")) ++downs;
        });
        QTRY_COMPARE_WITH_TIMEOUT(app->_conn->text(), QStringLiteral("離線"), 3000);
        // A listener appears on that port: the next attempt finds it.
        QWebSocketServer server(QStringLiteral("late"), QWebSocketServer::NonSecureMode);
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
        QSignalSpy spy(&server, &QWebSocketServer::newConnection);
        QVERIFY(spy.wait(3000));
        QVERIFY(downs > 0);
    }

    void missingPongEndsTheConnection()
    {
        SilentPeer peer(SilentPeer::Mode::HandshakeThenSilent);
        AppOptions o = fast();
        o.timings.ping_interval_ms = 300;
        o.timings.pong_timeout_ms = 200;
        auto app = makeApp(peer.url(), o);
        QVERIFY(waitConnected(*app));
        QElapsedTimer clock;
        clock.start();
        // Ping after 300 ms, no pong within 200 ms: the connection ends, and
        // after the pause the client tries again.
        QTRY_VERIFY_WITH_TIMEOUT(!app->connected(), 3000);
        const qint64 lasted = clock.elapsed();
        QVERIFY2(lasted >= 400, qPrintable(QString::number(lasted)));
        QTRY_COMPARE_WITH_TIMEOUT(peer.handshakes, 2, 5000);
    }

    void silentHandshakeEndsTheAttempt()
    {
        SilentPeer peer(SilentPeer::Mode::NoHandshake);
        auto app = makeApp(peer.url(), fast());
        QTRY_COMPARE_WITH_TIMEOUT(peer.accepted, 1, 3000);
        // The open time-out (500 ms here) ends the attempt; the next one follows.
        QTRY_VERIFY_WITH_TIMEOUT(peer.accepted >= 3, 6000);
        QVERIFY(!app->connected());
        QCOMPARE(app->_conn->text(), QStringLiteral("離線"));
    }

    void shippedTimings()
    {
        const LinkTimings t;
        QCOMPARE(t.ping_interval_ms, 30000);
        QCOMPARE(t.pong_timeout_ms, 10000);
        QCOMPARE(t.pause_ms, 3000);
        QCOMPARE(t.open_timeout_ms, 10000);
        QCOMPARE(AppOptions().pump_interval_ms, 60);
    }

    // A waiting send returns once its frame has left, also when it fails.
    void waitingSendReturns()
    {
        FakeBox box;
        auto app = makeApp(box.url(), fast());
        QVERIFY(waitConnected(*app));
        std::atomic<int> done{0};
        std::thread worker([&] {
            quint64 stream = 0;
            for (int i = 0; i < 50; ++i)
                app->link->send_stream_frame(QString::fromLatin1(write_json(msg::digest_get(QString::number(i)))), &stream);
            done = 1;
        });
        QTRY_COMPARE_WITH_TIMEOUT(done.load(), 1, 10000);
        worker.join();
        QTRY_COMPARE_WITH_TIMEOUT(box.framesOfType(QStringLiteral("digest_get")).size(), 50, 5000);
        const QStringList gets = box.framesOfType(QStringLiteral("digest_get"));
        for (int i = 0; i < 50; ++i)
            QCOMPARE(gets.at(i), QStringLiteral(R"({"type": "digest_get", "date": "%1"})").arg(i));

        box.dropAll();
        QTRY_VERIFY_WITH_TIMEOUT(!app->connected(), 3000);
        std::thread late([&] {
            quint64 stream = 0;
            app->link->send_stream_frame(QString::fromLatin1(write_json(msg::digest_list())), &stream);
            done = 2;
        });
        QTRY_COMPARE_WITH_TIMEOUT(done.load(), 2, 5000);
        late.join();
    }
};

QTEST_MAIN(TestLink)
#include "test_link.moc"
