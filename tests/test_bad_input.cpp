// Whatever the box sends, the client goes on: every inbound type with each
// member absent, null, of another JSON type, empty, huge or in exotic
// Unicode; frames that are no JSON, no object, nested without end or typed
// in the wrong case; messages out of turn. Nothing crashes, the pump keeps
// its rhythm and what the user typed stays as it was.

#include "fuzz/checks.h"
#include "tests/support/test_support.h"
#include "tests/support/view_links.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace vesk;
using namespace vesk::test;
using vesk::fuzz::InboundHarness;

namespace {

JValue json(const char *text)
{
    JValue v;
    if (!parse_json(QString::fromUtf8(text), v)) qFatal("test value does not parse: %s", text);
    return v;
}

QString repeated(const QString &piece, qsizetype totalUnits)
{
    QString s;
    s.reserve(totalUnits + piece.size());
    while (s.size() < totalUnits) s += piece;
    return s;
}

QString nested(const QString &open, const QString &close, int depth, const QString &core = QString())
{
    return open.repeated(depth) + core + close.repeated(depth);
}

const QChar HIGH(char16_t(0xD83E));
const QChar LOW(char16_t(0xDEC0));

// Texts that have broken text handling elsewhere: surrogates without their
// partners, U+0000, pictographs (one above U+FFFF, a joined sequence, a
// flag), right-to-left runs and overrides, combining marks, non-characters.
QList<std::pair<QString, QString>> exoticTexts()
{
    return {
        {QStringLiteral("lone high surrogate"), QStringLiteral("前") + HIGH + QStringLiteral("後 [PMID 12345678]")},
        {QStringLiteral("lone low surrogate"), QString(LOW) + QStringLiteral("開頭")},
        {QStringLiteral("pair reversed"), QString(LOW) + HIGH},
        {QStringLiteral("U+0000 inside"), QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b\0")},
        {QStringLiteral("pictographs"), QStringLiteral("🫀 👩‍⚕️ 🇹🇼 🏳️‍🌈 ⚕️")},
        {QStringLiteral("right-to-left"),
         QStringLiteral("\u202eעברית العربية\u202c \u200f[PMID\u3000٠١٢٣٤٥٦]\u2067x\u2069")},
        {QStringLiteral("combining and non-characters"), QStringLiteral("e\u0301\u0301\u0301 \ufeff\uffff\ufffe\U0010FFFF")},
        {QStringLiteral("line and paragraph separators"), QStringLiteral("一\u2028二\u2029三\r\n四\u0085")},
    };
}

// Every kind of value a member can hold, with a name for the failure message.
QList<std::pair<QString, JValue>> memberValues()
{
    QList<std::pair<QString, JValue>> values{
        {QStringLiteral("null"), JValue::null()},
        {QStringLiteral("true"), JValue(true)},
        {QStringLiteral("false"), JValue(false)},
        {QStringLiteral("zero"), json("0")},
        {QStringLiteral("negative fraction"), json("-1.5")},
        {QStringLiteral("beyond double"), json("1e400")},
        {QStringLiteral("NaN"), json("NaN")},
        {QStringLiteral("-Infinity"), json("-Infinity")},
        {QStringLiteral("30 digits"), json("123456789012345678901234567890")},
        {QStringLiteral("empty text"), JValue(QString())},
        {QStringLiteral("blank text"), JValue(QStringLiteral(" \t\u3000\u001f"))},
        {QStringLiteral("text"), JValue(QStringLiteral("一般文字"))},
        {QStringLiteral("empty list"), json("[]")},
        {QStringLiteral("mixed list"), json(R"(["a", 1, null, {"tag": "t"}, [[]]])")},
        {QStringLiteral("empty object"), json("{}")},
        {QStringLiteral("object"), json(R"({"tag": "x", "title": 5, "source": null})")},
        {QStringLiteral("nested 150 deep"), [] {
             JValue v;
             parse_json(nested(QStringLiteral("["), QStringLiteral("]"), 150), v);
             return v;
         }()},
        {QStringLiteral("list of 5000 texts"), [] {
             JArray items;
             for (int i = 0; i < 5000; ++i) items.push_back(JValue(QStringLiteral("2026-%1").arg(i)));
             return JValue(std::move(items));
         }()},
        // Several MiB: a whole reply's worth of PMIDs and lines in one member.
        {QStringLiteral("4 MiB text"),
         JValue(repeated(QStringLiteral("長文 [PMID 12345678] line\n"), 2 * 1024 * 1024))},
        {QStringLiteral("4 MiB without a line break"), JValue(repeated(QStringLiteral("abcdefgh"), 2 * 1024 * 1024))},
    };
    for (const auto &[name, text] : exoticTexts()) values.append({name, JValue(text)});
    return values;
}

// Every member that any inbound type carries. Each type is tried with all of
// them, so a member read by a type other than the one the contract names is
// covered as well.
const QStringList MEMBERS{"on", "msg", "dates", "content", "mode", "delta", "seconds",
                          "items", "b64", "ok", "text"};

// A message of the type with one member set (or, for an absent value, none).
JValue messageWith(const QString &type, const QString &member, const JValue &value)
{
    if (value.isAbsent()) return JValue::object({{QStringLiteral("type"), type}});
    return JValue::object({{QStringLiteral("type"), type}, {member, value}});
}

// The state in which an exchange is under way: a reply streaming into the
// Writing view, both uploads waiting for their results, a drawing requested.
void exchangeUnderWay(ResearchWidget &app)
{
    app._active = QStringLiteral("write");
    app._ocr_busy->store(true);
    app._asr_busy->store(true);
    app._d_btn->setEnabled(false);
}

// The pump is still armed and ticking.
bool pumpTicks(ResearchWidget &app)
{
    QSignalSpy spy(&app, &ResearchWidget::pumped);
    QDeadlineTimer deadline(3000);
    while (spy.size() < 3 && !deadline.hasExpired()) spy.wait(200);
    return spy.size() >= 3;
}

QString typedWrite() { return QStringLiteral("草稿：Intro 第一段\u00a0保留\n\n第二段"); }

} // namespace

class TestBadInput : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setBoxUrl(QStringLiteral("ws://127.0.0.1:9")); }

    // ------------------------------------------------------------ members

    void everyMemberOfEveryType_data()
    {
        QTest::addColumn<QString>("type");
        InboundHarness probe;
        for (const auto &[type, handler] : probe.app->dispatch_table())
            QTest::newRow(qPrintable(type)) << type;
    }
    void everyMemberOfEveryType()
    {
        QFETCH(QString, type);
        InboundHarness h;
        ResearchWidget &app = *h.app;
        const auto values = memberValues();
        for (bool underWay : {false, true}) {
            for (const QString &member : MEMBERS) {
                for (const auto &[name, value] : values) {
                    h.shed();
                    if (underWay) exchangeUnderWay(app);
                    h.deliver(messageWith(type, member, value));
                    const QString damage = h.damage();
                    QVERIFY2(damage.isEmpty(), qPrintable(QStringLiteral("%1 = %2%3: %4")
                                                              .arg(member, name, underWay ? " (under way)" : "", damage)));
                }
            }
            h.deliver(messageWith(type, QString(), JValue())); // every member absent
            QVERIFY(h.damage().isEmpty());
        }
        QVERIFY(pumpTicks(app));

        // Still in working order: a plain reply streams into the Query view.
        h.shed();
        h.deliver(json(R"({"type": "research_start", "mode": "query"})"));
        h.deliver(json(R"({"type": "research_chunk", "delta": "仍然正常"})"));
        h.deliver(json(R"({"type": "research_end", "seconds": 1})"));
        QVERIFY(app._q_out->wholeText().contains(QStringLiteral("仍然正常\n— 1s —")));
        QCOMPARE(app._status->text(), QStringLiteral("完成。"));
    }

    // ------------------------------------------------------------ frames on the wire

    // Frames sent by a real peer: each is dropped or ignored without a sign,
    // the connection stays, and the message after it is handled.
    void badFramesOnTheWire_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks") << QStringLiteral(" \t\r\n ");
        QTest::newRow("truncated object") << QStringLiteral(R"({"type": "edge_ai_state", "on": tr)");
        QTest::newRow("trailing comma") << QStringLiteral(R"({"type": "edge_ai_state", "on": true,})");
        QTest::newRow("single quotes") << QStringLiteral(R"({'type': 'edge_ai_state', 'on': true})");
        QTest::newRow("unquoted keys") << QStringLiteral(R"({type: "edge_ai_state", on: true})");
        QTest::newRow("comment") << QStringLiteral(R"({"type": "edge_ai_state", /* x */ "on": true})");
        QTest::newRow("two objects") << QStringLiteral(R"({"type": "edge_ai_state", "on": true}{"type": "x"})");
        QTest::newRow("byte order mark first") << QStringLiteral("\ufeff{\"type\": \"edge_ai_state\", \"on\": true}");
        QTest::newRow("raw control character in text")
            << QStringLiteral("{\"type\": \"edge_ai_state\", \"on\": true, \"x\": \"a\tb\"}");
        QTest::newRow("bad escape") << QStringLiteral(R"({"type": "edge_ai_state", "on": true, "x": "\q"})");
        QTest::newRow("short unicode escape") << QStringLiteral(R"({"type": "edge_ai_state", "on": true, "x": "\u12"})");
        QTest::newRow("5 MiB of garbage") << repeated(QStringLiteral("{[\"\\u00x"), 5 * 1024 * 1024);
        // One frame: see fragmentedTextMessage for a message in several.
        QTest::newRow("300 KiB of Chinese garbage") << repeated(QStringLiteral("{[\"垃圾\\"), 100 * 1024);
        QTest::newRow("list") << QStringLiteral(R"([{"type": "edge_ai_state", "on": true}])");
        QTest::newRow("number") << QStringLiteral("1e400");
        QTest::newRow("text") << QStringLiteral(R"("edge_ai_state")");
        QTest::newRow("null") << QStringLiteral("null");
        QTest::newRow("arrays 100000 deep") << nested(QStringLiteral("["), QStringLiteral("]"), 100000);
        QTest::newRow("objects 100000 deep") << nested(QStringLiteral("{\"a\":"), QStringLiteral("}"), 100000, "1");
        QTest::newRow("message with a member 300 deep")
            << QStringLiteral(R"({"type": "edge_ai_state", "on": true, "x": %1})")
                   .arg(nested(QStringLiteral("["), QStringLiteral("]"), 300));
        QTest::newRow("type upper case") << QStringLiteral(R"({"type": "EDGE_AI_STATE", "on": true})");
        QTest::newRow("type capitalised") << QStringLiteral(R"({"type": "Edge_ai_state", "on": true})");
        QTest::newRow("type with a Cyrillic a") << QStringLiteral("{\"type\": \"edge_\u0430i_state\", \"on\": true}");
        QTest::newRow("type in full-width letters")
            << QStringLiteral("{\"type\": \"\uff45\uff44\uff47\uff45_ai_state\", \"on\": true}");
        QTest::newRow("type with a zero-width space") << QStringLiteral("{\"type\": \"edge_ai\u200b_state\", \"on\": true}");
        QTest::newRow("type escaped to a lone surrogate") << QStringLiteral(R"({"type": "edge_ai_state\ud800", "on": true})");
        QTest::newRow("type as a list") << QStringLiteral(R"({"type": ["edge_ai_state"], "on": true})");
    }
    void badFramesOnTheWire()
    {
        QFETCH(QString, frame);
        FakeBox box;
        AppOptions o;
        o.timings = fastTimings();
        o.timings.ping_interval_ms = 600000; // a busy test thread must not cost the connection its pongs
        auto app = makeApp(box.url(), o);
        QVERIFY(waitConnected(*app));
        QTRY_VERIFY_WITH_TIMEOUT(box.client() != nullptr, 2000);
        app->_w_in->replaceAll(typedWrite());
        const QString typed = app->_w_in->wholeText();
        QSignalSpy ticks(app.get(), &ResearchWidget::pumped);

        box.sendText(frame);
        box.sendText(QStringLiteral(R"({"type": "edge_ai_error", "msg": "after"})"));
        QTRY_COMPARE_WITH_TIMEOUT(app->_status->text(), QStringLiteral("研究模式無法開啟：after"), 10000);
        QVERIFY(!app->_edge_on); // the bad frame did not count as a report of research mode
        QVERIFY(app->connected());
        QCOMPARE(box.connectionCount, 1);
        QCOMPARE(app->_w_in->wholeText(), typed);
        const int before = int(ticks.size());
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= before + 3, 3000);
    }

    // A peer may cut a text message into frames anywhere, also inside the
    // UTF-8 sequence of one character; only the whole message must be valid
    // UTF-8. Qt WebSockets 6.4 checks each frame on its own, fails such a
    // message with close code 1007 and ends the connection: the message is
    // lost and the client reconnects. Nothing in the client can reach below
    // that check; this test shows the day a Qt update mends it.
    void fragmentedTextMessage()
    {
        FakeBox box;
        AppOptions o;
        o.timings = fastTimings();
        o.timings.ping_interval_ms = 600000;
        auto app = makeApp(box.url(), o);
        QVERIFY(waitConnected(*app));
        QTRY_VERIFY_WITH_TIMEOUT(box.client() != nullptr, 2000);
        box.client()->setOutgoingFrameSize(7); // cuts 3-byte characters apart
        box.sendText(QStringLiteral(R"({"type": "edge_ai_error", "msg": "看診中"})"));
        const QString shown = QStringLiteral("研究模式無法開啟：看診中");
        QTRY_VERIFY_WITH_TIMEOUT(app->_status->text() == shown || box.connectionCount > 1, 5000);
        QEXPECT_FAIL("", "Qt WebSockets 6.4 rejects UTF-8 split across frames (close code 1007)", Continue);
        QCOMPARE(app->_status->text(), shown);
        QEXPECT_FAIL("", "the client reconnects after that close", Continue);
        QCOMPARE(box.connectionCount, 1);
    }

    // A message of several MiB over the wire goes all the way to its view.
    void hugeDigestOnTheWire()
    {
        FakeBox box;
        AppOptions o;
        o.timings = fastTimings();
        o.timings.ping_interval_ms = 600000;
        auto app = makeApp(box.url(), o);
        QVERIFY(waitConnected(*app));
        QTRY_VERIFY_WITH_TIMEOUT(box.client() != nullptr, 2000);
        app->_q_in->replaceAll(QStringLiteral("打到一半"));
        const QString content = repeated(QStringLiteral("新研究 [PMID 31234567]。\n"), 4 * 1024 * 1024);
        box.sendText(QString::fromLatin1(write_json(JValue::object({{"type", "digest_content"}, {"content", content}}))));
        QTRY_COMPARE_WITH_TIMEOUT(app->_dg_out->wholeText().size(), content.size() + 1, 60000);
        QVERIFY(pmid_bound(app->_dg_out).contains(QStringLiteral("31234567")));
        QCOMPARE(app->_q_in->wholeText(), QStringLiteral("打到一半\n"));
        QVERIFY(pumpTicks(*app));
    }

    // ------------------------------------------------------------ out of turn

    void messagesOutOfTurn_data()
    {
        QTest::addColumn<QStringList>("frames");
        QTest::newRow("chunks without a start") << QStringList{R"({"type": "research_chunk", "delta": "孤兒"})",
                                                              R"({"type": "research_chunk", "delta": "片段"})"};
        QTest::newRow("end without a start") << QStringList{R"({"type": "research_end", "seconds": 2})"};
        QTest::newRow("end after busy")
            << QStringList{R"({"type": "research_start", "mode": "write"})", R"({"type": "research_chunk", "delta": "x"})",
                           R"({"type": "research_busy"})", R"({"type": "research_end", "seconds": 3})"};
        QTest::newRow("end after error")
            << QStringList{R"({"type": "research_start", "mode": "query"})", R"({"type": "research_error", "msg": "e"})",
                           R"({"type": "research_chunk", "delta": "遲到"})", R"({"type": "research_end"})"};
        QTest::newRow("two ends") << QStringList{R"({"type": "research_start", "mode": "query"})",
                                                 R"({"type": "research_end"})", R"({"type": "research_end"})"};
        QTest::newRow("start in a mode nobody has")
            << QStringList{R"({"type": "research_start", "mode": "translate"})", R"({"type": "research_chunk", "delta": "?"})",
                           R"({"type": "research_end", "seconds": 1})"};
        QTest::newRow("sources nobody asked for") << QStringList{R"({"type": "research_sources", "items": ["a", {"tag": 1}]})"};
        QTest::newRow("summary without transcript")
            << QStringList{R"({"type": "research_asr_summary_chunk", "delta": "摘要"})", R"({"type": "research_asr_summary_end"})",
                           R"({"type": "research_asr_summary_start"})"};
        QTest::newRow("transcript nobody asked for")
            << QStringList{R"({"type": "research_asr_transcript", "text": "逐字稿", "seconds": 8.0})"};
        QTest::newRow("OCR result nobody asked for") << QStringList{R"({"type": "doc_ocr_result", "ok": true, "text": "文字"})"};
        QTest::newRow("drawing nobody asked for")
            << QStringList{R"({"type": "draw_result", "b64": "iVBORw0KGgo="})", R"({"type": "draw_busy"})",
                           R"({"type": "draw_error"})", R"({"type": "draw_start"})"};
        QTest::newRow("digest content before any list") << QStringList{R"({"type": "digest_content", "content": "[PMID 1234567]"})"};
        QTest::newRow("digest list of one blank date") << QStringList{R"({"type": "digest_list", "dates": [" "]})"};
        QTest::newRow("research mode refused while on")
            << QStringList{R"({"type": "edge_ai_state", "on": true})", R"({"type": "edge_ai_error", "msg": "no"})",
                           R"({"type": "edge_ai_state", "on": "yes"})"};
        QTest::newRow("readiness without uploads") << QStringList{R"({"type": "doc_ocr_ready", "x": 1})",
                                                                  R"({"type": "research_asr_ready"})"};
        QTest::newRow("everything at once, twice") << [] {
            QStringList all;
            for (const char *t : {"research_end", "research_chunk", "research_start", "research_sources", "research_busy",
                                  "research_error", "draw_result", "draw_start", "draw_busy", "draw_error", "doc_ocr_result",
                                  "research_asr_summary_end", "research_asr_summary_chunk", "research_asr_transcript",
                                  "research_asr_status", "research_asr_error", "edge_ai_error", "digest_content",
                                  "digest_list", "edge_ai_state"})
                all << QStringLiteral(R"({"type": "%1"})").arg(QLatin1String(t));
            return all + all;
        }();
    }
    void messagesOutOfTurn()
    {
        QFETCH(QStringList, frames);
        for (bool oneDrain : {true, false}) {
            InboundHarness h;
            ResearchWidget &app = *h.app;
            app._apply_edge_state(JValue(true));
            exchangeUnderWay(app);
            if (oneDrain) {
                for (const QString &f : frames) app._q->post(Event{Event::Kind::Msg, false, json(f.toUtf8().constData())});
                app._drain();
            } else {
                for (const QString &f : frames) h.feed(f);
            }
            QVERIFY2(h.damage().isEmpty(), qPrintable(h.damage()));
            QCOMPARE(app._q->size(), std::size_t(0));
            QVERIFY(pumpTicks(app));

            // Afterwards a requested reply still lands whole in its view.
            app._apply_edge_state(JValue(true));
            app._active = QStringLiteral("query");
            h.feed(QStringLiteral(R"({"type": "research_start", "mode": "query"})"));
            h.feed(QStringLiteral(R"({"type": "research_chunk", "delta": "之後的回答"})"));
            h.feed(QStringLiteral(R"({"type": "research_end", "seconds": 2})"));
            QVERIFY(app._q_out->wholeText().contains(QStringLiteral("之後的回答\n— 2s —")));
            QVERIFY(!app._active);
        }
    }

    // ------------------------------------------------------------ found by fuzzing

    // Inputs that once made a fuzz program fail, kept under tests/data/fuzz/
    // <program>/ and replayed here through the same checks in every build.
    void fuzzFindingsStayMended_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("path");
        const QDir root(qEnvironmentVariable("VESK_TEST_DATA") + QStringLiteral("/fuzz"));
        for (const QString &program : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString &file : QDir(root.filePath(program)).entryList(QDir::Files))
                QTest::newRow(qPrintable(program + u'/' + file)) << program << root.filePath(program + u'/' + file);
    }
    void fuzzFindingsStayMended()
    {
        QFETCH(QString, program);
        QFETCH(QString, path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray input = f.readAll();
        const auto *data = reinterpret_cast<const std::uint8_t *>(input.constData());
        const std::size_t size = std::size_t(input.size());
        QString problem;
        if (program == u"fuzz_writer") problem = fuzz::check_writer(data, size);
        else if (program == u"fuzz_base64") problem = fuzz::check_base64(data, size);
        else if (program == u"fuzz_pmid") problem = fuzz::check_pmid(data, size);
        else if (program == u"fuzz_inbound") {
            InboundHarness h;
            h.feed(data, size);
            problem = h.damage();
            QVERIFY(pumpTicks(*h.app));
        } else QFAIL(qPrintable(QStringLiteral("no check for ") + program));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
};

QTEST_MAIN(TestBadInput)
#include "test_bad_input.moc"
