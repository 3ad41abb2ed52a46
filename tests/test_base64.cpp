// The lenient Base64 decoder used when a picture is saved: it skips what is
// outside the alphabet, stops at complete padding and refuses a last group
// without its padding. The upload encoder writes standard Base64 on its
// vector and its plain path alike.

#include "link/base64.h"

#include <QTest>

using namespace vesk;

// Checks the lenient decoder and the encoders against fixed tables, against each other and against
// Qt. Qt Test calls a data method first and then runs the test of the same name once per row, so
// accepted and refused texts live in tables while the checks are written once. The round trip ties
// the shared encoder to the decoder, and the last test compares two raw-buffer encoders with Qt's
// own Base64 output.
class TestBase64 : public QObject {
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
    void refuses_data();
    void refuses();
    void round_trips_every_byte();
    void upload_encoder_writes_standard_base64();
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
    // The explicit length keeps the final zero byte, at which a plain C string would end. The
    // sextets 63, 62, 60, 0 give FF EF 00.
    QTest::newRow("high bits") << QStringLiteral("/+8A") << QByteArray("\xff\xef\x00", 3);
    QTest::newRow("line breaks") << QStringLiteral("QUJD\r\nRA==\n") << QByteArray("ABCD");
    QTest::newRow("blanks and tabs") << QStringLiteral(" Q U\tJ D ") << QByteArray("ABC");
    // Skipping both signs leaves "QQ==". Read as letters they would complete a group of four and
    // yield three bytes.
    QTest::newRow("url-safe letters are not the alphabet") << QStringLiteral("QQ-_==") << QByteArray("A");
    // U+0151 has the low byte of "Q": only the whole character may count.
    QTest::newRow("non-ASCII skipped whole") << QStringLiteral("Q\u0151Q==") << QByteArray("A");
    QTest::newRow("ideographic space") << QStringLiteral("QU\u3000I=") << QByteArray("AB");
    QTest::newRow("stops at double padding") << QStringLiteral("QQ==QUJD") << QByteArray("A");
    QTest::newRow("stops at single padding") << QStringLiteral("QUI=garbage") << QByteArray("AB");
    QTest::newRow("padding split by a line break") << QStringLiteral("QQ=\n=") << QByteArray("A");
    // A "=" counts as padding only once its group has letters; here it is passed over and "QQ=="
    // follows.
    QTest::newRow("padding at a group's start skipped") << QStringLiteral("=QQ==") << QByteArray("A");
}

void TestBase64::decodes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    // Starting with old content shows that a success replaces the output, even in the row whose
    // result is empty.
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
    // The first group alone would decode to "ABC", yet the bad last group refuses the whole text.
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
    // A refusal leaves the caller's buffer as it was, with no partly decoded bytes in it.
    QCOMPARE(out, QByteArray("untouched"));
}

void TestBase64::round_trips_every_byte()
{
    QByteArray all;
    for (int i = 0; i < 256; ++i) all.append(char(i));
    // Lengths 256, 255 and 254 leave remainders 1, 0 and 2 modulo 3, so the text ends in two, no
    // and one padding signs.
    for (int cut = 0; cut < 3; ++cut) {
        const QByteArray data = all.left(all.size() - cut);
        const QByteArray text = base64_encode(data.constData(), data.size());
        QByteArray out;
        QString error;
        QVERIFY(base64_decode_lenient(QString::fromLatin1(text), out, error));
        QCOMPARE(out, data);
    }
}

// Every length up to a few vector steps (the steps, their tail and the
// padding meet there), chunk-sized lengths, and a start that is not aligned;
// the units around the output stay untouched.
void TestBase64::upload_encoder_writes_standard_base64()
{
    // Room for the longest size, 262146, read from the largest offset, 7.
    QByteArray source(262144 + 2 + 7, Qt::Uninitialized);
    // A fixed seed makes every run use the same bytes. It must not be zero, since the shifts and
    // XORs below would then yield only zeros.
    quint32 x = 2463534242u;
    for (char &c : source) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x >> 24);
    }
    QList<qsizetype> sizes;
    for (qsizetype n = 0; n <= 200; ++n) sizes.append(n);
    // 262143 is divisible by 3, so these four cover each remainder around the chunk size.
    sizes << 262143 << 262144 << 262145 << 262146;
    using Encoder = void (*)(const char *, qsizetype, char16_t *);
    const std::pair<const char *, Encoder> encoders[] = {{"upload", base64_encode_to},
                                                         {"plain", base64_encode_plain_to}};
    for (const auto &[name, encode] : encoders) {
        for (qsizetype offset : {0, 1, 7}) {
            for (qsizetype n : sizes) {
                // This wraps the source without copying, so the encoder really reads from the
                // shifted address; a copy would lose the offset.
                const QByteArray bytes = QByteArray::fromRawData(source.constData() + offset, n);
                const QString expected = QString::fromLatin1(bytes.toBase64());
                // One guard unit on each side; "#" is no Base64 character, so a stray write shows.
                QString out(expected.size() + 2, u'#');
                // Writing starts after the first guard. The encoder must not add a terminator,
                // which would overwrite the last one.
                encode(bytes.constData(), n, reinterpret_cast<char16_t *>(out.data()) + 1);
                const QString context = QStringLiteral("%1 encoder, %2 bytes at offset %3").arg(name).arg(n).arg(offset);
                QVERIFY2(out == u'#' + expected + u'#', qPrintable(context));
            }
        }
    }
}

// No application object is created, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestBase64)
#include "test_base64.moc"
