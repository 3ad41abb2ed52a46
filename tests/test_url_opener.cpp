// The browser opener: which launcher it starts, with which argument, and what
// it does when a launcher is missing or fails. Every launcher here is a
// recording stub; PATH holds nothing else.

#include "app/url_opener.h"
#include "tests/support/test_support.h"

#include <QTest>

using namespace vesk;
using namespace vesk::test;

using Kind = LauncherStubs::Kind;
// Lets a test data column hold a QList<int>. The launcher kinds travel through the table as plain
// ints and are cast back to Kind in launcherChoice().
Q_DECLARE_METATYPE(QList<int>)

class TestUrlOpener : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs slots by name: the one ending in _data fills a table, then its partner runs
    // once for each row.
    void pubmedAddress_data();
    void pubmedAddress();
    void launcherChoice_data();
    void launcherChoice();
    void addressIsOneArgumentWhateverItHolds_data();
    void addressIsOneArgumentWhateverItHolds();
};

// The site resolves ASCII digits only: a citation's digits of any script
// reach the address as the same number in ASCII.
void TestUrlOpener::pubmedAddress_data()
{
    QTest::addColumn<QString>("pmid");
    QTest::addColumn<QString>("url");
    // Shifts each ASCII digit by its distance from '0' onto the script's own zero, since the ten
    // digits of a script follow one another in Unicode: with zero 0x0660, '3' becomes 0x0663. The
    // input must hold nothing but 0 to 9.
    const auto in_script = [](char32_t zero, const char *ascii) {
        QString out;
        for (const char *c = ascii; *c; ++c) {
            const char32_t d = zero + char32_t(*c - '0');
            // A digit above U+FFFF does not fit one QChar. fromUcs4 writes it as a surrogate pair,
            // so the seven mathematical bold digits take 14 QChars.
            out += QString::fromUcs4(&d, 1);
        }
        return out;
    };
    const QString url = QStringLiteral("https://pubmed.ncbi.nlm.nih.gov/1234567/");

    // The number is handled as text: a trip through an integer would turn 012345678 into 12345678.
    QTest::newRow("ASCII, leading zero kept") << QStringLiteral("012345678")
                                              << QStringLiteral("https://pubmed.ncbi.nlm.nih.gov/012345678/");
    QTest::newRow("full-width") << in_script(0xFF10, "1234567") << url;
    QTest::newRow("Arabic-Indic") << in_script(0x0660, "1234567") << url;
    QTest::newRow("extended Arabic-Indic") << in_script(0x06F0, "1234567") << url;
    QTest::newRow("Devanagari") << in_script(0x0966, "1234567") << url;
    QTest::newRow("Bengali") << in_script(0x09E6, "1234567") << url;
    QTest::newRow("Thai") << in_script(0x0E50, "1234567") << url;
    QTest::newRow("mathematical bold, above U+FFFF") << in_script(0x1D7CE, "1234567") << url;
    QTest::newRow("scripts mixed") << QString(in_script(0xFF10, "12") + "34" + in_script(0x0966, "567")) << url;
}

void TestUrlOpener::pubmedAddress()
{
    QFETCH(QString, pmid);
    QFETCH(QString, url);
    QCOMPARE(pubmed_url(pmid), url);
}

void TestUrlOpener::launcherChoice_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("kinds");
    // What the stubs record: the launcher's name with its argument count, then the argument
    // itself. An empty list means that no launcher ran.
    QTest::addColumn<QStringList>("expected");

    const QString url = QStringLiteral("https://pubmed.ncbi.nlm.nih.gov/12345678/");
    const int works = int(Kind::Works), fails = int(Kind::Fails), noexec = int(Kind::NotExecutable);
    const QString xdg = QStringLiteral("xdg-open"), open = QStringLiteral("open");

    QTest::newRow("xdg-open comes first") << QStringList{xdg, open} << QList<int>{works, works}
                                          << QStringList{"xdg-open 1", url};
    QTest::newRow("open when there is no xdg-open") << QStringList{open} << QList<int>{works}
                                                     << QStringList{"open 1", url};
    QTest::newRow("a non-executable xdg-open is not found") << QStringList{xdg, open} << QList<int>{noexec, works}
                                                             << QStringList{"open 1", url};
    QTest::newRow("xdg-open that started and failed ends the attempt")
        << QStringList{xdg, open} << QList<int>{fails, works} << QStringList{"xdg-open 1", url};
    QTest::newRow("neither launcher: nothing happens") << QStringList{} << QList<int>{} << QStringList{};
    QTest::newRow("only a non-executable open") << QStringList{open} << QList<int>{noexec} << QStringList{};
}

void TestUrlOpener::launcherChoice()
{
    QFETCH(QStringList, names);
    QFETCH(QList<int>, kinds);
    QFETCH(QStringList, expected);

    LauncherStubs stubs;
    QVERIFY(stubs.ready());
    // names and kinds are parallel lists, so each row must give as many kinds as names.
    for (qsizetype i = 0; i < names.size(); ++i) stubs.add(names[i], Kind(kinds[i]));

    _open_url(QStringLiteral("https://pubmed.ncbi.nlm.nih.gov/12345678/"));
    // The whole log is compared, so a second launcher started after the first would fail the row
    // too.
    QCOMPARE(stubs.settledLog(), expected);
}

void TestUrlOpener::addressIsOneArgumentWhateverItHolds_data()
{
    QTest::addColumn<QString>("url");
    // A shell would split this at the blanks, expand $(...) and strip the quotes; the log must
    // show it unchanged.
    QTest::newRow("blanks and shell characters")
        << QStringLiteral("https://example.org/a b?x=1&y=$(touch pwned);z='q' \"r\" *");
    // The full-width digits stay as they are here: turning digits into ASCII belongs to
    // pubmed_url, not to the opener.
    QTest::newRow("characters beyond ASCII") << QStringLiteral("https://example.org/文獻/１２３/");
}

void TestUrlOpener::addressIsOneArgumentWhateverItHolds()
{
    QFETCH(QString, url);
    LauncherStubs stubs;
    stubs.add(QStringLiteral("xdg-open"));
    _open_url(url);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(stubs.settledLog(), (QStringList{QStringLiteral("xdg-open 1"), url}));
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestUrlOpener)
#include "test_url_opener.moc"
