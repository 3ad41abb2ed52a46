// The lenient Base64 decoder used when a picture is saved: it skips what is
// outside the alphabet, stops at complete padding and refuses a last group
// without its padding.

#include "link/base64.h"

#include <QTest>

using namespace vesk;

class TestBase64 : public QObject {
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
    void refuses_data();
    void refuses();
    void round_trips_every_byte();
};

void TestBase64::decodes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("one byte") << QStringLiteral("QQ==") << QByteArray("A");
    QTest::newRow("two bytes") << QStringLiteral("QUI=") << QByteArray("AB");
    QTest::newRow("whole group") << QStringLiteral("QUJD") << QByteArray("ABC");
    QTest::newRow("group and one") << QStringLiteral("QUJDRA==") << QByteArray("ABCD");
    QTest::newRow("high bits") << QStringLiteral("/+8A") << QByteArray("\xff\xef\x00", 3);
    QTest::newRow("line breaks") << QStringLiteral("QUJD\r\nRA==\n") << QByteArray("ABCD");
    QTest::newRow("blanks and tabs") << QStringLiteral(" Q U\tJ D ") << QByteArray("ABC");
    QTest::newRow("url-safe letters are not the alphabet") << QStringLiteral("QQ-_==") << QByteArray("A");
    // U+0151 has the low byte of "Q": only the whole character may count.
    QTest::newRow("non-ASCII skipped whole") << QStringLiteral("Q\u0151Q==") << QByteArray("A");
    QTest::newRow("ideographic space") << QStringLiteral("QU\u3000I=") << QByteArray("AB");
    QTest::newRow("stops at double padding") << QStringLiteral("QQ==QUJD") << QByteArray("A");
    QTest::newRow("stops at single padding") << QStringLiteral("QUI=garbage") << QByteArray("AB");
    QTest::newRow("padding split by a line break") << QStringLiteral("QQ=\n=") << QByteArray("A");
    QTest::newRow("padding at a group's start skipped") << QStringLiteral("=QQ==") << QByteArray("A");
}

void TestBase64::decodes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QByteArray out("stale");
    QString error;
    QVERIFY2(base64_decode_lenient(text, out, error), qPrintable(error));
    QCOMPARE(out, bytes);
    QVERIFY(error.isEmpty());
}

void TestBase64::refuses_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("two characters, no padding") << QStringLiteral("QQ");
    QTest::newRow("three characters, no padding") << QStringLiteral("QUI");
    QTest::newRow("half the padding") << QStringLiteral("QQ=");
    QTest::newRow("one character") << QStringLiteral("Q");
    QTest::newRow("group and one character") << QStringLiteral("QUJDR");
    QTest::newRow("missing padding after a line break") << QStringLiteral("QUJD\nRA\n");
    QTest::newRow("padding after one character") << QStringLiteral("Q===");
}

void TestBase64::refuses()
{
    QFETCH(QString, text);
    QByteArray out("untouched");
    QString error;
    QVERIFY(!base64_decode_lenient(text, out, error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(out, QByteArray("untouched"));
}

void TestBase64::round_trips_every_byte()
{
    QByteArray all;
    for (int i = 0; i < 256; ++i) all.append(char(i));
    for (int cut = 0; cut < 3; ++cut) {
        const QByteArray data = all.left(all.size() - cut);
        const QByteArray text = base64_encode(data.constData(), data.size());
        QByteArray out;
        QString error;
        QVERIFY(base64_decode_lenient(QString::fromLatin1(text), out, error));
        QCOMPARE(out, data);
    }
}

QTEST_APPLESS_MAIN(TestBase64)
#include "test_base64.moc"
