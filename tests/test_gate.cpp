// The research mode gate: the banner, the mode button and the guard.

#include "tests/support/test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace vesk;
using namespace vesk::test;

namespace {
// Sets the timings alone. start_link keeps its default, and the tests that use these options go on
// to wait for a connection.
AppOptions fast()
{
    AppOptions o;
    o.timings = fastTimings();
    return o;
}

std::unique_ptr<ResearchWidget> offlineApp()
{
    AppOptions o;
    // With the link not started, a test hands its frames in through deliver(), so no box takes
    // part in the result.
    o.start_link = false;
    return makeApp(QStringLiteral("ws://127.0.0.1:9"), o);
}

// Flag, label and button are checked together, so a change that updates one of them and forgets
// another fails here. A failed QCOMPARE returns from this helper alone: the test is marked failed,
// but its caller runs on.
void checkBanner(ResearchWidget &app, bool on)
{
    QCOMPARE(app._edge_on, on);
    QCOMPARE(app._mode_lbl->text(), on ? QStringLiteral("研究模式：開（地端 AI）") : QStringLiteral("研究模式：關（尚未進入地端 AI）"));
    QCOMPARE(app._mode_lbl->property("vesk_fg").toString(), on ? GOOD : WARN);
    QCOMPARE(app._mode_btn->text(), on ? QStringLiteral("■ 退出研究模式") : QStringLiteral("▶ 進入研究模式（地端 AI）"));
    QCOMPARE(app._mode_btn->property("vesk_bg").toString(), on ? MUT : BTN);
    // What the two states share stays as built.
    QCOMPARE(app._mode_btn->property("vesk_fg").toString(), WHITE);
    QCOMPARE(app._mode_btn->property("vesk_active").toString(), QStringLiteral("#2ea043"));
    QCOMPARE(app._mode_lbl->property("vesk_bg").toString(), PANEL);
}
} // namespace

class TestGate : public QObject {
    Q_OBJECT
private slots:
    void stateReports_data()
    {
        QTest::addColumn<QString>("on");   // JSON of "on"; empty = absent
        QTest::addColumn<bool>("truth");
        QTest::newRow("absent") << "" << false;
        QTest::newRow("null") << "null" << false;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("zero fraction") << "0.0" << false;
        QTest::newRow("empty text") << "\"\"" << false;
        QTest::newRow("empty list") << "[]" << false;
        QTest::newRow("empty object") << "{}" << false;
        QTest::newRow("true") << "true" << true;
        QTest::newRow("one") << "1" << true;
        // Truth follows the kind of value: text counts when it has any characters, so the word
        // false in quotes turns the mode on.
        QTest::newRow("text reading false") << "\"false\"" << true;
        // A list counts by its length, not by what it holds: [0] is on, [] is off.
        QTest::newRow("non-empty list") << "[0]" << true;
        QTest::newRow("non-empty object") << "{\"x\":null}" << true;
    }
    void stateReports()
    {
        QFETCH(QString, on);
        QFETCH(bool, truth);
        // Each of the 13 rows runs from mode off and from mode on, so it covers both a change and
        // a repeat.
        for (bool before : {false, true}) { // a repeated report still sets its status
            auto app = offlineApp();
            if (before) enterResearchMode(*app);
            // A marker that the report has to overwrite; without it, a status left from entering
            // the mode could pass for a new one.
            app->_set_status(QStringLiteral("x"), INFO);
            // The row's text goes in as raw JSON, without added quotes: the row "false" in quotes
            // gives "on":"false", a string.
            deliver(*app, on.isEmpty() ? QStringLiteral(R"({"type":"edge_ai_state"})")
                                       : QStringLiteral(R"({"type":"edge_ai_state","on":%1})").arg(on));
            checkBanner(*app, truth);
            QCOMPARE(app->_status->text(), truth ? QStringLiteral("已進入研究模式，可以開始。") : QStringLiteral("已退出研究模式。"));
            QCOMPARE(app->_status_color, truth ? GOOD : SUB);
        }
    }

    void errorReport_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("status");
        QTest::newRow("with msg") << R"({"type":"edge_ai_error","msg":"看診中"})" << "研究模式無法開啟：看診中";
        QTest::newRow("without msg") << R"({"type":"edge_ai_error"})" << "研究模式無法開啟：";
        QTest::newRow("msg null") << R"({"type":"edge_ai_error","msg":null})" << "研究模式無法開啟：";
    }
    void errorReport()
    {
        QFETCH(QString, frame);
        QFETCH(QString, status);
        auto app = offlineApp();
        // Starting with the mode on lets the banner check show that the error itself turns it off.
        enterResearchMode(*app);
        deliver(*app, frame);
        checkBanner(*app, false);
        QCOMPARE(app->_status->text(), status);
        QCOMPARE(app->_status_color, WARN);
    }

    void beforeAnyConnection()
    {
        auto app = offlineApp();
        enterResearchMode(*app); // even a shown "on" does not pass without a link
        // The link is looked at before the mode: the status asks for a connection, in ERR,
        // although the banner says on.
        QVERIFY(!app->_guard());
        QCOMPARE(app->_status->text(), QStringLiteral("未連線 VESK box。確認機器開著、網路線接好，按「重連」。"));
        QCOMPARE(app->_status_color, ERR);
        QTest::mouseClick(app->_mode_btn, Qt::LeftButton);
        QCOMPARE(app->_status->text(), QStringLiteral("未連線 box，無法切換研究模式。"));
        QCOMPARE(app->_status_color, ERR);
        checkBanner(*app, true); // the button never changes the banner
    }

    void connectedButOffThenOn()
    {
        FakeBox box;
        auto app = makeApp(box.url(), fast());
        QVERIFY(waitConnected(*app));
        // Waiting for the three frames sent on connecting fixes the numbering: the first press
        // then lands at index 3, which is read below.
        QTRY_COMPARE_WITH_TIMEOUT(box.frames.size(), 3, 3000);

        QVERIFY(!app->_guard());
        QCOMPARE(app->_status->text(), QStringLiteral("研究功能需先進入研究模式（右上「進入研究模式」）— 避免看診中誤用。"));
        QCOMPARE(app->_status_color, WARN);

        // Two presses before the box answers ask twice; the banner waits for the box.
        QTest::mouseClick(app->_mode_btn, Qt::LeftButton);
        QTest::mouseClick(app->_mode_btn, Qt::LeftButton);
        QCOMPARE(app->_status->text(), QStringLiteral("進入研究模式中…（切換地端 AI）"));
        QCOMPARE(app->_status_color, INFO);
        checkBanner(*app, false);
        QTRY_COMPARE_WITH_TIMEOUT(box.framesOfType(QStringLiteral("enter_edge_ai")).size(), 2, 3000);
        // Compared as text, so the space after the colon counts.
        QCOMPARE(box.frames.at(3), QStringLiteral(R"({"type": "enter_edge_ai"})"));

        box.sendText(QStringLiteral(R"({"type":"edge_ai_state","on":true})"));
        QTRY_VERIFY_WITH_TIMEOUT(app->_edge_on, 3000);
        // A guard that lets the user through must leave the status alone; this marker would show a
        // stray message.
        app->_set_status(QStringLiteral("untouched"), SUB);
        QVERIFY(app->_guard());
        QCOMPARE(app->_status->text(), QStringLiteral("untouched"));

        // The same button now asks to leave, because the box has reported the mode as on.
        QTest::mouseClick(app->_mode_btn, Qt::LeftButton);
        QCOMPARE(app->_status->text(), QStringLiteral("退出研究模式中…"));
        QCOMPARE(app->_status_color, SUB);
        QTRY_COMPARE_WITH_TIMEOUT(box.framesOfType(QStringLiteral("exit_edge_ai")).size(), 1, 3000);
        QCOMPARE(box.framesOfType(QStringLiteral("exit_edge_ai")).at(0), QStringLiteral(R"({"type": "exit_edge_ai"})"));
    }

    void linkLossTurnsModeOff()
    {
        FakeBox box;
        auto app = makeApp(box.url(), fast());
        QVERIFY(waitConnected(*app));
        // The box can send only once its own side has a client, so this waits for that side too.
        QTRY_VERIFY_WITH_TIMEOUT(box.client() != nullptr, 2000);
        box.sendText(QStringLiteral(R"({"type":"edge_ai_state","on":true})"));
        QTRY_VERIFY_WITH_TIMEOUT(app->_edge_on, 3000);
        box.dropAll();
        QTRY_VERIFY_WITH_TIMEOUT(!app->_edge_on, 3000);
        checkBanner(*app, false);
        // After reconnection the banner stays off until the box reports on.
        QTRY_COMPARE_WITH_TIMEOUT(box.connectionCount, 2, 5000);
        QVERIFY(waitConnected(*app));
        QVERIFY(!app->_edge_on);
        QVERIFY(!app->_guard());
        // WARN, not ERR: the link is back, and it is the mode that stops the user.
        QCOMPARE(app->_status_color, WARN);
    }
};

// Widgets need a QApplication, which this macro creates. The moc file is included below because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestGate)
#include "test_gate.moc"
