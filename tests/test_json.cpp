// The wire format: what the client writes byte for byte, and how it reads.

#include "link/json.h"
#include "link/protocol.h"

#include <QTest>

using namespace vesk;

// QTest calls a slot once for each row that the slot of the same name ending in _data adds, and
// names the row when it fails.
class TestJson : public QObject {
    Q_OBJECT
private slots:
    void greetingFrames()
    {
        const QByteArray hello = write_json(msg::client_hello());
        const QByteArray state = write_json(msg::get_edge_ai_state());
        const QByteArray list = write_json(msg::digest_list());
        // The writer puts one space after each colon and comma. A compact form would mean the same
        // JSON but fail here, since the bytes are compared.
        QCOMPARE(hello, QByteArray(R"({"type": "client_hello", "role": "research"})"));
        QCOMPARE(state, QByteArray(R"({"type": "get_edge_ai_state"})"));
        QCOMPARE(list, QByteArray(R"({"type": "digest_list"})"));
        // The lengths guard the expected texts as well: an edit to both sides of a comparison
        // above would still show up here.
        QCOMPARE(hello.size(), 44);
        QCOMPARE(state.size(), 29);
        QCOMPARE(list.size(), 23);
    }

    void escapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"");
        // The left side holds real control characters. The right side is a raw literal, so it
        // holds a backslash and a letter for each.
        QTest::newRow("short escapes") << QStringLiteral("\b\f\n\r\t") << QByteArray(R"("\b\f\n\r\t")");
        // Starting from a QString makes + join text, and the zero character is kept because
        // QString stores its length. 0x7f is escaped too, although JSON does not demand it.
        QTest::newRow("other controls") << QString(QChar(0)) + QChar(0x1f) + QChar(0x7f) << QByteArray(R"("\u0000\u001f\u007f")");
        QTest::newRow("slash stays") << QStringLiteral("a/b") << QByteArray(R"("a/b")");
        QTest::newRow("chinese lowercase hex") << QString::fromUtf8("肺癌") << QByteArray(R"("\u80ba\u764c")");
        QTest::newRow("nbsp") << QString::fromUtf16(u"\u00a0") << QByteArray(R"("\u00a0")");
        // U+1F600 lies above U+FFFF and takes two escapes: 0x1F600 - 0x10000 = 0xF600, whose upper
        // ten bits give d83d and lower ten de00.
        QTest::newRow("pictograph as pair") << QString::fromUtf8("😀") << QByteArray(R"("\ud83d\ude00")");
        // Half a pair is not valid Unicode, yet it is written as its own escape, neither dropped
        // nor replaced.
        QTest::newRow("lone surrogate") << QString(QChar(0xDC00)) << QByteArray(R"("\udc00")");
    }
    void escapes()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, wire);
        QCOMPARE(write_json(JValue(text)), wire);
    }

    void researchAskMemberOrder()
    {
        // The question q2 is also the last turn of the history. The caller puts it there;
        // research_ask() writes the turns as given.
        const std::vector<Turn> history{{"user", "q1"}, {"assistant", "a1"}, {"user", "q2"}};
        const QByteArray wire = write_json(msg::research_ask("q2", "query", true, history));
        QCOMPARE(wire, QByteArray(R"({"type": "research_ask", "text": "q2", "mode": "query", "use_lit": true, )"
                                  R"("history": [{"role": "user", "content": "q1"}, {"role": "assistant", "content": "a1"}, )"
                                  R"({"role": "user", "content": "q2"}]})"));
        // An empty history is still sent, as [], and the text is not added to it.
        QCOMPARE(write_json(msg::research_ask("x", "write", false, {})),
                 QByteArray(R"({"type": "research_ask", "text": "x", "mode": "write", "use_lit": false, "history": []})"));
        QCOMPARE(write_json(msg::upload_start("doc_ocr_start", "a.png", 262145)),
                 QByteArray(R"({"type": "doc_ocr_start", "name": "a.png", "size": 262145})"));
        // 300 * 1024 * 1024 bytes, written as plain digits with no fraction or exponent.
        QCOMPARE(write_json(msg::upload_start("research_asr_start", "big.wav", 314572800LL)),
                 QByteArray(R"({"type": "research_asr_start", "name": "big.wav", "size": 314572800})"));
    }

    void lastTurnsWindow()
    {
        std::vector<Turn> turns;
        // Odd numbers are the user's turns and even ones the assistant's, so the content tells a
        // turn's place.
        for (int i = 1; i <= 12; ++i) turns.push_back({i % 2 ? "user" : "assistant", QString::number(i)});
        const auto window = last_turns(turns);
        QCOMPARE(window.size(), std::size_t(10));
        // Ten of twelve turns stay: 1 and 2 drop out, and the window opens with 3, a user turn.
        QCOMPARE(window.front().content, QStringLiteral("3"));
        QCOMPARE(window.back().content, QStringLiteral("12"));
        // A list shorter than the window comes back whole.
        QCOMPARE(last_turns({{"user", "only"}}).size(), std::size_t(1));
    }

    void readerAccepts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("spaces between tokens") << QStringLiteral(" { \"type\" :\n\"x\" , \"a\" : [ 1 , 2 ] } ");
        QTest::newRow("raw utf8 text") << QString::fromUtf8(R"({"type":"x","msg":"錯誤😀"})");
        QTest::newRow("escaped pair") << QStringLiteral(R"({"type":"x","msg":"\ud83d\ude00"})");
        QTest::newRow("lone surrogate escape") << QStringLiteral(R"({"type":"x","msg":"\ud800"})");
        // This row and the next two show that the outermost value need not be an object.
        QTest::newRow("list") << QStringLiteral("[1, 2]");
        QTest::newRow("number") << QStringLiteral("12");
        QTest::newRow("text") << QStringLiteral("\"t\"");
        QTest::newRow("non-finite as Python writes it") << QStringLiteral(R"({"seconds": NaN})");
    }
    void readerAccepts()
    {
        QFETCH(QString, text);
        JValue v;
        // Checks acceptance only; what the values read as is tested in memberLookup(),
        // numberText() and roundTrip().
        QVERIFY(parse_json(text, v));
    }

    void readerRejects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("not json") << QStringLiteral("hello");
        // A complete value is not enough: what follows it may be white space, as in the first
        // accepted row, but nothing else.
        QTest::newRow("trailing garbage") << QStringLiteral("{} x");
        QTest::newRow("unterminated") << QStringLiteral(R"({"type":"x")");
        // Not a raw literal, so the text holds a real line break. The next row is raw and holds a
        // backslash followed by x.
        QTest::newRow("raw control in text") << QStringLiteral("\"a\nb\"");
        QTest::newRow("bad escape") << QStringLiteral(R"("\x")");
        QTest::newRow("single quotes") << QStringLiteral("{'type':'x'}");
        QTest::newRow("leading zero") << QStringLiteral("01");
        // The brackets balance, so depth is the one reason to refuse this text. A reader that
        // calls itself for each level could otherwise run out of stack.
        QTest::newRow("deep nesting") << QString(100000, u'[') + QString(100000, u']');
    }
    void readerRejects()
    {
        QFETCH(QString, text);
        JValue v;
        QVERIFY(!parse_json(text, v));
    }

    void numberText_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("printed");
        QTest::newRow("whole") << "12" << "12";
        QTest::newRow("fraction") << "12.5" << "12.5";
        // A number remembers whether it was written as a whole: 8.0 keeps its fraction, while 12
        // above gains none.
        QTest::newRow("written with .0") << "8.0" << "8.0";
        QTest::newRow("zero") << "0" << "0";
        QTest::newRow("negative") << "-3" << "-3";
        // An exponent makes the number a double even when its value is whole, hence the .0.
        QTest::newRow("exponent") << "1e3" << "1000.0";
        QTest::newRow("shortest round trip") << "0.1" << "0.1";
        QTest::newRow("long fraction") << "3.14159265358979" << "3.14159265358979";
        // Thirty digits exceed both a 64-bit integer and a double's precision, so the digits
        // themselves must be kept.
        QTest::newRow("big whole stays as written") << "123456789012345678901234567890" << "123456789012345678901234567890";

        // Plain decimals while the decimal exponent lies in -4..15, exponent
        // form outside, as Python's repr and the shortest round-trip
        // formatters of other languages print them.
        QTest::newRow("1e5 plain") << "100000.0" << "100000.0";
        QTest::newRow("1e-4 plain") << "0.0001" << "0.0001";
        QTest::newRow("exponent -4, several digits") << "0.00012345" << "0.00012345";
        QTest::newRow("exponent -5") << "0.00001" << "1e-05";
        QTest::newRow("exponent -5, several digits") << "0.000012345" << "1.2345e-05";
        QTest::newRow("exponent -7") << "1.5e-07" << "1.5e-07";
        QTest::newRow("exponent 15") << "1e15" << "1000000000000000.0";
        QTest::newRow("exponent 15, all digits") << "1234567890123456.5" << "1234567890123456.5";
        // Doubles of this size lie 2 apart, which makes this the last one before the form changes
        // at 1e16.
        QTest::newRow("largest below 1e16") << "9999999999999998.0" << "9999999999999998.0";
        QTest::newRow("exponent 16") << "1e16" << "1e+16";
        // The odd ...567 falls between two doubles and reads as ...568; seventeen digits are
        // needed to name that one.
        QTest::newRow("exponent 16, digits") << "12345678901234567.0" << "1.2345678901234568e+16";
        QTest::newRow("exponent 100") << "1e100" << "1e+100";
        QTest::newRow("exponent -100") << "2.5E-100" << "2.5e-100";
        QTest::newRow("largest double") << "1.7976931348623157e308" << "1.7976931348623157e+308";
        QTest::newRow("smallest subnormal") << "5e-324" << "5e-324";
        QTest::newRow("negative plain") << "-100000.0" << "-100000.0";
        QTest::newRow("negative exponent form") << "-0.00001" << "-1e-05";
        // The sign of zero is kept, although truth() counts -0.0 as false like any other zero.
        QTest::newRow("negative zero") << "-0.0" << "-0.0";
        QTest::newRow("zero with exponent") << "0e0" << "0.0";
        QTest::newRow("whole with exponent") << "25e-1" << "2.5";
        QTest::newRow("seconds with a fraction") << "42.123" << "42.123";
        // The nearest double is the one that 0.1 names, so the shorter text is printed.
        QTest::newRow("shortest, not the written digits") << "0.10000000000000000001" << "0.1";
    }
    void numberText()
    {
        QFETCH(QString, token);
        QFETCH(QString, printed);
        JValue v;
        QVERIFY(parse_json(token, v));
        QVERIFY(v.isNumber());
        QCOMPARE(number_text(v), printed);
    }

    void truth_data()
    {
        QTest::addColumn<QString>("json"); // the value of "on"; empty = absent
        QTest::addColumn<bool>("truth");
        QTest::newRow("absent") << "" << false;
        QTest::newRow("null") << "null" << false;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("zero fraction") << "0.0" << false;
        QTest::newRow("negative zero") << "-0.0" << false;
        QTest::newRow("empty text") << "\"\"" << false;
        QTest::newRow("empty list") << "[]" << false;
        QTest::newRow("empty object") << "{}" << false;
        QTest::newRow("true") << "true" << true;
        QTest::newRow("one") << "1" << true;
        QTest::newRow("fraction") << "0.5" << true;
        QTest::newRow("text reading false") << "\"false\"" << true;
        // Text is not read as a number: "0" has one character and is true, while a bare 0 is
        // false.
        QTest::newRow("text zero") << "\"0\"" << true;
        QTest::newRow("list of false") << "[false]" << true;
        QTest::newRow("object") << "{\"a\":0}" << true;
    }
    void truth()
    {
        QFETCH(QString, json);
        QFETCH(bool, truth);
        JValue m;
        QVERIFY(parse_json(json.isEmpty() ? QStringLiteral("{\"type\":\"edge_ai_state\"}")
                                          : QStringLiteral("{\"type\":\"edge_ai_state\",\"on\":%1}").arg(json),
                           m));
        // Looking up a member that is not there gives an absent value, which counts as false, so
        // callers need no test for presence.
        QCOMPARE(m["on"].truthy(), truth);
    }

    void memberLookup()
    {
        JValue m;
        // The member msg appears twice and the later one wins, even though the first is a number
        // and the last is text.
        QVERIFY(parse_json(QStringLiteral(R"({"type":"a","msg":1,"msg":"last"})"), m));
        QCOMPARE(m["msg"].text(), QStringLiteral("last"));
        QVERIFY(m["missing"].isAbsent());
        // Asking text or a number for a member yields absent instead of failing, so lookups can be
        // chained without checks.
        QCOMPARE(m["type"]["deeper"].isAbsent(), true);
        QCOMPARE(JValue(12)["x"].isAbsent(), true);
        QVERIFY(m["msg"].isString());
        JValue n;
        QVERIFY(parse_json(QStringLiteral(R"({"msg":null,"t":5})"), n));
        QCOMPARE(n["msg"].text(), QString()); // null shows as nothing
        // text() does not convert: the number 5 gives an empty text, the same as null.
        QCOMPARE(n["t"].text(), QString());
    }

    void roundTrip()
    {
        const JValue original = JValue::object({{"type", "x"}, {"s", QString::fromUtf8("中\u0001😀\"")},
                                                {"n", 262144}, {"b", false}, {"l", JArray{JValue(1), JValue("a")}}});
        JValue back;
        // The writer escapes everything beyond ASCII, so reading its bytes as Latin-1 loses
        // nothing.
        QVERIFY(parse_json(QString::fromLatin1(write_json(original)), back));
        QVERIFY(back == original);
    }
};

// Nothing here draws, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestJson)
#include "test_json.moc"
