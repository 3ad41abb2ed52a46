// The browser opener: which launcher it starts, with which argument, and what
// it does when a launcher is missing or fails. Every launcher here is a
// recording stub; PATH holds nothing else.

#include "app/url_opener.h"
#include "tests/support/test_support.h"

#include <QTest>

using namespace vesk;
using namespace vesk::test;

using Kind = LauncherStubs::Kind;
Q_DECLARE_METATYPE(QList<int>)

class TestUrlOpener : public QObject {
    Q_OBJECT
private slots:
    void pubmedAddress();
    void launcherChoice_data();
    void launcherChoice();
    void addressIsOneArgumentWhateverItHolds_data();
    void addressIsOneArgumentWhateverItHolds();
};

void TestUrlOpener::pubmedAddress()
{
    QCOMPARE(pubmed_url(QStringLiteral("012345678")), QStringLiteral("https://pubmed.ncbi.nlm.nih.gov/012345678/"));
}

void TestUrlOpener::launcherChoice_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("kinds");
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
    for (qsizetype i = 0; i < names.size(); ++i) stubs.add(names[i], Kind(kinds[i]));

    _open_url(QStringLiteral("https://pubmed.ncbi.nlm.nih.gov/12345678/"));
    QCOMPARE(stubs.settledLog(), expected);
}

void TestUrlOpener::addressIsOneArgumentWhateverItHolds_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("blanks and shell characters")
        << QStringLiteral("https://example.org/a b?x=1&y=$(touch pwned);z='q' \"r\" *");
    QTest::newRow("full-width digits") << pubmed_url(QStringLiteral("１２３４５６７"));
}

void TestUrlOpener::addressIsOneArgumentWhateverItHolds()
{
    QFETCH(QString, url);
    LauncherStubs stubs;
    stubs.add(QStringLiteral("xdg-open"));
    _open_url(url);
    QCOMPARE(stubs.settledLog(), (QStringList{QStringLiteral("xdg-open 1"), url}));
}

QTEST_GUILESS_MAIN(TestUrlOpener)
#include "test_url_opener.moc"
