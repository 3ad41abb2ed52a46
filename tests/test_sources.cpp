// The one line that each element of a sources list becomes.

#include "link/json.h"
#include "panels/sources.h"

#include <QTest>

using namespace vesk;

class TestSources : public QObject {
    Q_OBJECT
private slots:
    void formatsOneElement_data();
    void formatsOneElement();
};

void TestSources::formatsOneElement_data()
{
    QTest::addColumn<QString>("element"); // as the box writes it
    QTest::addColumn<QString>("line");

    // Texts are trimmed with the system's own white space, separators included.
    QTest::newRow("text") << R"("Smith 2021, NEJM")" << "Smith 2021, NEJM";
    QTest::newRow("text with wide and control white space")
        << R"("\u3000\u001f Lancet 2020 \u00a0\n")" << "Lancet 2020";
    QTest::newRow("blank text") << R"(" \t ")" << "";

    QTest::newRow("tag, title and source") << R"({"tag":"PMID 123","title":"Trial A","source":"NEJM 2021"})"
                                           << "[PMID 123] Trial A — NEJM 2021";
    QTest::newRow("fields trimmed one by one")
        << R"({"tag":"  G1 ","title":"\u3000Guideline ","source":" ESC 2023\n"})" << "[G1] Guideline — ESC 2023";
    QTest::newRow("tag alone") << R"({"tag":"PMID 9"})" << "[PMID 9]";
    QTest::newRow("title alone") << R"({"title":"Trial B"})" << "Trial B";
    QTest::newRow("source alone") << R"({"source":"BMJ"})" << "— BMJ";
    QTest::newRow("source equal to title after trimming") << R"({"title":"Same ","source":" Same"})" << "Same";
    QTest::newRow("source differing from title in case") << R"({"title":"abc","source":"ABC"})" << "abc — ABC";
    // The pieces are joined as they are: no title leaves both blanks in place.
    QTest::newRow("tag and source") << R"({"tag":"T","source":"S"})" << "[T]  — S";
    QTest::newRow("excerpt and other fields ignored")
        << R"({"title":"T","excerpt":"long text","pmid":"1","url":"u"})" << "T";
    QTest::newRow("false, null and blank fields count as empty")
        << R"({"tag":false,"title":null,"source":"  "})" << "";
    QTest::newRow("empty record") << "{}" << "";

    // Kinds the box does not send: a number still reads as itself, the rest as nothing.
    QTest::newRow("number fields") << R"({"tag":2021,"title":"T","source":12.5})" << "[2021] T — 12.5";
    QTest::newRow("list and record fields") << R"({"tag":["a"],"title":{"x":1},"source":true})" << "";
    QTest::newRow("number element") << "42" << "";
    QTest::newRow("list element") << R"(["Trial A"])" << "";
    QTest::newRow("null element") << "null" << "";
}

void TestSources::formatsOneElement()
{
    QFETCH(QString, element);
    QFETCH(QString, line);
    JValue v;
    QVERIFY2(parse_json(element, v), qPrintable(element));
    QCOMPARE(_fmt_src(v), line);
}

QTEST_APPLESS_MAIN(TestSources)
#include "test_sources.moc"
