// Output views: the text model, batching within a drain, copy and save.

#include "app/file_dialog.h"
#include "tests/support/test_support.h"
#include "tests/support/view_links.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QStandardPaths>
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

// How the user puts text in: keys, a paste, an input method's commit.
enum class Entry { Keys, Paste, InputMethod };

void enter(TextBox *view, Entry how, const QString &text)
{
    switch (how) {
    case Entry::Keys:
        for (QChar c : text) {
            if (c == u'\n') QTest::keyClick(view, Qt::Key_Return);
            else QTest::sendKeyEvent(QTest::Click, view, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
        break;
    case Entry::Paste:
        QGuiApplication::clipboard()->setText(text);
        view->paste();
        break;
    case Entry::InputMethod: {
        // A composition shown first, then committed, as a Chinese input method does.
        QInputMethodEvent preedit(text, {});
        QApplication::sendEvent(view, &preedit);
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(view, &commit);
        break;
    }
    }
}

// Whether the character at pos carries any look of its own (colour, font,
// underline, a run name).
QString lookAt(TextBox *view, int pos)
{
    QTextCursor c(view->document());
    c.setPosition(pos + 1);
    const QTextCharFormat f = c.charFormat();
    QStringList own;
    if (f.hasProperty(QTextFormat::ForegroundBrush)) own << QStringLiteral("colour ") + f.foreground().color().name();
    if (f.hasProperty(QTextFormat::FontFamilies) || f.hasProperty(QTextFormat::FontPointSize)) own << QStringLiteral("font");
    if (f.fontUnderline()) own << QStringLiteral("underline");
    if (f.fontWeight() != QFont::Normal) own << QStringLiteral("weight");
    if (!runs_at(view, pos).isEmpty()) own << runs_at(view, pos).join(u',');
    return own.join(u' ');
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<unreadable>";
    return f.readAll();
}

// The home folder (and so the documents folder) of the user, for one test.
class HomeFolder {
public:
    explicit HomeFolder(bool withDocuments)
        : m_home(qgetenv("HOME")), m_config(qgetenv("XDG_CONFIG_HOME")), m_docs(qgetenv("XDG_DOCUMENTS_DIR"))
    {
        qputenv("HOME", QFile::encodeName(m_dir.path()));
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DOCUMENTS_DIR");
        if (withDocuments) QDir(m_dir.path()).mkdir(QStringLiteral("Documents"));
    }
    ~HomeFolder()
    {
        qputenv("HOME", m_home);
        if (!m_config.isNull()) qputenv("XDG_CONFIG_HOME", m_config);
        if (!m_docs.isNull()) qputenv("XDG_DOCUMENTS_DIR", m_docs);
    }
    QString path() const { return m_dir.path(); }
private:
    QTemporaryDir m_dir;
    QByteArray m_home, m_config, m_docs;
};
} // namespace
Q_DECLARE_METATYPE(Entry)

class TestViews : public QObject {
    Q_OBJECT
    void saveNewText(const QString &path);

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

    // Text the user adds comes in the view's own colour and font, whatever
    // run stands before it: the introduction in `src`, an echo in `me`, a
    // link; also where it replaces part of such a run.
    void textTheUserAddsTakesTheViewsOwnLook_data()
    {
        QTest::addColumn<QString>("run");
        QTest::addColumn<Entry>("how");
        QTest::addColumn<bool>("replacing");
        QTest::newRow("keys after src") << "src" << Entry::Keys << false;
        QTest::newRow("keys after me") << "me" << Entry::Keys << false;
        QTest::newRow("keys after a link") << "link" << Entry::Keys << false;
        QTest::newRow("a paste after src") << "src" << Entry::Paste << false;
        QTest::newRow("a paste after a link") << "link" << Entry::Paste << false;
        QTest::newRow("an input method after src") << "src" << Entry::InputMethod << false;
        QTest::newRow("an input method after a link") << "link" << Entry::InputMethod << false;
        QTest::newRow("keys over a selection of src") << "src" << Entry::Keys << true;
        QTest::newRow("a paste over a selection of me") << "me" << Entry::Paste << true;
        QTest::newRow("an input method over a selection of src") << "src" << Entry::InputMethod << true;
    }
    void textTheUserAddsTakesTheViewsOwnLook()
    {
        QFETCH(QString, run);
        QFETCH(Entry, how);
        QFETCH(bool, replacing);
        auto app = offlineApp();
        TextBox *view = freshView(*app);
        const QString before = QStringLiteral("[PMID 123456]");
        if (run == QLatin1String("link")) app->_insert_pmid_links(view, before);
        else view->append(before, run);
        const QString runLook = lookAt(view, 0);
        QVERIFY(!runLook.isEmpty());

        QTextCursor c(view->document());
        c.setPosition(replacing ? 6 : int(before.size()));
        c.setPosition(int(before.size()), QTextCursor::KeepAnchor);
        view->setTextCursor(c);
        const int at = c.selectionStart();
        const QString typed = how == Entry::Keys          ? QStringLiteral("ab\ncd")
                              : how == Entry::InputMethod ? QStringLiteral("文字貼上")
                                                          : QStringLiteral("文字\n貼上");
        enter(view, how, typed);

        QCOMPARE(view->textWithoutFinalNewline(), before.left(at) + typed);
        for (int pos = at; pos < at + typed.size(); ++pos) QCOMPARE(lookAt(view, pos), QString());
        // What stood before keeps its own look.
        for (int pos = 0; pos < at; ++pos) QCOMPARE(lookAt(view, pos), runLook);
        // And the next key goes on in the view's look.
        enter(view, Entry::Keys, QStringLiteral("e"));
        QCOMPARE(lookAt(view, at + int(typed.size())), QString());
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

    // Tabs stop every four digit widths, and a tab never leaves less than half
    // a stop after the text before it: "63.4 ± 9.8" once ended 0.7 px short
    // of Qt's 80 px stop and ran into the next column.
    void tabsStopAtRegularPlacesWithAVisibleGap()
    {
        // The OCR view, where such tables come from, in a window of its usual size.
        auto app = offlineApp();
        app->root->resize(880, 720);
        app->_notebook->setCurrentIndex(3);
        TextBox *view = app->_o_out;
        view->empty();
        // One line per row whatever fonts the platform has: the stops of a
        // wrapped row are the regular ones and say nothing here.
        view->setLineWrapMode(QTextEdit::NoWrap);
        app->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app->root));
        // Cells of many widths: every ending between two stops comes up.
        QString table = QStringLiteral("63.4 ± 9.8\t62.9 ± 10.1\t0.42\n");
        const QString words = QStringLiteral("Mortality in the ICU (Wilcoxon, fill-in) 年齡 ± SD");
        for (int i = 0; i < 150; ++i)
            table += words.left(1 + i % words.size()) + QStringLiteral("\t%1.%2 ± %3\tp=0.%4\n")
                                                        .arg(40 + i % 37).arg(i % 10).arg(3 + i % 13).arg(i % 9);
        view->append(QStringLiteral("標題\n"), QStringLiteral("src"));
        view->append(table);

        const QFontMetricsF metrics(view->font());
        const qreal stop = 4 * metrics.horizontalAdvance(u'0');
        const qreal least = stop / 2;
        int tabs = 0, skipped = 0;
        QString broken; // the first tab that breaks the rule, for the failure message
        // Every tab: from the end of the text before it to a regular stop, at
        // least half a stop away, and never past the stop after the next one.
        auto allGapsHold = [&] {
            tabs = skipped = 0;
            for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
                view->document()->documentLayout()->blockBoundingRect(b);
                if (b.layout()->lineCount() != 1) {
                    broken = QStringLiteral("row %1 wraps").arg(b.blockNumber());
                    return false;
                }
                const QTextLine line = b.layout()->lineAt(0);
                for (int i = 0; i < b.text().size(); ++i) {
                    if (b.text()[i] != u'\t') continue;
                    ++tabs;
                    const qreal before = line.cursorToX(i), after = line.cursorToX(i + 1);
                    const qreal offStop = std::fmod(after + 0.01, stop);
                    if (offStop > 0.02 || after - before < least - 0.01 || after - before > stop + least) {
                        broken = QStringLiteral("row %1, tab at %2: from %3 to %4 px, stops every %5 px")
                                     .arg(b.blockNumber()).arg(i).arg(before).arg(after).arg(stop);
                        return false;
                    }
                    skipped += after - before > stop;
                }
            }
            return true;
        };
        QTRY_VERIFY2(allGapsHold(), qPrintable(broken));
        QCOMPARE(tabs, 2 * 151);
        QVERIFY2(skipped > 0, "no tab came close to a stop: the sample shows nothing");

        // The first row: the columns stand apart.
        const QTextLine first = view->document()->findBlockByNumber(1).layout()->lineAt(0);
        QVERIFY(first.cursorToX(11) - first.cursorToX(10) >= least);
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
        QStringList filters{QStringLiteral("Markdown (*.md)"), QStringLiteral("純文字 (*.txt)")};
#ifdef VESK_WORD_DOCUMENTS
        filters << QStringLiteral("Word 文件 (*.docx)");
#endif
        QCOMPARE(request->filters, filters);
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

    // A bare name takes the extension of the filter the user chose; a typed
    // extension stays as typed. What is written follows the typed extension
    // when it names one of the three kinds, else the chosen filter.
    void saveAddsTheChosenFiltersExtension_data()
    {
        QTest::addColumn<QString>("filter"); // empty: the dialog's first, as it opens
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("word");
        QTest::newRow("first filter, bare name") << "" << "notes" << "notes.md" << false;
        QTest::newRow("Markdown chosen") << "Markdown (*.md)" << "notes" << "notes.md" << false;
        QTest::newRow("plain text chosen") << "純文字 (*.txt)" << "notes" << "notes.txt" << false;
        QTest::newRow("plain text chosen, extension typed") << "純文字 (*.txt)" << "notes.md" << "notes.md" << false;
        QTest::newRow("Markdown chosen, other extension typed") << "Markdown (*.md)" << "notes.text" << "notes.text"
                                                                << false;
#ifdef VESK_WORD_DOCUMENTS // the Windows build saves no Word documents
        const QString word = QStringLiteral("Word 文件 (*.docx)");
        QTest::newRow("Word chosen, bare name") << word << "notes" << "notes.docx" << true;
        QTest::newRow("Word chosen, .md typed") << word << "notes.md" << "notes.md" << false;
        QTest::newRow("Word chosen, .TXT typed") << word << "notes.TXT" << "notes.TXT" << false;
        QTest::newRow("Markdown chosen, .docx typed") << "Markdown (*.md)" << "notes.docx" << "notes.docx" << true;
        QTest::newRow("plain text chosen, .DOCX typed") << "純文字 (*.txt)" << "notes.DOCX" << "notes.DOCX" << true;
        // The dialog adds no extension to a name with a dot; the filter says what it holds.
        QTest::newRow("Word chosen, dotted name") << word << "v2.5 draft" << "v2.5 draft" << true;
#endif
        QTest::newRow("Markdown chosen, dotted name") << "Markdown (*.md)" << "v2.5 draft" << "v2.5 draft" << false;
    }
    void saveAddsTheChosenFiltersExtension()
    {
        QFETCH(QString, filter);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QFETCH(bool, word);
        auto app = offlineApp();
        TextBox *view = freshView(*app);
        view->append(QStringLiteral("正文"));
        QTemporaryDir dir;
        FileDialog::setNextFileName(dir.filePath(typed), filter);
        app->_save(view);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
        const QByteArray bytes = readFile(dir.filePath(written));
        if (word) {
            // A zip whose first part is named; its content is test_docx's.
            QVERIFY2(bytes.startsWith("PK\x03\x04"), bytes.left(16).toHex().constData());
            QVERIFY(bytes.contains("word/document.xml"));
        } else {
            QCOMPARE(bytes, QByteArray("正文"));
        }
        QCOMPARE(app->_status->text(), QStringLiteral("已存：") + written);
        QCOMPARE(app->_status_color, GOOD);
        QCOMPARE(FileDialog::lastRequest()->selectedFilter,
                 filter.isEmpty() ? QStringLiteral("Markdown (*.md)") : filter);
    }

    // The name the dialog proposes always ends in the chosen filter's
    // extension, even when the words before it hold a dot.
    void proposedNameTakesTheChosenExtension_data()
    {
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("written");
        QTest::newRow("dotted name, as proposed") << "Methods v2.5 revision" << "" << "Methods v2.5 revision.md";
        QTest::newRow("dotted name, plain text") << "Methods v2.5 revision" << "純文字 (*.txt)"
                                                 << "Methods v2.5 revision.txt";
#ifdef VESK_WORD_DOCUMENTS
        QTest::newRow("dotted name, Word") << "Methods v2.5 revision" << "Word 文件 (*.docx)"
                                           << "Methods v2.5 revision.docx";
#endif
        QTest::newRow("ends in a number with a dot") << "HR 0.74" << "" << "HR 0.74.md";
        QTest::newRow("no dot") << "寫作-20260101" << "" << "寫作-20260101.md";
    }
    void proposedNameTakesTheChosenExtension()
    {
        QFETCH(QString, suggested);
        QFETCH(QString, filter);
        QFETCH(QString, written);
        auto app = offlineApp();
        TextBox *view = freshView(*app);
        view->append(QStringLiteral("正文"));
        QTemporaryDir dir;
        FileDialog::setNextFileName(dir.filePath(QStringLiteral("first.md"))); // the next dialog opens there
        app->_save(view);
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("first.md"))));

        FileDialog::acceptProposedName(filter);
        app->_save(view, suggested);
        QCOMPARE(FileDialog::lastRequest()->suggestedName, suggested + QStringLiteral(".md"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
        QCOMPARE(app->_status->text(), QStringLiteral("已存：") + written);
    }

    void filterSuffixes_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("Markdown") << "Markdown (*.md)" << "md";
        QTest::newRow("Chinese name") << "純文字 (*.txt)" << "txt";
        QTest::newRow("several patterns: the first") << "音訊 (*.wav *.mp3)" << "wav";
        QTest::newRow("any file") << "所有檔案 (*)" << "";
        QTest::newRow("any file with a dot") << "所有檔案 (*.*)" << "";
        QTest::newRow("no parentheses") << "PNG" << "";
    }
    void filterSuffixes()
    {
        QFETCH(QString, filter);
        QFETCH(QString, suffix);
        QCOMPARE(FileDialog::filterSuffix(filter), suffix);
    }

    // The dialog opens in the documents folder, then in the folder of the
    // last save of this run, and proposes the name it is given.
    void saveDialogOpensWhereTheUserSaves_data()
    {
        QTest::addColumn<bool>("documentsExist");
        QTest::newRow("documents folder") << true;
        QTest::newRow("no documents folder: home") << false;
    }
    void saveDialogOpensWhereTheUserSaves()
    {
        QFETCH(bool, documentsExist);
        HomeFolder home(documentsExist);
#ifdef Q_OS_WIN
        // Windows names the documents folder itself, whatever HOME says.
        if (!documentsExist) QSKIP("Windows always names a documents folder");
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
#else
        const QString documents = home.path() + QStringLiteral("/Documents");
#endif
        auto app = offlineApp();
        TextBox *view = freshView(*app);
        view->append(QStringLiteral("正文"));

        FileDialog::setNextFileName(QString()); // cancelled
        app->_save(view, QStringLiteral("寫作-20260101"));
        QCOMPARE(FileDialog::lastRequest()->directory, documentsExist ? documents : home.path());
        QCOMPARE(FileDialog::lastRequest()->suggestedName, QStringLiteral("寫作-20260101.md"));

        // A cancelled dialog chose no folder; a save does.
        QTemporaryDir elsewhere;
        FileDialog::setNextFileName(elsewhere.filePath(QStringLiteral("a")));
        app->_save(view);
        QCOMPARE(FileDialog::lastRequest()->directory, documentsExist ? documents : home.path());
        QCOMPARE(FileDialog::lastRequest()->suggestedName, QString());
        FileDialog::setNextFileName(QString());
        app->_save(view);
        QCOMPARE(FileDialog::lastRequest()->directory, elsewhere.path());
    }

    // In a folder where the user may replace their file but not create one,
    // the save writes the file in place instead of failing.
    void saveWhereOnlyTheFileMayBeReplaced()
    {
#ifdef Q_OS_WIN
        QSKIP("the folder is made with POSIX permission bits; Windows access lists are another test");
#endif
        const QString childPath = ReplaceOnlyFolder::childSavePath();
        if (!childPath.isEmpty()) { // the child's part, as the unprivileged user
            saveNewText(childPath);
            return;
        }
        ReplaceOnlyFolder folder(QStringLiteral("草稿.md"), "an earlier and longer draft that the user keeps");
        QVERIFY(folder.ready());
        if (ReplaceOnlyFolder::needsChild()) {
            QByteArray output;
            const int code = folder.runChild(QString::fromLatin1(QTest::currentTestFunction()), &output);
            QVERIFY2(code == 0, output.constData());
        } else {
            saveNewText(folder.filePath());
            if (QTest::currentTestFailed()) return;
        }
        QCOMPARE(readFile(folder.filePath()), QByteArray("新的內容"));
        QCOMPARE(folder.entries(), QStringList{QStringLiteral("草稿.md")});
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

void TestViews::saveNewText(const QString &path)
{
    // The set-up holds: no file can be made beside this one.
    QVERIFY(!ReplaceOnlyFolder::canCreateBeside(path));
    auto app = offlineApp();
    TextBox *view = freshView(*app);
    view->append(QStringLiteral("新的內容"));
    FileDialog::setNextFileName(path);
    app->_save(view);
    QCOMPARE(app->_status->text(), QStringLiteral("已存：草稿.md"));
    QCOMPARE(app->_status_color, GOOD);
}

QTEST_MAIN(TestViews)
#include "test_views.moc"
