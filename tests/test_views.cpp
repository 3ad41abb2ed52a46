// Output views: the text model, batching within a drain, copy and save.

#include "app/file_dialog.h"
#include "tests/support/test_support.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace vesk;
using namespace vesk::test;

namespace {
std::unique_ptr<ResearchWidget> offlineApp()
{
    AppOptions o;
    o.start_link = false;
    return makeApp(QStringLiteral("ws://127.0.0.1:9"), o);
}

// A fresh view on a page of its own.
TextBox *freshView(ResearchWidget &app, int height = 18)
{
    auto *page = new QWidget(app.root);
    new QVBoxLayout(page);
    return app._mk_output(page, height);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<unreadable>";
    return f.readAll();
}
} // namespace

class TestViews : public QObject {
    Q_OBJECT
private slots:
    void init() { FileDialog::resetRecord(); }

    void viewAsBuilt()
    {
        auto app = offlineApp();
        TextBox *view = freshView(*app);
        QCOMPARE(view->font().pointSize(), 11);
        QCOMPARE(view->property("vesk_bg").toString(), PANEL);
        QCOMPARE(view->property("vesk_fg").toString(), FG);
        QCOMPARE(view->heightLines(), 18);
        QCOMPARE(view->lineWrapMode(), QTextEdit::WidgetWidth);
        QVERIFY(!view->isReadOnly());
        QCOMPARE(view->runFormat("src").foreground().color(), QColor(SRC_GREEN));
        QCOMPARE(view->runFormat("src").font().family(), QStringLiteral("Consolas"));
        QCOMPARE(view->runFormat("src").font().pointSize(), 9);
        QCOMPARE(view->runFormat("me").foreground().color(), QColor(ACC));
        QVERIFY(view->runFormat("me").font().bold());
        QCOMPARE(view->runFormat("me").font().pointSize(), 10);
        QVERIFY(freshView(*app, 8)->sizeHint().height() < freshView(*app, 16)->sizeHint().height());
    }

    // Where the named family is missing, Latin text keeps the face the
    // system puts in its place and Chinese text takes a Traditional Chinese
    // face at once, in the sans-serif and the fixed-width font alike.
    void missingFamiliesGetAChineseFace_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("ui") << ui_font(11) << UI_FAMILY << QStringLiteral("Noto Sans CJK TC");
        QTest::newRow("mono") << mono_font(9) << MONO_FAMILY << QStringLiteral("Noto Sans Mono CJK TC");
    }

    void missingFamiliesGetAChineseFace()
    {
        QFETCH(QFont, font);
        QFETCH(QString, family);
        QFETCH(QString, chinese);
        QCOMPARE(font.family(), family);
        if (QFontDatabase::hasFamily(family)) QSKIP("the named family is installed here");
        if (!QFontDatabase::hasFamily(chinese)) QSKIP("no Noto CJK fonts here");
        QFont asked(family);
        if (family == MONO_FAMILY) asked.setStyleHint(QFont::Monospace);
        const QString substitute = QFontInfo(asked).family();

        QTextLayout layout(QStringLiteral("HR 0.74 死亡率"), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QMap<QString, int> glyphsByFace;
        for (const QGlyphRun &run : layout.glyphRuns())
            glyphsByFace[run.rawFont().familyName()] += int(run.glyphIndexes().size());
        QCOMPARE(glyphsByFace, (QMap<QString, int>{{substitute, 8}, {chinese, 3}}));
    }

    void textModel()
    {
        auto app = offlineApp();
        TextBox *view = freshView(*app);
        QCOMPARE(view->wholeText(), QStringLiteral("\n"));
        QCOMPARE(view->textWithoutFinalNewline(), QString());
        const QString exotic = QString::fromUtf16(u"a\u00a0b\u3000c\td\n\n\n");
        view->append(QStringLiteral("intro\n\n"), QStringLiteral("src"));
        view->append(exotic);
        QCOMPARE(view->wholeText(), QStringLiteral("intro\n\n") + exotic + u'\n');
        QCOMPARE(view->textWithoutFinalNewline(), QStringLiteral("intro\n\n") + exotic);
        view->empty();
        QCOMPARE(view->wholeText(), QStringLiteral("\n"));
        // After emptying, text comes in the view's own look again.
        view->append(QStringLiteral("plain"));
        QTextCursor c(view->document());
        c.movePosition(QTextCursor::End);
        QCOMPARE(c.charFormat().foreground().color() == QColor(SRC_GREEN), false);
    }

    void typedTextIsPartOfTheText()
    {
        auto app = offlineApp();
        TextBox *view = freshView(*app);
        view->append(QStringLiteral("reply"));
        view->moveCursor(QTextCursor::End);
        QTest::keyClicks(view, QStringLiteral(" typed"));
        QTest::keyClick(view, Qt::Key_Return);
        QTest::keyClick(view, Qt::Key_Return, Qt::ShiftModifier);
        view->append(QStringLiteral("more"));
        QCOMPARE(view->wholeText(), QStringLiteral("reply typed\n\nmore\n"));
    }

    // Appends of one drain are one edit: one layout of the view, not one per piece.
    void appendsOfOneDrainAreOneEdit()
    {
        auto app = offlineApp();
        TextBox *view = freshView(*app);
        int changes = 0;
        connect(view->document(), &QTextDocument::contentsChange, this, [&](int, int, int) { ++changes; });
        app->dispatch_table()[QStringLiteral("research_chunk")] = [&](const JValue &m) {
            view->append(m["delta"].text());
            view->scrollToEnd();
            // Reading inside the open edit already sees every piece.
            QVERIFY(view->wholeText().endsWith(m["delta"].text() + u'\n'));
        };
        for (int i = 0; i < 200; ++i)
            app->_q->post(Event{Event::Kind::Msg, false,
                                JValue::object({{"type", "research_chunk"}, {"delta", QStringLiteral("片段%1 ").arg(i)}})});
        app->_drain();
        QCOMPARE(changes, 1);
        QVERIFY(view->wholeText().startsWith(QStringLiteral("片段0 片段1 ")));
        QVERIFY(view->wholeText().endsWith(QStringLiteral("片段199 \n")));

        // Outside a drain every append is its own edit.
        view->append(QStringLiteral("a"));
        view->append(QStringLiteral("b"));
        QCOMPARE(changes, 3);
    }

    void copyGivesTheTextWithoutTheFinalNewline_data()
    {
        QTest::addColumn<QString>("content");
        QTest::newRow("empty view") << QString();
        QTest::newRow("blank lines at the end kept") << QStringLiteral("line\n\n\n");
        QTest::newRow("no-break and ideographic spaces") << QString::fromUtf16(u"\u00a0x\u3000\t");
    }
    void copyGivesTheTextWithoutTheFinalNewline()
    {
        QFETCH(QString, content);
        auto app = offlineApp();
        TextBox *view = freshView(*app);
        view->append(content, QStringLiteral("src"));
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        app->_copy(view);
        QCOMPARE(QGuiApplication::clipboard()->text(), content);
        QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasHtml());
        QCOMPARE(app->_status->text(), QStringLiteral("已複製到剪貼簿。"));
        QCOMPARE(app->_status_color, GOOD);
    }

    void saveWritesTheExactText()
    {
        auto app = offlineApp();
        TextBox *view = freshView(*app);
        const QString text = QString::fromUtf16(u"  intro\n\n▶ 問題\n回答\u00a0😀\n\n");
        view->append(text, QStringLiteral("me"));
        QTemporaryDir dir;
        FileDialog::setNextFileName(dir.filePath(QStringLiteral("草稿")));
        app->_save(view);

        const auto request = FileDialog::lastRequest();
        QVERIFY(request.has_value());
        QCOMPARE(request->defaultSuffix, QStringLiteral("md"));
        QCOMPARE(request->filters, (QStringList{QStringLiteral("Markdown (*.md)"), QStringLiteral("純文字 (*.txt)")}));
        QCOMPARE(request->title, QString());

        // UTF-8 without a byte-order mark, each newline as the platform's line
        // end, the view's own final newline left out.
#ifdef Q_OS_WIN
        const QByteArray eol = "\r\n";
#else
        const QByteArray eol = "\n";
#endif
        const QByteArray expected = "  intro" + eol + eol +
                                    "\xE2\x96\xB6 \xE5\x95\x8F\xE9\xA1\x8C" + eol +     // ▶ 問題
                                    "\xE5\x9B\x9E\xE7\xAD\x94\xC2\xA0\xF0\x9F\x98\x80" // 回答, no-break space, 😀
                                    + eol + eol;
        QCOMPARE(readFile(dir.filePath(QStringLiteral("草稿.md"))), expected);
        QCOMPARE(app->_status->text(), QStringLiteral("已存：草稿.md"));
        QCOMPARE(app->_status_color, GOOD);
    }

    void saveReplacesAnExistingFile()
    {
        auto app = offlineApp();
        TextBox *view = freshView(*app);
        view->append(QStringLiteral("new"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.txt"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("a much longer earlier content");
        f.close();
        FileDialog::setNextFileName(path);
        app->_save(view);
        QCOMPARE(readFile(path), QByteArray("new"));
    }

    void saveDoesNothing_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("dialog");
        QTest::newRow("empty view") << QString() << false;
        QTest::newRow("spaces and newlines only") << QStringLiteral("  \n\t\n\u3000") << false;
        QTest::newRow("cancelled dialog") << QStringLiteral("text") << true;
    }
    void saveDoesNothing()
    {
        QFETCH(QString, content);
        QFETCH(bool, dialog);
        auto app = offlineApp();
        TextBox *view = freshView(*app);
        view->append(content);
        app->_set_status(QStringLiteral("unchanged"), INFO);
        FileDialog::setNextFileName(QString()); // answers a dialog as a cancel
        app->_save(view);
        QCOMPARE(FileDialog::requestCount(), dialog ? 1 : 0);
        QCOMPARE(app->_status->text(), QStringLiteral("unchanged"));
    }

    void saveFailureIsReported()
    {
        auto app = offlineApp();
        TextBox *view = freshView(*app);
        view->append(QStringLiteral("text"));
        QTemporaryDir dir;
        FileDialog::setNextFileName(dir.filePath(QStringLiteral("no/such/folder/x.md")));
        app->_save(view);
        QVERIFY(app->_status->text().startsWith(QStringLiteral("存檔失敗: ")));
        QVERIFY(app->_status->text().size() > QStringLiteral("存檔失敗: ").size());
        QCOMPARE(app->_status_color, ERR);
        QCOMPARE(view->wholeText(), QStringLiteral("text\n"));
    }
};

QTEST_MAIN(TestViews)
#include "test_views.moc"
