// Word documents from a view's Markdown, read back the way other programs
// read them: python-docx (Debian's python3-docx) and, where it is installed,
// LibreOffice converting the file headless.

#include "app/docx_writer.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace vesk;

namespace {

// The href count in the LibreOffice test searches for this prefix, while the expected addresses of
// the link rows add the digits and a closing slash to it.
const QString PUBMED = QStringLiteral("https://pubmed.ncbi.nlm.nih.gov/");
const char NO_PYTHON_DOCX[] = "python3-docx is not installed (scripts/install-deps.sh --tests installs it)";

// With VESK_TEST_DATA unset the path becomes "/" plus the name, so a fixture is then looked for at
// the file system's root.
QString testData(const QString &name) { return qEnvironmentVariable("VESK_TEST_DATA") + u'/' + name; }

// The script lies in a folder beside the test data, hence the step up out of it.
QString checker() { return testData(QStringLiteral("../scripts/check_docx.py")); }

// Debian's python3-docx belongs to the system's interpreter, which may not
// be the first python3 on PATH.
QString systemPython()
{
    const QString system = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    // Any python3 on PATH is the fallback; an empty result means there is none, which
    // pythonDocxInstalled() reports as not installed.
    return system.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("python3")) : system;
}

// Tries the import in the same interpreter that runChecker() uses. A process that does not start,
// hangs for a minute, crashes or exits with an error counts as not installed, so the tests skip
// instead of failing.
bool pythonDocxInstalled()
{
    const QString python = systemPython();
    if (python.isEmpty()) return false;
    QProcess probe;
    probe.start(python, {QStringLiteral("-c"), QStringLiteral("import docx")});
    return probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

struct Run {
    // Stays -1 for a checker that timed out, did not start or crashed, so a test for 0 covers
    // those cases too.
    int code = -1;
    QByteArray out;
};

Run runChecker(const QStringList &arguments)
{
    QProcess process;
    // Error output joins the normal output, so a Python traceback shows up in the failure message.
    // It also means that a stray warning would spoil the exact "ok" or the JSON the tests expect.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(systemPython(), QStringList{checker()} + arguments);
    // A checker still running at this point is killed when the QProcess goes out of scope.
    if (!process.waitForFinished(120000)) return {-1, "the checker did not finish"};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

// Returns the path of the written file, or an empty string when converting or writing failed,
// which callers must check. The QFile closes on return, so the data is on disk before another
// program opens it.
QString writeDocx(const QTemporaryDir &dir, const QString &markdown, const QString &name = QStringLiteral("t.docx"))
{
    QString error;
    const QByteArray bytes = markdown_to_docx(markdown, &error);
    // An error text counts as failure even when bytes came back with it.
    if (bytes.isEmpty() || !error.isEmpty()) return QString();
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return QString();
    return path;
}

QString fixtureReply()
{
    QFile file(testData(QStringLiteral("word/reply.md")));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

// An item that is not a string becomes an empty string, which then shows up as a difference in the
// comparison.
QStringList strings(const QJsonArray &array)
{
    QStringList out;
    for (const QJsonValue &v : array) out << v.toString();
    return out;
}

} // namespace

// Each test writes a document into a temporary folder of its own and lets another program read it:
// check_docx.py for the whole reply and for single snippets, LibreOffice for a conversion to HTML.
// A test whose reading program is not installed is skipped.
class TestDocx : public QObject {
    Q_OBJECT
private slots:
    // Every structure a reply holds: headings, bold and italic runs, bullet
    // and numbered lists, a table, code, angle brackets, citations in ASCII,
    // full-width and Arabic-Indic digits, and one too short to be one.
    void replyReadsBackWithItsStructure()
    {
        if (!pythonDocxInstalled()) QSKIP(NO_PYTHON_DOCX);
        const QString reply = fixtureReply();
        QVERIFY(!reply.isEmpty());
        QTemporaryDir dir;
        const QString path = writeDocx(dir, reply);
        QVERIFY(!path.isEmpty());
        const Run run = runChecker({path});
        QVERIFY2(run.code == 0, run.out.constData());
        // Without an option the script judges the file itself; only the line end around its
        // verdict is ignored.
        QCOMPARE(run.out.trimmed(), QByteArray("ok"));
    }

    // Text as it reads in Word, and the links it holds.
    void textAndLinks_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("paragraphs");
        QTest::addColumn<QStringList>("links"); // text, then address, of each link in order

        // The three source lines come back as one paragraph, with the line breaks read as spaces
        // and the tags as plain characters.
        QTest::newRow("HTML stays text") << QStringLiteral("<div>\n<script>alert(1)</script>\n</div>")
                                         << QStringList{QStringLiteral("<div> <script>alert(1)</script> </div>")}
                                         << QStringList{};
        // Qt's Markdown reader itself reads a lone surrogate as "?".
        QTest::newRow("characters XML cannot hold")
            << QString::fromUtf16(u"a\u0001b\u0008c ") + QChar(0xD800) + QString::fromUtf16(u"d \uFFFFe")
            << QStringList{QStringLiteral("abc ?d e")} << QStringList{};
        // Guards against the tab being turned into a space or dropped.
        QTest::newRow("a tab stays a tab") << QStringLiteral("a\tb") << QStringList{QStringLiteral("a\tb")}
                                           << QStringList{};
        // The line break becomes a space in both the paragraph and the link text, and the address
        // holds the digits alone.
        QTest::newRow("a citation the line breaks")
            << QStringLiteral("see [PMID\n12345678]")
            << QStringList{QStringLiteral("see [PMID 12345678]")}
            << QStringList{QStringLiteral("[PMID 12345678]"), PUBMED + QStringLiteral("12345678/")};
        // The italics split the citation into differently formatted pieces of text; they must
        // still share one link.
        QTest::newRow("a citation with italic digits is one link")
            << QStringLiteral("[PMID *12345678*]") << QStringList{QStringLiteral("[PMID 12345678]")}
            << QStringList{QStringLiteral("[PMID 12345678]"), PUBMED + QStringLiteral("12345678/")};
        QTest::newRow("the same paper twice: two links")
            << QStringLiteral("[PMID 1234567] and [PMID 1234567]")
            << QStringList{QStringLiteral("[PMID 1234567] and [PMID 1234567]")}
            << QStringList{QStringLiteral("[PMID 1234567]"), PUBMED + QStringLiteral("1234567/"),
                           QStringLiteral("[PMID 1234567]"), PUBMED + QStringLiteral("1234567/")};
        // Nothing separates the two, so this shows that the first link ends at its own bracket.
        QTest::newRow("two citations side by side")
            << QStringLiteral("[PMID 1234567][PMID 7654321]")
            << QStringList{QStringLiteral("[PMID 1234567][PMID 7654321]")}
            << QStringList{QStringLiteral("[PMID 1234567]"), PUBMED + QStringLiteral("1234567/"),
                           QStringLiteral("[PMID 7654321]"), PUBMED + QStringLiteral("7654321/")};
        // The angle brackets come back as %3C and %3E, while the ampersand in the query stays as
        // it is.
        QTest::newRow("a web link, its address escaped")
            << QStringLiteral("[site](https://example.org/a?b=1&c=<2>)") << QStringList{QStringLiteral("site")}
            << QStringList{QStringLiteral("site"), QStringLiteral("https://example.org/a?b=1&c=%3C2%3E")};
        QTest::newRow("a script address is no link")
            << QStringLiteral("[x](javascript:alert(1))") << QStringList{QStringLiteral("x")} << QStringList{};
    }
    void textAndLinks()
    {
        if (!pythonDocxInstalled()) QSKIP(NO_PYTHON_DOCX);
        QFETCH(QString, markdown);
        QFETCH(QStringList, paragraphs);
        QFETCH(QStringList, links);
        QTemporaryDir dir;
        const QString path = writeDocx(dir, markdown);
        QVERIFY(!path.isEmpty());
        const Run run = runChecker({QStringLiteral("--text"), path});
        QVERIFY2(run.code == 0, run.out.constData());
        // Output that is not JSON gives an empty object, and the paragraph comparison then fails,
        // since each row expects some text.
        const QJsonObject read = QJsonDocument::fromJson(run.out).object();
        QCOMPARE(strings(read.value(QStringLiteral("paragraphs")).toArray()), paragraphs);
        // Each link arrives as a pair, so two links flatten to four strings: text, address, text,
        // address.
        QStringList gotLinks;
        for (const QJsonValue &link : read.value(QStringLiteral("links")).toArray())
            gotLinks << strings(link.toArray());
        QCOMPARE(gotLinks, links);
    }

    // LibreOffice takes the file for what it is: headings, lists, a table and
    // the links survive its conversion to HTML.
    void libreOfficeReadsTheStructure()
    {
        const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (soffice.isEmpty()) QSKIP("LibreOffice (soffice) is not installed here; python-docx checked the file");
        QTemporaryDir dir;
        // LibreOffice names its output after the input, so reply.docx becomes the reply.html
        // opened below.
        const QString path = writeDocx(dir, fixtureReply(), QStringLiteral("reply.docx"));
        QVERIFY(!path.isEmpty());
        QProcess convert;
        convert.setProcessChannelMode(QProcess::MergedChannels);
        // A profile of its own: another LibreOffice running on the machine
        // would otherwise take the job and this one would end at once.
        convert.start(soffice, {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(dir.filePath(QStringLiteral("profile"))).toString(),
                                QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                                QStringLiteral("html:HTML (StarWriter)"), QStringLiteral("--outdir"), dir.path(), path});
        QVERIFY(convert.waitForFinished(180000));
        QFile html(dir.filePath(QStringLiteral("reply.html")));
        // A conversion that failed shows here as a missing file, and LibreOffice's own output
        // becomes the message.
        QVERIFY2(html.open(QIODevice::ReadOnly), convert.readAll().constData());
        const QString text = QString::fromUtf8(html.readAll());
        // The tags are searched without their closing bracket because LibreOffice may add
        // attributes to them.
        for (const char *element : {"<h1", "<h2", "<h3", "<ul", "<ol", "<table"})
            QVERIFY2(text.contains(QLatin1String(element)), element);
        // Counting the prefix inside href counts link targets and not addresses that merely appear
        // as text. The number belongs to reply.md and changes with its PubMed links.
        QCOMPARE(text.count(QStringLiteral("href=\"") + PUBMED), 6);
        QVERIFY(text.contains(QStringLiteral("x &lt; y")));
        // Raw tags in the reply must arrive as escaped text, not as bold formatting.
        QVERIFY(text.contains(QStringLiteral("&lt;b&gt;raw&lt;/b&gt;")));
    }
};

QTEST_MAIN(TestDocx)
#include "test_docx.moc"
