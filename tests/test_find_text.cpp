// The rules of find and zoom that need no window: folding, matching, the
// steps through the matches and through the text sizes.

#include "app/find_text.h"
#include "app/zoom_steps.h"

#include <QTest>

using namespace vesk;

namespace {
// The length is passed along because a string_view need not end in a zero. Characters above U+FFFF
// become surrogate pairs, so U"x🔬X" is three code points here but four units in the QString.
QString u32(std::u32string_view s) { return QString::fromUcs4(s.data(), qsizetype(s.size())); }
std::vector<int> starts(std::initializer_list<int> l) { return std::vector<int>(l); }
} // namespace

// Qt Test stores data columns through the meta-type system, so the vector type has to be known
// there before addColumn() and QFETCH can carry lists of match starts.
Q_DECLARE_METATYPE(std::vector<int>)

class TestFindText : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this with the test by name alone: the function without "_data" runs once for
    // each row added here.
    void foldingMatchesFormsAndCaseUnitForUnit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folded");
        QTest::newRow("ascii case") << QStringLiteral("SGLT2 Inhibitor") << QStringLiteral("sglt2 inhibitor");
        QTest::newRow("full-width letters and digits") << QStringLiteral("ＳＧＬＴ２") << QStringLiteral("sglt2");
        QTest::newRow("full-width lower case") << QStringLiteral("ｈｒ") << QStringLiteral("hr");
        QTest::newRow("full-width punctuation") << QStringLiteral("（ＨＲ０.７４）") << QStringLiteral("(hr0.74)");
        QTest::newRow("ideographic space") << QStringLiteral("心\u3000衰") << QStringLiteral("心 衰");
        // These two lie outside the run of full-width ASCII forms, which sit 0xFEE0 above their
        // plain ones: U+FFE5 less 0xFEE0 would be U+0105, not the yen sign U+00A5.
        QTest::newRow("full-width yen and pound") << QStringLiteral("\uFFE5\uFFE1") << QStringLiteral("\u00A5\u00A3");
        QTest::newRow("Chinese stays") << QStringLiteral("本週心衰竭") << QStringLiteral("本週心衰竭");
        QTest::newRow("Greek and accented") << QStringLiteral("ΑΒΓ Ünïcode") << QStringLiteral("αβγ ünïcode");
        // Lower case has two sigmas, and a capital stands for both. Folding all three to σ lets
        // either spelling of the word find the other.
        QTest::newRow("final sigma as sigma") << QStringLiteral("ΟΔΟΣ οδος") << QStringLiteral("οδοσ οδοσ");
        // Full Unicode case folding turns ß into "ss". That would make six units seven and move
        // the positions after it, so the letter has to stay.
        QTest::newRow("sharp s keeps one unit") << QStringLiteral("Straße") << QStringLiteral("straße");
        QTest::newRow("Kelvin sign") << QStringLiteral("\u212A") << QStringLiteral("k");
        // A pair folds to a pair: 𐐀 (U+10400) to 𐐨 (U+10428).
        QTest::newRow("supplementary letter") << u32(U"A\U00010400b") << u32(U"a\U00010428b");
        QTest::newRow("pictograph stays") << u32(U"x🔬X") << u32(U"x🔬x");
        // The unit after a high half is not a low half here, so it must be folded as a letter of
        // its own and not be skipped as part of a pair.
        QTest::newRow("lone high surrogate") << QString(QChar(0xD801)) + QStringLiteral("A")
                                             << QString(QChar(0xD801)) + QStringLiteral("a");
        QTest::newRow("lone low surrogate") << QStringLiteral("A") + QChar(0xDC00) << QStringLiteral("a") + QChar(0xDC00);
        QTest::newRow("empty") << QString() << QString();
    }
    void foldingMatchesFormsAndCaseUnitForUnit()
    {
        QFETCH(QString, text);
        QFETCH(QString, folded);
        const QString out = fold_for_find(text);
        QCOMPARE(out, folded);
        QCOMPARE(out.size(), text.size()); // positions map one to one
    }

    void matchesAreFoundFromLeftToRight_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<std::vector<int>>("expected");
        // "SGLT2", a space, 與 and a space take 0 to 7, so the second form starts at 8 and, by the
        // same count, the third at 16.
        QTest::newRow("mixed widths and cases") << QStringLiteral("SGLT2 與 ＳＧＬＴ２ 與 sglt2") << QStringLiteral("Sglt2")
                                                << starts({0, 8, 16});
        QTest::newRow("full-width needle") << QStringLiteral("SGLT2 x sglt2") << QStringLiteral("ＳＧＬＴ２") << starts({0, 8});
        // The search goes on behind the match, at 2. Going on from 1 would give 0, 1, 2 and
        // highlights lying over one another.
        QTest::newRow("no overlap") << QStringLiteral("aaaa") << QStringLiteral("aa") << starts({0, 2});
        QTest::newRow("Chinese") << QStringLiteral("心衰竭住院，心衰竭") << QStringLiteral("心衰竭") << starts({0, 6});
        QTest::newRow("none") << QStringLiteral("abc") << QStringLiteral("x") << starts({});
        QTest::newRow("empty needle") << QStringLiteral("abc") << QString() << starts({});
        QTest::newRow("needle longer than text") << QStringLiteral("ab") << QStringLiteral("abc") << starts({});
        // Positions count UTF-16 units, as the document does: the pictograph is two.
        QTest::newRow("after a pictograph") << u32(U"🔬 PMID 🔬 pmid") << QStringLiteral("pmid") << starts({3, 11});
        // The pictograph after "a" takes units 1 and 2 and "b" takes 3, so the second one starts
        // at 4.
        QTest::newRow("pictograph needle") << u32(U"a🔬b🔬") << u32(U"🔬") << starts({1, 4});
    }
    void matchesAreFoundFromLeftToRight()
    {
        QFETCH(QString, text);
        QFETCH(QString, needle);
        QFETCH(std::vector<int>, expected);
        // Text and needle go through the same fold, so it does not matter which of them is
        // full-width. As the fold keeps the length, the starts are valid in the unfolded text too.
        QCOMPARE(find_all(fold_for_find(text), fold_for_find(needle)), expected);
    }

    void aMatchNeverCutsAPairInTwo()
    {
        // A lone half typed into the field finds no half of a whole pair.
        const QString text = u32(U"x🔬y");
        // Units 1 and 2 are the two halves of the pictograph; "x" is unit 0 and "y" unit 3.
        const QString high(QChar(text.at(1)));
        const QString low(QChar(text.at(2)));
        QCOMPARE(find_all(fold_for_find(text), high), starts({}));
        QCOMPARE(find_all(fold_for_find(text), low), starts({}));
        // A lone half in the text is found by itself.
        const QString lone = QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b");
        QCOMPARE(find_all(lone, QString(QChar(0xD83D))), starts({1}));
    }

    void stepsWrapAround_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("expected");
        QTest::newRow("next") << 0 << 3 << true << 1;
        QTest::newRow("next from the last wraps") << 2 << 3 << true << 0;
        QTest::newRow("previous") << 2 << 3 << false << 1;
        QTest::newRow("previous from the first wraps") << 0 << 3 << false << 2;
        // -1 stands for no current match: forward then begins at the first, backward at the last.
        QTest::newRow("next without a current") << -1 << 3 << true << 0;
        QTest::newRow("previous without a current") << -1 << 3 << false << 2;
        QTest::newRow("one match stays") << 0 << 1 << true << 0;
        // With no matches there is no index to step to, so the answer stays -1.
        QTest::newRow("none") << -1 << 0 << true << -1;
        // An index can outlive the list it was taken from. The step must still land inside the new
        // count.
        QTest::newRow("current beyond a shrunk count") << 5 << 3 << true << 0;
    }
    void stepsWrapAround()
    {
        QFETCH(int, current);
        QFETCH(int, count);
        QFETCH(bool, forward);
        QFETCH(int, expected);
        QCOMPARE(step_match(current, count, forward), expected);
    }

    void theFirstMatchFromAPlace()
    {
        const std::vector<int> s{5, 10, 20};
        QCOMPARE(first_match_from(s, 0), 0);
        // The place itself counts: from 10 the match at 10 is taken, from 11 the one at 20. The
        // result is an index into the list, not a position.
        QCOMPARE(first_match_from(s, 10), 1);
        QCOMPARE(first_match_from(s, 11), 2);
        QCOMPARE(first_match_from(s, 21), 0); // none after: the first of all
        QCOMPARE(first_match_from({}, 0), -1);
    }

    void zoomStepsStayWithinTheirEnds()
    {
        QCOMPARE(ZOOM_STEPS.front(), 70);
        QCOMPARE(ZOOM_STEPS.back(), 250);
        // zoom_step() gives back its argument at an end, and that alone stops these loops.
        std::vector<int> up{ZOOM_DESIGNED};
        while (zoom_step(up.back(), true) != up.back()) up.push_back(zoom_step(up.back(), true));
        QCOMPARE(up, (std::vector<int>{100, 110, 125, 150, 175, 200, 225, 250}));
        std::vector<int> down{ZOOM_DESIGNED};
        while (zoom_step(down.back(), false) != down.back()) down.push_back(zoom_step(down.back(), false));
        QCOMPARE(down, (std::vector<int>{100, 90, 80, 70}));
        // From a size between the steps, to the neighbouring step.
        QCOMPARE(zoom_step(120, true), 125);
        QCOMPARE(zoom_step(120, false), 110);
    }

    void zoomedSizesNeverDrift()
    {
        // 9 pt through every step up and back down, each from the last.
        double points = 9;
        int at = ZOOM_DESIGNED;
        // The way down also skips steps, such as 200 to 150, so the ratios are not just those
        // between neighbours.
        for (int s : {110, 125, 150, 175, 200, 225, 250, 225, 200, 150, 100, 90, 80, 70, 80, 100}) {
            points = zoomed_points(points, at, s);
            at = s;
        }
        // QCOMPARE on doubles allows only a relative difference of about one in 10^12, so a size
        // rounded on the way, such as 11.25 to 11, would show.
        QCOMPARE(points, 9.0);
        QCOMPARE(zoomed_points(9, 100, 250), 22.5);
        QCOMPARE(zoomed_points(10, 100, 70), 7.0);
    }
};

// No application object is made, since plain functions are all that is called. A test that needs a
// widget cannot go here.
QTEST_APPLESS_MAIN(TestFindText)
#include "test_find_text.moc"
