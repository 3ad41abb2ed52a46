// The window, the event pump and the dispatch.

#include "tests/support/test_support.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

using namespace vesk;
using namespace vesk::test;

namespace {
// An application whose link never starts: events are fed by hand.
std::unique_ptr<ResearchWidget> offlineApp()
{
    // The address is still kept and shown in the window, as windowAtStart() checks, although no
    // link is started to it.
    AppOptions o;
    o.start_link = false;
    return makeApp(QStringLiteral("ws://127.0.0.1:9"), o);
}

// Only puts the event in the queue. The window changes when _drain() takes it, which the tests
// mostly call themselves to fix the moment. The flag carries the link state here and is just
// filled with false for messages.
void postConn(ResearchWidget &app, bool up) { app._q->post(Event{Event::Kind::Conn, up, {}}); }

void postMsg(ResearchWidget &app, const QString &json)
{
    JValue v;
    // QVERIFY returns from this helper only. Text that does not parse marks the test as failed and
    // posts nothing, but the caller goes on.
    QVERIFY(parse_json(json, v));
    app._q->post(Event{Event::Kind::Msg, false, v});
}
} // namespace

// Most tests follow one path: build a window without a link, post events, call _drain() and read
// the window's members. Each test has its own window, so no state passes between them. The last
// two run the program as a separate process instead.
class TestShell : public QObject {
    Q_OBJECT
private slots:
    void windowAtStart()
    {
        auto app = offlineApp();
        QCOMPARE(app->root->windowTitle(), QStringLiteral("VESK 研究站（家用）"));
        QCOMPARE(app->root->size(), QSize(880, 720));
        QCOMPARE(app->_conn->text(), QStringLiteral("連線中…"));
        QCOMPARE(app->_dot->text(), QStringLiteral("●"));
        // The colour is read from a dynamic property of the label. Before any connection event the
        // dot already has the colour of a lost link, while the text says connecting.
        QCOMPARE(app->_dot->property("vesk_fg").toString(), ERR);
        QCOMPARE(app->_status->text(), QString());
        QCOMPARE(app->_host->text(), QStringLiteral("ws://127.0.0.1:9"));
        QCOMPARE(app->_reconnect_btn->text(), QStringLiteral("重連"));
        QCOMPARE(app->_mode_lbl->text(), QStringLiteral("研究模式：關（尚未進入地端 AI）"));
        QCOMPARE(app->_mode_btn->text(), QStringLiteral("▶ 進入研究模式（地端 AI）"));

        // The double blanks on both sides are part of the tab titles and are compared exactly.
        const QStringList titles{QStringLiteral("  📰 今日快報  "), QStringLiteral("  ✍️ 寫作  "),
                                 QStringLiteral("  🔎 文獻查詢  "), QStringLiteral("  🖼️ 文件 OCR  "),
                                 QStringLiteral("  🎙️ 語音轉逐字稿  "), QStringLiteral("  🎨 繪圖  ")};
        QCOMPARE(app->_notebook->count(), 6);
        for (int i = 0; i < 6; ++i) QCOMPARE(app->_notebook->tabText(i), titles.at(i));
        QCOMPARE(app->_notebook->currentIndex(), 0);
        // The variation selector follows the pictographs of tabs 2, 4 and 5.
        QVERIFY(titles.at(1).contains(QChar(0xFE0F)));
    }

    void headerFonts()
    {
        auto app = offlineApp();
        QCOMPARE(app->_dot->font().pointSize(), 12);
        QCOMPARE(app->_conn->font().pointSize(), 9);
        // QFont::family() gives the family that was asked for and not the one the system found, so
        // this holds even where Consolas is not installed.
        QCOMPARE(app->_host->font().family(), QStringLiteral("Consolas"));
        QCOMPARE(app->_reconnect_btn->font().pointSize(), 8);
        QCOMPARE(app->_reconnect_btn->property("vesk_bg").toString(), MUT);
        QCOMPARE(app->_mode_lbl->font().bold(), true);
        QCOMPARE(app->_status->font().pointSize(), 9);
    }

    void everyInteractiveWidgetHasAnAccessibleName()
    {
        auto app = offlineApp();
        for (QWidget *w : app->root->findChildren<QWidget *>()) {
            const bool interactive = qobject_cast<QPushButton *>(w) || qobject_cast<QLineEdit *>(w)
                                     || qobject_cast<QTextEdit *>(w) || qobject_cast<QAbstractButton *>(w);
            // Buttons whose parent is a tab bar are skipped, since Qt creates scroll buttons there
            // by itself.
            if (!interactive || qobject_cast<QTabBar *>(w->parentWidget())) continue;
            if (w->inherits("QTabBar") || w->inherits("QScrollBar")) continue;
            // What assistive technology reads: an explicit name, or the visible text.
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
            // The null check comes first because a widget may have no accessible interface. Blanks
            // alone do not count as a name, and the message gives class and object name, as the
            // loop covers many widgets.
            QVERIFY2(iface && !iface->text(QAccessible::Name).trimmed().isEmpty(),
                     qPrintable(w->metaObject()->className() + QStringLiteral(" ") + w->objectName()));
        }
    }

    void headerStates()
    {
        auto app = offlineApp();
        // A status is set beforehand so that the check after the connection can tell "left alone"
        // from "cleared".
        app->_set_status(QStringLiteral("earlier"), INFO);
        postConn(*app, true);
        app->_drain();
        QCOMPARE(app->_conn->text(), QStringLiteral("已連線"));
        QCOMPARE(app->_dot->property("vesk_fg").toString(), GOOD);
        QCOMPARE(app->_status->text(), QStringLiteral("earlier")); // a connection leaves the status alone
        QVERIFY(!app->_edge_on);

        // The mode is entered before the loss because _edge_on is false from the start, and the
        // later check would otherwise pass without anything being reset.
        enterResearchMode(*app);
        postConn(*app, false);
        // Both losses wait in the queue and are handled by the one _drain() below.
        postConn(*app, false); // one loss may report twice: same picture
        app->_drain();
        QCOMPARE(app->_conn->text(), QStringLiteral("離線"));
        QCOMPARE(app->_dot->property("vesk_fg").toString(), ERR);
        QCOMPARE(app->_status->text(), QStringLiteral("離線 — 確認 box 開著、線接好。"));
        QCOMPARE(app->_status_color, WARN);
        QVERIFY(!app->_edge_on);
        QCOMPARE(app->_mode_lbl->text(), QStringLiteral("研究模式：關（尚未進入地端 AI）"));

        // "connecting" never comes back once a conn event was seen.
        postConn(*app, true);
        app->_drain();
        QCOMPARE(app->_conn->text(), QStringLiteral("已連線"));
        // The message of the loss stays after the link is back: the connection event updates the
        // dot and its text, not the status.
        QCOMPARE(app->_status->text(), QStringLiteral("離線 — 確認 box 開著、線接好。"));
    }

    void dispatchIsExact_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("handled");
        // The only row that may change anything. It shows that the others fail for their type and
        // not because the frame has no effect at all.
        QTest::newRow("exact") << R"({"type":"edge_ai_state","on":true})" << true;
        QTest::newRow("wrong case") << R"({"type":"Edge_AI_State","on":true})" << false;
        QTest::newRow("trailing blank") << R"({"type":"edge_ai_state ","on":true})" << false;
        QTest::newRow("no type") << R"({"on":true})" << false;
        QTest::newRow("type not text") << R"({"type":7,"on":true})" << false;
        QTest::newRow("type null") << R"({"type":null,"on":true})" << false;
        QTest::newRow("unknown type") << R"({"type":"edge_ai_states","on":true})" << false;
        // The list holds a frame that would be valid alone, so the dispatch must not look inside
        // it.
        QTest::newRow("list") << R"([{"type":"edge_ai_state","on":true}])" << false;
        QTest::newRow("number") << "12" << false;
        QTest::newRow("text") << R"("edge_ai_state")" << false;
    }
    void dispatchIsExact()
    {
        QFETCH(QString, frame);
        QFETCH(bool, handled);
        auto app = offlineApp();
        app->_set_status(QStringLiteral("before"), SUB);
        postMsg(*app, frame);
        app->_drain();
        // The expected value is used twice: a handled frame must switch the mode and replace the
        // status, and an ignored one must do neither.
        QCOMPARE(app->_edge_on, handled);
        QCOMPARE(app->_status->text() != QStringLiteral("before"), handled);
    }

    void everyInboundTypeIsRouted()
    {
        auto app = offlineApp();
        const QStringList types{"digest_list", "digest_content", "edge_ai_state", "edge_ai_error", "research_start",
                                "research_chunk", "research_end", "research_sources", "research_busy", "research_error",
                                "draw_start", "draw_result", "draw_busy", "draw_error", "doc_ocr_ready",
                                "doc_ocr_result", "research_asr_ready", "research_asr_status", "research_asr_transcript",
                                "research_asr_summary_start", "research_asr_summary_chunk", "research_asr_summary_end",
                                "research_asr_error"};
        // The names in the list are all different, so equal size plus every name found means the
        // table holds exactly these types. Adding a type to the table means adding it here as
        // well.
        QCOMPARE(app->dispatch_table().size(), std::size_t(types.size()));
        for (const QString &t : types) QVERIFY2(app->dispatch_table().count(t), qPrintable(t));
        // The two "ready" messages are accepted and change nothing.
        QVERIFY(!app->dispatch_table().at(QStringLiteral("doc_ocr_ready")));
        // An accepted type without work has an entry with an empty handler. at() throws if the
        // entry is missing, so this also tells such a type from an unknown one.
        QVERIFY(!app->dispatch_table().at(QStringLiteral("research_asr_ready")));
    }

    void oneDrainHandlesEverythingInOrder()
    {
        auto app = offlineApp();
        QStringList seen;
        // Replacing entries of the table records the order of the calls without involving the
        // panels. The handlers refer to the local list, so they must not run after this test has
        // returned.
        app->dispatch_table()[QStringLiteral("research_chunk")] = [&](const JValue &m) { seen << m["delta"].text(); };
        app->dispatch_table()[QStringLiteral("research_end")] = [&](const JValue &) {
            seen << QStringLiteral("end");
            // Posted while the drain runs: taken in the same drain.
            app->_q->post(Event{Event::Kind::Msg, false, JValue::object({{"type", "research_chunk"}, {"delta", "late"}})});
        };
        for (const char *d : {"a", "b", "c"})
            app->_q->post(Event{Event::Kind::Msg, false, JValue::object({{"type", "research_chunk"}, {"delta", d}})});
        app->_q->post(Event{Event::Kind::Msg, false, JValue::object({{"type", "research_end"}})});
        // The spy must exist before the drain, because the signal is sent during it.
        QSignalSpy spy(app.get(), &ResearchWidget::pumped);
        app->_drain();
        QCOMPARE(seen, (QStringList{"a", "b", "c", "end", "late"}));
        QCOMPARE(spy.size(), 1);
        // The argument counts the events handled: three chunks, the end and the one posted by its
        // handler make 5. A drain that took only what was queued at its start would report 4 and
        // leave one behind.
        QCOMPARE(spy.at(0).at(0).toInt(), 5);
        QCOMPARE(app->_q->size(), std::size_t(0));
    }

    void failingHandlerDropsOnlyItsMessage()
    {
        auto app = offlineApp();
        app->dispatch_table()[QStringLiteral("research_error")] = [](const JValue &) {
            throw std::runtime_error("handler failed");
        };
        postMsg(*app, R"({"type":"research_error"})");
        // The failing message is queued first, so the mode can only switch if the drain goes on
        // after the exception. The number 1 is accepted as on, just like true.
        postMsg(*app, R"({"type":"edge_ai_state","on":1})");
        app->_drain();
        QVERIFY(app->_edge_on);

        // And the pump keeps its rhythm afterwards.
        QSignalSpy spy(app.get(), &ResearchWidget::pumped);
        postMsg(*app, R"({"type":"research_error"})");
        // _drain() is not called here. QTRY runs the event loop, and the window's own pump must
        // report five times in two seconds although the first message it meets throws.
        QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= 5, 2000);
    }

    void statusCallsPostedAfterCloseAreIgnored()
    {
        auto app = offlineApp();
        app->post_status(QStringLiteral("late"), INFO);
        // The order matters: the call is posted while the window lives, the window is destroyed,
        // and only then does the event loop run.
        app.reset();
        QCoreApplication::processEvents(); // the posted call runs against a closed window: nothing happens
        // Reaching this line is the result, since a call into the destroyed window could crash
        // before it.
        QVERIFY(true);
    }

    // The real program: a terminate request (as a window close) ends the run at
    // once with status 0 whatever the link is doing.
    void programExitsAtOnce_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::newRow("refused (connecting and pausing)") << "refused";
        QTest::newRow("connected") << "fake";
        QTest::newRow("handshake never answered") << "silent";
    }
    void programExitsAtOnce()
    {
        QFETCH(QString, peer);
        FakeBox box;
        SilentPeer silent(SilentPeer::Mode::NoHandshake);
        // The default is a port where nothing listens, which makes the connection fail. Both peers
        // are created for every row, but the program is only given the address of the one it
        // needs.
        QString url = QStringLiteral("ws://127.0.0.1:%1").arg(unusedPort());
        if (peer == u"fake") url = box.url();
        if (peer == u"silent") url = silent.url();

        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VESK_RESEARCH_WS"), url);
        // The offscreen platform lets the program open its window on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        client.setProcessEnvironment(env);
        // The probe is the real program that also prints READY once its main loop
        // runs, so the terminate request never comes before its handling is set up.
        client.start(QCoreApplication::applicationDirPath() + QStringLiteral("/research_widget_probe"));
        QVERIFY(client.waitForStarted(5000));
        // The comma expression first gives the process up to 50 ms to write, ignoring the result,
        // and then looks at the output. peek() leaves the bytes in the buffer, so a READY that
        // arrives in parts is still found.
        QTRY_VERIFY_WITH_TIMEOUT((client.waitForReadyRead(50), client.peek(4096).contains("READY")), 20000);
        // The link must be in the state the row names before the program is ended: three frames
        // received, or one connection accepted. A refused connection leaves nothing to observe
        // here, so half a second has to do.
        if (peer == u"fake") QTRY_COMPARE_WITH_TIMEOUT(box.frames.size(), 3, 10000);
        else if (peer == u"silent") QTRY_COMPARE_WITH_TIMEOUT(silent.accepted, 1, 10000);
        else QTest::qWait(500);

        QElapsedTimer clock;
        clock.start();
        client.terminate();
        // The wait is longer than the two seconds allowed below, so an exit that takes three
        // seconds is reported with its time instead of as a bare timeout.
        QVERIFY(client.waitForFinished(5000));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        // On Unix terminate() sends SIGTERM. A process killed by it would be reported as
        // CrashExit, so this shows that the program ended by itself; the exit code has a meaning
        // only then.
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);
        // Qt names QThread when a thread object is destroyed while its thread still runs, so the
        // error output shows a thread that was not ended in time.
        const QByteArray err = client.readAllStandardError();
        QVERIFY2(!err.contains("QThread"), err.constData());
    }

    // The program reads no command line: Qt's own options change nothing.
    void qtOptionsHaveNoEffect()
    {
        const QMap<QString, QString> plain = reportOfProgram({});
        QCOMPARE(plain.value("DIRECTION"), QStringLiteral("ltr"));
        QCOMPARE(plain.value("TITLE"), QStringLiteral("VESK 研究站（家用）"));
        // The style depends on the system and is only compared between the two runs. It must not
        // be empty, or two missing reports would count as equal.
        QVERIFY(!plain.value("STYLE").isEmpty());

        // QApplication would normally act on these options: right-to-left layout, another window
        // title, another style and a set geometry.
        const QMap<QString, QString> given = reportOfProgram(
            {"-reverse", "-qwindowtitle", "Hacked", "-style", "windows", "-qwindowgeometry", "200x100+5+5"});
        QCOMPARE(given.value("DIRECTION"), QStringLiteral("ltr"));
        QCOMPARE(given.value("WIDGET_DIRECTION"), QStringLiteral("ltr"));
        QCOMPARE(given.value("TITLE"), QStringLiteral("VESK 研究站（家用）"));
        QCOMPARE(given.value("HANDLE_TITLE"), plain.value("HANDLE_TITLE"));
        QCOMPARE(given.value("STYLE"), plain.value("STYLE"));
    }

private:
    // Runs the real program (the probe build of it) with the given arguments
    // and returns what it reports of its window, by name.
    QMap<QString, QString> reportOfProgram(const QStringList &arguments)
    {
        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VESK_RESEARCH_WS"), QStringLiteral("ws://127.0.0.1:%1").arg(unusedPort()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VESK_PROBE_REPORT"), QStringLiteral("1"));
        client.setProcessEnvironment(env);
        client.start(QCoreApplication::applicationDirPath() + QStringLiteral("/research_widget_probe"), arguments);
        QMap<QString, QString> report;
        // The QVERIFY macros return without a value and cannot be used in a function that returns
        // a map. A failed start gives an empty report instead, and the caller's comparison with
        // "ltr" then fails.
        if (!client.waitForStarted(5000)) return report;
        QByteArray said;
        const bool ready = QTest::qWaitFor([&] {
            client.waitForReadyRead(50);
            // The output is collected over the rounds because the report may arrive in parts.
            // Reading stops once READY is seen, so lines printed later may be missing.
            said += client.readAllStandardOutput();
            return said.contains("READY");
        }, 20000);
        client.terminate();
        // A program that does not end within five seconds is killed, so it cannot outlive the
        // test.
        if (!client.waitForFinished(5000)) client.kill();
        if (!ready) return report;
        for (const QString &line : QString::fromUtf8(said).split(u'\n')) {
            // The name ends at the first blank and the rest is the value, so "TITLE VESK 研究站（家用）"
            // keeps the blank inside the title. A line without a blank, such as READY alone, is
            // left out, and of two lines with one name the later wins.
            const qsizetype blank = line.indexOf(u' ');
            if (blank > 0) report.insert(line.left(blank), line.mid(blank + 1));
        }
        return report;
    }
};

// Widgets need a full QApplication, which this macro creates before the tests run.
QTEST_MAIN(TestShell)
#include "test_shell.moc"
