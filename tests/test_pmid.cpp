// Finding PMID citations in a text and splitting it into plain runs and
// citations.

#include "panels/pmid.h"

#include <QTest>

using namespace vesk;

namespace {

// A piece as "plain:<text>" or "cite:<digits>:<text>", so a whole split reads as one list.
QStringList described(const QString &text)
{
    QStringList out;
    // Marks where the pieces so far end. Each piece must start exactly there, so a hole, an
    // overlap or a wrong order replaces the whole list with one message that no expected list
    // holds. For "a [PMID 123456]" the first piece covers 0 to 2, and the second starts at 2 and
    // ends at 15, the size of the text.
    qsizetype covered = 0;
    for (const PmidPiece &p : scan_pmid_citations(text)) {
        if (p.start != covered) return {QStringLiteral("gap or overlap at %1").arg(p.start)};
        covered = p.start + p.length;
        const QString piece = text.mid(p.start, p.length);
        // The digits come from the piece's own field and the form from its offsets, so a wrong
        // number and a wrong range both show up in the comparison.
        out.append(p.isCitation() ? QStringLiteral("cite:%1:%2").arg(p.pmid, piece) : QStringLiteral("plain:") + piece);
    }
    // A missing tail is added to the list instead of replacing it, so the failure output still
    // shows the pieces that were found.
    if (covered != text.size()) out.append(QStringLiteral("text not covered to its end"));
    return out;
}

// A code point above U+FFFF gives a string of two UTF-16 units. Writing white space by number also
// keeps invisible characters readable in the rows below.
QString u(char32_t c) { return QString::fromUcs4(&c, 1); }

} // namespace

// Qt Test calls each _data slot first and then runs the slot of the same name once per row.
// pattern() and split() compare through described(), while the other two call their function
// directly.
class TestPmid : public QObject {
    Q_OBJECT
private slots:
    void pattern_data();
    void pattern();
    void split_data();
    void split();
    void cutShort_data();
    void cutShort();
    void citedPmids_data();
    void citedPmids();
};

// Each form stands between plain text, so a citation must come out whole with
// the text around it untouched, and a non-citation must leave one plain run.
void TestPmid::pattern_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("pmid"); // empty: no citation

    // The limits are six and nine digits, tested on both sides. The count is of characters and not
    // of value: 000123 has six and passes, though as a number it is 123.
    QTest::newRow("six digits") << "[PMID 123456]" << "123456";
    QTest::newRow("nine digits") << "[PMID 123456789]" << "123456789";
    QTest::newRow("leading zeros kept") << "[PMID 000123]" << "000123";
    QTest::newRow("five digits") << "[PMID 12345]" << "";
    QTest::newRow("ten digits") << "[PMID 1234567890]" << "";

    // From here to the hair space and beyond, the gap may be one or more white space characters of
    // many kinds, line breaks included. The form must come back with its gap unchanged.
    QTest::newRow("two spaces") << "[PMID  1234567]" << "1234567";
    QTest::newRow("tab") << "[PMID\t1234567]" << "1234567";
    QTest::newRow("line feed") << "[PMID\n1234567]" << "1234567";
    QTest::newRow("carriage return and line feed") << "[PMID\r\n1234567]" << "1234567";
    QTest::newRow("vertical tab") << "[PMID\v1234567]" << "1234567";
    QTest::newRow("no-break space") << QString("[PMID" + u(0x00A0) + "1234567]") << "1234567";
    QTest::newRow("ideographic space") << QString("[PMID" + u(0x3000) + "1234567]") << "1234567";
    // QChar::isSpace() says no to U+001C and U+001F, so a white space test built on it alone would
    // fail this row and the next.
    QTest::newRow("file separator") << QString("[PMID" + u(0x001C) + "1234567]") << "1234567";
    QTest::newRow("unit separator") << QString("[PMID" + u(0x001F) + "1234567]") << "1234567";
    QTest::newRow("next line") << QString("[PMID" + u(0x0085) + "1234567]") << "1234567";
    QTest::newRow("hair space") << QString("[PMID" + u(0x200A) + "1234567]") << "1234567";
    QTest::newRow("line separator") << QString("[PMID" + u(0x2028) + "1234567]") << "1234567";
    QTest::newRow("narrow no-break space") << QString("[PMID" + u(0x202F) + "1234567]") << "1234567";
    // This character and the one in the next row are invisible, but Unicode classes both as format
    // characters, so they cannot serve as the gap.
    QTest::newRow("zero-width space is no white space") << QString("[PMID" + u(0x200B) + "1234567]") << "";
    QTest::newRow("Mongolian vowel separator is no white space") << QString("[PMID" + u(0x180E) + "1234567]") << "";

    // The split reports digits in the script they were written in. Turning them into ASCII is left
    // to cited_pmids(), tested further down.
    QTest::newRow("full-width digits as written") << "[PMID １２３４５６７]" << "１２３４５６７";
    QTest::newRow("Arabic-Indic digits as written") << "[PMID ١٢٣٤٥٦٧٨]" << "١٢٣٤٥٦٧٨";
    // Six code points, twelve UTF-16 units: the count is of characters.
    QTest::newRow("digits above U+FFFF count once each")
        << QString("[PMID " + u(0x1D7CE) + u(0x1D7CF) + u(0x1D7D0) + u(0x1D7D1) + u(0x1D7D2) + u(0x1D7D3) + "]")
        << QString(u(0x1D7CE) + u(0x1D7CF) + u(0x1D7D0) + u(0x1D7D1) + u(0x1D7D2) + u(0x1D7D3));
    QTest::newRow("ten characters above U+FFFF are too many")
        << QString("[PMID " + QString(u(0x1D7CE)).repeated(10) + "]") << "";
    // Unicode gives superscripts a digit value but puts them in category No, not Nd, so having a
    // digit value is not enough to count.
    QTest::newRow("superscript digits are no decimal digits") << "[PMID ¹²³⁴⁵⁶]" << "";

    QTest::newRow("lower-case pmid") << "[pmid 1234567]" << "";
    QTest::newRow("mixed-case Pmid") << "[Pmid 1234567]" << "";
    QTest::newRow("colon after PMID") << "[PMID: 1234567]" << "";
    QTest::newRow("no white space") << "[PMID1234567]" << "";
    // After the digits only the closing bracket may follow. The comma spoils the whole form, and
    // neither number is picked out of it.
    QTest::newRow("a list in one pair of brackets") << "[PMID 1234567, 2345678]" << "";
    QTest::newRow("blank before the closing bracket") << "[PMID 1234567 ]" << "";
    // The test puts "。" after this form, so the digits are followed by a wrong character and not
    // by the end of the text. The open end is the subject of cutShort().
    QTest::newRow("no closing bracket") << "[PMID 1234567" << "";
    QTest::newRow("a letter among the digits") << "[PMID 123a4567]" << "";
}

void TestPmid::pattern()
{
    QFETCH(QString, form);
    QFETCH(QString, pmid);

    const QString before = QStringLiteral("見"), after = QStringLiteral("。");
    // An empty pmid column chooses the single plain run. "[PMID 12345]" must give just
    // "plain:見[PMID 12345]。", while "[PMID 123456]" must give "plain:見", "cite:123456:[PMID
    // 123456]" and "plain:。".
    const QStringList expected = pmid.isEmpty()
        ? QStringList{QStringLiteral("plain:") + before + form + after}
        : QStringList{QStringLiteral("plain:") + before, QStringLiteral("cite:%1:%2").arg(pmid, form),
                      QStringLiteral("plain:") + after};
    QCOMPARE(described(before + form + after), expected);
}

void TestPmid::split_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pieces");

    QTest::newRow("empty text: no pieces") << QString() << QStringList{};
    QTest::newRow("no citation: one plain run") << "前言 [PMID 12] 結論" << QStringList{"plain:前言 [PMID 12] 結論"};
    // No empty plain piece may appear before, between or after citations; this row and the next
    // would show one as an extra "plain:" entry.
    QTest::newRow("a citation alone") << "[PMID 123456]" << QStringList{"cite:123456:[PMID 123456]"};
    QTest::newRow("adjacent citations, at both ends")
        << "[PMID 123456][PMID 654321]" << QStringList{"cite:123456:[PMID 123456]", "cite:654321:[PMID 654321]"};
    QTest::newRow("citation first, plain last")
        << "[PMID 123456] 之後" << QStringList{"cite:123456:[PMID 123456]", "plain: 之後"};
    QTest::newRow("plain first, citation last")
        << "之前 [PMID 123456]" << QStringList{"plain:之前 ", "cite:123456:[PMID 123456]"};
    // The split keeps repeats, since every stretch of text must be covered. Dropping them is the
    // work of cited_pmids().
    QTest::newRow("the same PMID twice")
        << "a [PMID 123456] b [PMID 123456]"
        << QStringList{"plain:a ", "cite:123456:[PMID 123456]", "plain: b ", "cite:123456:[PMID 123456]"};
    // After the failed start at 0 the scan must try again inside the text it has already looked
    // at, because the whole citation starts at 6. Skipping past the second bracket would lose it.
    QTest::newRow("a broken citation before a whole one")
        << "[PMID [PMID 1234567]" << QStringList{"plain:[PMID ", "cite:1234567:[PMID 1234567]"};
    QTest::newRow("a citation inside brackets")
        << "[[PMID 1234567]]" << QStringList{"plain:[", "cite:1234567:[PMID 1234567]", "plain:]"};

    // A lone surrogate (a JSON escape can make one) must not cost the text its links.
    const QString high(QChar(0xD800)), low(QChar(0xDC00));
    // No two halves stand next to each other here, so none of them form a pair. Each must come
    // back unchanged: a detour through UTF-8 would replace it and fail the comparison.
    QTest::newRow("lone surrogates around citations")
        << QString(high + "a [PMID 123456]" + low + "[PMID 654321] b" + high)
        << QStringList{"plain:" + high + "a ", "cite:123456:[PMID 123456]", "plain:" + low,
                       "cite:654321:[PMID 654321]", "plain: b" + high};
}

void TestPmid::split()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pieces);
    QCOMPARE(described(text), pieces);
}

// A text that arrives in pieces: where the next piece may complete a citation.
void TestPmid::cutShort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("at"); // -1: nothing to wait for

    QTest::newRow("empty") << QString() << -1;
    QTest::newRow("no bracket") << "答案如下" << -1;
    // Offsets count from 0 in UTF-16 units: the character is at 0, the blank at 1 and the bracket
    // at 2. The answer is the bracket's place, however much of the form follows it.
    QTest::newRow("a lone bracket") << "見 [" << 2;
    QTest::newRow("[PM") << "見 [PM" << 2;
    QTest::newRow("[PMID") << "見 [PMID" << 2;
    QTest::newRow("[PMID and white space") << QString("見 [PMID \t\u3000") << 2;
    QTest::newRow("a line break read from a view") << QString("[PMID\u2029") << 0;
    QTest::newRow("some digits") << "見 [PMID 1234" << 2;
    // At nine digits only the bracket can still complete the form, so the text is held back; the
    // tenth digit two rows below ends the wait.
    QTest::newRow("nine digits, waiting for the bracket") << "[PMID 123456789" << 0;
    QTest::newRow("full-width digits") << "[PMID １２３" << 0;
    QTest::newRow("ten digits can no longer be one") << "[PMID 1234567890" << -1;
    QTest::newRow("a complete citation") << "見 [PMID 123456]" << -1;
    // The complete citation takes 0 to 12, then come a blank, one character and a blank, so the
    // open bracket is at 16. A finished citation is not held back with it.
    QTest::newRow("a complete one, then a beginning") << "[PMID 123456] 與 [PMID 65" << 16;
    QTest::newRow("lower case") << "[pmid 1234" << -1;
    QTest::newRow("a colon") << "[PMID: 1234" << -1;
    QTest::newRow("no white space before the digits") << "[PMID1234" << -1;
    QTest::newRow("a letter after the digits") << "[PMID 1234a" << -1;
    // The bracket at 0 is already ruled out by the x, so the place to wait from is the second one,
    // at 8.
    QTest::newRow("a broken one before the last bracket") << "[PMID x [PMI" << 8;
    QTest::newRow("text after the bracket") << "[CITATION NEEDED" << -1;
    QTest::newRow("a lone surrogate after the bracket") << QString("[PMID " + QString(QChar(0xD800))) << -1;
}

void TestPmid::cutShort()
{
    QFETCH(QString, text);
    QFETCH(int, at);
    // With nothing to wait for, the function returns the size of the text, so the result is in
    // both cases the length of the part that is settled. The cast gives both sides of QCOMPARE one
    // type.
    QCOMPARE(pmid_cut_short_at(text), at < 0 ? text.size() : qsizetype(at));
}

// What the "🔗 複製 PMID" buttons copy: each paper once, as PubMed numbers it.
void TestPmid::citedPmids_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pmids");

    QTest::newRow("no citation") << "PMID 123456, pmid [12345678]" << QStringList{};
    // The order is that of first appearance and not of the numbers, so 2345678 stays ahead of
    // 123456.
    QTest::newRow("order of first citation, repeats once")
        << "b [PMID 2345678] a [PMID 123456] b again [PMID 2345678] c [PMID 3456789] a [PMID 123456]"
        << QStringList{"2345678", "123456", "3456789"};
    QTest::newRow("full-width digits in ASCII") << "[PMID １２３４５６７]" << QStringList{"1234567"};
    QTest::newRow("Arabic-Indic digits in ASCII") << "[PMID ١٢٣٤٥٦٧٨]" << QStringList{"12345678"};
    // U+1D7CE to U+1D7D3 are the digits 0 to 5 in one style, hence 012345. The leading zero stays
    // because the result is text.
    QTest::newRow("digits above U+FFFF in ASCII")
        << QString("[PMID " + u(0x1D7CE) + u(0x1D7CF) + u(0x1D7D0) + u(0x1D7D1) + u(0x1D7D2) + u(0x1D7D3) + "]")
        << QStringList{"012345"};
    // Repeats have to be found after the digits are turned into ASCII; compared as written, these
    // three would all differ.
    QTest::newRow("one paper in two scripts is one")
        << "[PMID １２３４５６７] and [PMID 1234567] and [PMID ١٢٣٤٥٦٧]" << QStringList{"1234567"};
    QTest::newRow("leading zeros kept, as the link keeps them") << "[PMID 000123]" << QStringList{"000123"};
    QTest::newRow("every white space the pattern takes")
        << QString("[PMID\t111111] [PMID\n222222] [PMID" + u(0x00A0) + "333333] [PMID" + u(0x3000)
                   + "444444] [PMID" + u(0x2029) + "555555]")
        << QStringList{"111111", "222222", "333333", "444444", "555555"};
    QTest::newRow("adjacent citations") << "[PMID 123456][PMID 654321]" << QStringList{"123456", "654321"};
    // Only the last form is valid. The list in one pair of brackets adds neither of its numbers.
    QTest::newRow("forms that are no citation are left out")
        << "[PMID 12345] [PMID 1234567890] [PMID: 1234567] [PMID 1234567, 2345678] [PMID 7654321]"
        << QStringList{"7654321"};
}

void TestPmid::citedPmids()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pmids);
    QCOMPARE(cited_pmids(text), pmids);
}

// The tested functions work on strings alone, so a core application is enough and the test needs
// no display.
QTEST_GUILESS_MAIN(TestPmid)
#include "test_pmid.moc"
