// Keeping the box's work: the formatted copy of the Writing and Query views,
// a selection copied without the dark views' colours, the cited PMIDs, and
// the question before closing the window or clearing a conversation would
// lose work the user has not kept.
//
// Requests travel over a real connection to an in-process box; replies are
// handed to the event queue directly, as the link thread would.

#include "app/file_dialog.h"
#include "app/palette.h"
#include "app/save_question.h"
#include "app/unsaved_work.h"
#include "tests/support/test_support.h"

#include <QAccessible>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>

using namespace vesk;
using namespace vesk::test;

namespace {

using Answer = SaveQuestion::Answer;

// A reply that holds every structure a paste should keep, and text that
// only looks like HTML.
const QString MARKDOWN_REPLY = QStringLiteral(
    "# 結論\n\n"
    "## Methods\n\n"
    "### Details\n\n"
    "Some **bold** and *italic* text, x < y and <b>not bold</b>.\n\n"
    "- first point [PMID 123456]\n"
    "- second point\n\n"
    "1. step one\n"
    "2. step two\n\n"
    "| Trial | PMID |\n"
    "|---|---|\n"
    "| A | [PMID １２３４５６７] |\n\n"
    "Use `code` here.\n");

// The palette's colours and the views' font families: none may leave in a copy.
const QStringList DARK_LOOK = {FG, SUB, ACC, PANEL, BG, SRC_GREEN, LINK_BLUE, UI_FAMILY, MONO_FAMILY};

void chunk(ResearchWidget &app, const QString &delta)
{
    // Building the frame as a value, not as spliced text, lets a delta hold quotes and line breaks
    // without escaping by hand.
    deliver(app, JValue::object({{"type", "research_chunk"}, {"delta", delta}}));
}

// A request sent from a panel as the user does, and the start of its reply.
void ask(ResearchWidget &app, const QString &mode, const QString &question)
{
    // Any mode but "write" uses the query panel. The reply stays open after ask(); a test that
    // wants a finished one must call endReply().
    TextBox *input = mode == u"write" ? app._w_in : app._q_in;
    input->append(question);
    if (mode == u"write") app._send_write();
    else app._send_query();
    deliver(app, JValue::object({{"type", "research_start"}, {"mode", mode}}));
}

// The 3 seconds turn up in the view's footer as "— 3s —", which later tests look for at the end of
// a copy or a saved file.
void endReply(ResearchWidget &app) { deliver(app, QStringLiteral(R"({"type":"research_end","seconds":3})")); }

// The anchors of an HTML text, left to right, as "<text>→<address>".
QStringList anchorsIn(const QString &html)
{
    // Reading the HTML back through Qt tests what a pasting program would find, not how the tags
    // are spelled. Walking the blocks reaches table cells too.
    QTextDocument doc;
    doc.setHtml(html);
    QStringList out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                out.append(it.fragment().text() + QStringLiteral("→") + it.fragment().charFormat().anchorHref());
    return out;
}

// The look of the dark views that an HTML text still carries, and the HTML
// to read when it does. Qt draws a table's borders in black: that stays.
QString darkLookIn(const QString &html)
{
    QStringList found;
    for (const QString &look : DARK_LOOK)
        if (html.contains(look, Qt::CaseInsensitive)) found.append(look);
    // Finds "color:" at the start or after a character that is neither a hyphen nor part of a
    // word. So style="color:red" is caught, while border-color: is not, since table borders may
    // keep theirs.
    static const QRegularExpression textColour(QStringLiteral("(^|[^-\\w])color\\s*:"),
                                               QRegularExpression::CaseInsensitiveOption);
    if (html.contains(textColour)) found.append(QStringLiteral("color:"));
    for (const QString &property : {QStringLiteral("background"), QStringLiteral("bgcolor")})
        if (html.contains(property, Qt::CaseInsensitive)) found.append(property);
    // An empty result means that nothing was found. Callers compare with an empty text, so a
    // failure shows the names found and the HTML.
    return found.isEmpty() ? QString() : found.join(u',') + QStringLiteral(" in ") + html;
}

// The kinds of work a test leaves in a fresh window.
enum class Left { Nothing, WriteReply, WriteStreaming, WriteAfterLinkLoss, WriteCopied, WriteSaved, QueryReply,
                  OcrText, OcrPassed, TranscriptAndSummary, SummaryPassed, Drawing };

// A PNG picture of one pixel, as Base64 text.
QString onePixelPng()
{
    // One pixel is enough: the closing test reads the saved picture back and compares its size
    // with 1 by 1.
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

// QTest's columns need their types known to Qt's meta-type system. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Left)
Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(QList<Answer>)

class TestKeepWork : public QObject {
    Q_OBJECT

    FakeBox *box = nullptr;
    // Shared by all the tests and deleted, with its files, when the test object goes.
    QTemporaryDir dir;

    // A window connected to the box and in research mode, as a user has it.
    std::unique_ptr<ResearchWidget> openWindow()
    {
        // Returns null when the link or the window does not come up, so callers check the result
        // before using it. QVERIFY cannot be used inside, because it returns without a value.
        AppOptions options;
        options.timings = fastTimings();
        auto app = makeApp(box->url(), options);
        if (!waitConnected(*app)) return nullptr;
        enterResearchMode(*app);
        app->root->show();
        app->root->activateWindow();
        // Keyboard focus and key presses in the tests below depend on the window being the active
        // one.
        if (!QTest::qWaitForWindowActive(app->root)) return nullptr;
        return app;
    }

    void leave(ResearchWidget &app, Left what);

private slots:
    void initTestCase();
    void init();

    void buttonsStandInTheToolBars();
    void formattedCopyIsTheSavedTextAndItsMarkdown_data();
    void formattedCopyIsTheSavedTextAndItsMarkdown();
    void formattedCopyOfAnEmptyView();
    void selectionCopiesWithoutTheDarkLook_data();
    void selectionCopiesWithoutTheDarkLook();
    void selectionKeepsBoldItalicsAndLinks();
    void pmidButtonsCopyEachCitedPaperOnce_data();
    void pmidButtonsCopyEachCitedPaperOnce();

    void lossRule_data();
    void lossRule();
    void closingAsksAboutUnkeptWork_data();
    void closingAsksAboutUnkeptWork();
    void closingAsksAboutEachPieceInTurn();
    void whileTheQuestionIsUp();
    void terminatingAsksNothing();
    void clearingAConversationAsksFirst_data();
    void clearingAConversationAsksFirst();
};

void TestKeepWork::initTestCase()
{
    QVERIFY(dir.isValid());
    // A test closes many windows; none of them ends the test program.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // One box serves all the tests, each window making its own connection. As a child of the test
    // object it is deleted with it.
    box = new FakeBox(this);
}

void TestKeepWork::init()
{
    // QTest runs init() before each test and each data row. The records belong to the classes, not
    // to a window, so without this they would carry over.
    FileDialog::resetRecord();
    SaveQuestion::resetRecord();
    // Every test answers its questions; one it did not expect answers Cancel.
    SaveQuestion::prepareAnswers({});
    // A known text on the clipboard: a test that still finds "before" knows that nothing was
    // copied.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
}

// Brings a connected window into one of the states named by Left, through the same frames and
// buttons that real use has. Calls can be combined, as closingAsksAboutEachPieceInTurn() does.
void TestKeepWork::leave(ResearchWidget &app, Left what)
{
    const QString path = dir.filePath(QStringLiteral("kept.md"));
    switch (what) {
    case Left::Nothing:
        break;
    case Left::WriteReply:
    case Left::WriteCopied:
    case Left::WriteSaved:
        // Three kinds share one finished reply; they differ in whether it is then copied, saved or
        // left alone.
        ask(app, QStringLiteral("write"), QStringLiteral("draft"));
        chunk(app, QStringLiteral("Reply text."));
        endReply(app);
        if (what == Left::WriteCopied) QTest::mouseClick(app._w_copy_btn, Qt::LeftButton);
        if (what == Left::WriteSaved) {
            // The name must be waiting before the click, since the save dialog takes its answer
            // from it.
            FileDialog::setNextFileName(path);
            QTest::mouseClick(app._w_save_btn, Qt::LeftButton);
        }
        break;
    case Left::WriteStreaming:
        // No endReply() here: the reply must still be open when the test goes on.
        ask(app, QStringLiteral("write"), QStringLiteral("draft"));
        chunk(app, QStringLiteral("Half a rep"));
        // Copied midway: what comes after is not kept yet.
        QTest::mouseClick(app._w_copy_btn, Qt::LeftButton);
        break;
    case Left::WriteAfterLinkLoss:
        ask(app, QStringLiteral("write"), QStringLiteral("draft"));
        chunk(app, QStringLiteral("Half a rep"));
        // Posts the news of a lost link and handles it at once, so the state is settled on return.
        // The box itself drops nothing.
        app._q->post(Event{Event::Kind::Conn, false, JValue()});
        app._drain();
        break;
    case Left::QueryReply:
        ask(app, QStringLiteral("query"), QStringLiteral("question"));
        chunk(app, QStringLiteral("Answer [PMID 123456]."));
        endReply(app);
        break;
    case Left::OcrText:
    case Left::OcrPassed:
        // The result is taken in without a scan having been asked for, which spares the test an
        // upload.
        deliver(app, QStringLiteral(R"({"type":"doc_ocr_result","ok":true,"text":"Scanned page"})"));
        // Passing the text on to another panel counts as keeping it, just as copying does.
        if (what == Left::OcrPassed) QTest::mouseClick(app._o_to_query_btn, Qt::LeftButton);
        break;
    case Left::TranscriptAndSummary:
    case Left::SummaryPassed:
        // Transcript and summary are two pieces of work, each kept or lost by itself.
        deliver(app, QStringLiteral(R"({"type":"research_asr_transcript","text":"Spoken words","seconds":4})"));
        deliver(app, QStringLiteral(R"({"type":"research_asr_summary_start"})"));
        deliver(app, QStringLiteral(R"({"type":"research_asr_summary_chunk","delta":"Main points"})"));
        deliver(app, QStringLiteral(R"({"type":"research_asr_summary_end"})"));
        // Passes on the summary alone; the transcript is still unkept afterwards, and the closing
        // test relies on that.
        if (what == Left::SummaryPassed) QTest::mouseClick(app._a_to_write_btn, Qt::LeftButton);
        break;
    case Left::Drawing:
        deliver(app, JValue::object({{"type", "draw_result"}, {"b64", onePixelPng()}}));
        break;
    }
}

// ------------------------------------------------------------ the buttons

void TestKeepWork::buttonsStandInTheToolBars()
{
    auto app = openWindow();
    QVERIFY(app);
    // The two lists run in parallel: the text at a position belongs to the button at the same
    // position.
    struct Bar {
        int tab;
        QList<QPushButton *> leftToRight;
        QStringList texts;
    };
    const QList<Bar> bars = {
        {0, {app->_dg_refresh_btn, app->_dg_pmid_btn, app->_dg_copy_btn}, {"↻ 更新清單", "🔗 複製 PMID", "複製"}},
        {1,
         {app->_w_pmid_btn, app->_w_copy_btn, app->_w_clear_btn, app->_w_save_btn},
         {"🔗 複製 PMID", "📋 複製", "🗑 清空", "💾 存檔"}},
        {2, {app->_q_pmid_btn, app->_q_copy_btn, app->_q_clear_btn}, {"🔗 複製 PMID", "📋 複製", "🗑 清空"}},
    };
    for (const Bar &bar : bars) {
        // Widgets on a page that is not in front count as not visible, so the page has to be
        // turned first.
        app->_notebook->setCurrentIndex(bar.tab);
        for (int i = 0; i < bar.leftToRight.size(); ++i) {
            QPushButton *b = bar.leftToRight[i];
            QVERIFY(b->isVisible());
            QCOMPARE(b->text(), bar.texts[i]);
            QCOMPARE(b->property("vesk_bg").toString(), MUT);
            QCOMPARE(b->font().pointSize(), 9);
            // A screen reader must get the same words that the button shows.
            QCOMPARE(QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name), bar.texts[i]);
            // geometry() is measured from the parent widget. Requiring the right edge to lie
            // before the next left edge checks the order and rules out overlap.
            if (i > 0) QVERIFY(bar.leftToRight[i - 1]->geometry().right() < b->geometry().left());
        }
    }
    // Tab reaches them in the order they stand.
    app->_notebook->setCurrentIndex(1);
    // The check starts one stop before the first of the three buttons.
    app->_w_lit_box->setFocus();
    for (QPushButton *b : {app->_w_pmid_btn, app->_w_copy_btn, app->_w_clear_btn}) {
        // The key goes to whichever widget has the focus, so each round carries on from where the
        // last one arrived.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), b);
    }
}

// ------------------------------------------------------------ 📋 複製

void TestKeepWork::formattedCopyIsTheSavedTextAndItsMarkdown_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("writing") << "write";
    QTest::newRow("query") << "query";
}

void TestKeepWork::formattedCopyIsTheSavedTextAndItsMarkdown()
{
    QFETCH(QString, mode);
    auto app = openWindow();
    QVERIFY(app);
    // Both rows run the same steps; the mode picks the view, the button and the name of the file.
    const bool write = mode == u"write";
    TextBox *view = write ? app->_w_out : app->_q_out;
    ask(*app, mode, QStringLiteral("請整理"));
    chunk(*app, MARKDOWN_REPLY);
    // Blank lines at the end stay; only the view's own final newline goes.
    chunk(*app, QStringLiteral("\n\n"));
    endReply(*app);

    QTest::mouseClick(write ? app->_w_copy_btn : app->_q_copy_btn, Qt::LeftButton);
    QCOMPARE(app->_status->text(), QStringLiteral("已複製到剪貼簿。"));
    QCOMPARE(app->_status_color, GOOD);
    // The clipboard owns this object and may delete it when its contents change, so nothing below
    // may copy anything.
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    QVERIFY(copied && copied->hasText() && copied->hasHtml());

    // The plain text is what a save writes, byte for byte.
    const QString path = dir.filePath(mode + QStringLiteral(".md"));
    FileDialog::setNextFileName(path);
    app->_save(view);
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(copied->text().toUtf8(), saved.readAll());
    // The footer that ends a reply is part of the copy, with its line break; just the view's own
    // final newline is left off.
    QVERIFY(copied->text().endsWith(QStringLiteral("s —\n")));

    // The HTML holds the Markdown's structure...
    const QString html = copied->html();
    QTextDocument doc;
    doc.setHtml(html);
    QStringList headings, listItems, bold, italic, code;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        // Zero means an ordinary paragraph, so only headings are listed, each with its level: "h2
        // Methods".
        if (b.blockFormat().headingLevel() > 0)
            headings.append(QStringLiteral("h%1 %2").arg(b.blockFormat().headingLevel()).arg(b.text()));
        // Every item of a numbered list gets the mark "1. ", which stands for the kind of list and
        // not for the position. That is why step two is expected as "1. step two".
        if (QTextList *list = b.textList())
            listItems.append((list->format().style() == QTextListFormat::ListDecimal ? "1. " : "- ") + b.text());
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            // Headings are bold by nature and would swamp the list, so they are left out.
            if (f.fontWeight() >= QFont::Bold && b.blockFormat().headingLevel() == 0) bold.append(it.fragment().text());
            if (f.fontItalic()) italic.append(it.fragment().text());
            // Code may come back from the HTML as a fixed-pitch flag or as a font family; either
            // one counts.
            if (f.fontFixedPitch() || f.fontFamilies().toStringList().contains(QStringLiteral("monospace")))
                code.append(it.fragment().text());
        }
    }
    QCOMPARE(headings, (QStringList{"h1 結論", "h2 Methods", "h3 Details"}));
    QCOMPARE(listItems, (QStringList{"- first point [PMID 123456]", "- second point", "1. step one", "1. step two"}));
    // The table's header row is bold, as Markdown makes it.
    QCOMPARE(bold, (QStringList{"bold", "Trial", "PMID"}));
    QCOMPARE(italic, QStringList{"italic"});
    QCOMPARE(code, QStringList{"code"});
    // The loop stops at the first frame that is a table. A failed cast sets the pointer back to
    // null, so null afterwards means there was none.
    QTextTable *table = nullptr;
    for (QTextFrame *frame : doc.rootFrame()->childFrames())
        if ((table = qobject_cast<QTextTable *>(frame))) break;
    QVERIFY(table);
    // The header and one line of data; the line of dashes in the Markdown is not a row.
    QCOMPARE(table->rows(), 2);
    // The visible text keeps its full-width digits. Only the link's address is turned into ASCII.
    QCOMPARE(table->cellAt(1, 1).firstCursorPosition().block().text(), QStringLiteral("[PMID １２３４５６７]"));
    // ...text that looks like HTML stays text...
    QVERIFY(doc.toPlainText().contains(QStringLiteral("x < y and <b>not bold</b>.")));
    // ...every citation links to its page in ASCII digits...
    QCOMPARE(anchorsIn(html), (QStringList{"[PMID 123456]→https://pubmed.ncbi.nlm.nih.gov/123456/",
                                           "[PMID １２３４５６７]→https://pubmed.ncbi.nlm.nih.gov/1234567/"}));
    // ...and nothing of the window's look: no colour, no background, no view font.
    QCOMPARE(darkLookIn(html), QString());
    QVERIFY(!html.contains(QStringLiteral("Noto"), Qt::CaseInsensitive));
}

void TestKeepWork::formattedCopyOfAnEmptyView()
{
    // As the panels' other copy: the empty text, and still a success.
    auto app = openWindow();
    QVERIFY(app);
    // Empties the view whatever a fresh window shows in it.
    app->_clear(QStringLiteral("query"), app->_q_out);
    QTest::mouseClick(app->_q_copy_btn, Qt::LeftButton);
    // The clipboard held "before", so an empty text proves that the copy took place.
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    QCOMPARE(app->_status->text(), QStringLiteral("已複製到剪貼簿。"));
}

// ------------------------------------------------------------ Ctrl+C

void TestKeepWork::selectionCopiesWithoutTheDarkLook_data()
{
    QTest::addColumn<int>("tab");
    QTest::newRow("digest: introduction in src, links") << 0;
    QTest::newRow("writing: echo in me, reply, footer") << 1;
    QTest::newRow("query: sources block") << 2;
}

void TestKeepWork::selectionCopiesWithoutTheDarkLook()
{
    QFETCH(int, tab);
    auto app = openWindow();
    QVERIFY(app);
    // All three views are filled in every row; the row chooses only which of them is copied.
    deliver(*app, JValue::object({{"type", "digest_content"}, {"content", "新文 [PMID 123456] 與 [PMID 234567]。"}}));
    ask(*app, QStringLiteral("write"), QStringLiteral("draft"));
    chunk(*app, QStringLiteral("Reply [PMID 345678]."));
    endReply(*app);
    ask(*app, QStringLiteral("query"), QStringLiteral("question"));
    // Sources arrive between the start and the end of a reply, here with no other text around
    // them.
    deliver(*app, JValue::object({{"type", "research_sources"}, {"items", JArray{JValue("[PMID 456789] Title")}}}));
    endReply(*app);

    app->_notebook->setCurrentIndex(tab);
    TextBox *view = QList<TextBox *>{app->_dg_out, app->_w_out, app->_q_out}[tab];
    view->setFocus();
    view->selectAll();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);

    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    QVERIFY(copied && copied->hasHtml());
    // Selecting everything and copying must agree with the view's own account of its text, final
    // newline aside.
    QCOMPARE(copied->text(), view->textWithoutFinalNewline());
    QCOMPARE(darkLookIn(copied->html()), QString());
    QVERIFY(!copied->html().contains(QStringLiteral("font-family")));
    // Only text and HTML leave: Qt's own OpenDocument copy carries the colours too.
    QCOMPARE(copied->formats(), (QStringList{"text/plain", "text/html"}));
}

void TestKeepWork::selectionKeepsBoldItalicsAndLinks()
{
    auto app = openWindow();
    QVERIFY(app);
    // The Writing view: an echoed request in bold, a reply with two links
    // side by side, in full-width digits, on a later line.
    ask(*app, QStringLiteral("write"), QStringLiteral("draft"));
    chunk(*app, QStringLiteral("Line one.\nSee [PMID １２３４５６][PMID 234567] there."));
    endReply(*app);
    TextBox *view = app->_w_out;
    // The italic text is added to the view directly, after the finished reply.
    QTextCharFormat italic;
    italic.setFontItalic(true);
    view->appendFormatted(QStringLiteral("slanted"), italic);

    // From inside the echo to the end of the italic text.
    const QString text = view->textWithoutFinalNewline();
    QTextCursor selection(view->document());
    // "raft" lies inside the echoed "draft", so the selection starts partway through a bold run.
    // The reply has no such letters, so the first match is the echo.
    selection.setPosition(int(text.indexOf(QStringLiteral("raft"))));
    // An index into the plain text serves as a cursor position, because a line break takes one
    // place in both.
    selection.setPosition(int(text.size()), QTextCursor::KeepAnchor);
    view->setTextCursor(selection);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);

    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    QVERIFY(copied);
    QCOMPARE(copied->text(), text.mid(text.indexOf(QStringLiteral("raft"))));
    QTextDocument doc;
    doc.setHtml(copied->html());
    QStringList bold, slanted;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().fontWeight() >= QFont::Bold) bold.append(it.fragment().text());
            if (it.fragment().charFormat().fontItalic()) slanted.append(it.fragment().text());
        }
    // Bold covers the selected part of the word and nothing after it.
    QCOMPARE(bold, QStringList{"raft"});
    QCOMPARE(slanted, QStringList{"slanted"});
    // The two citations touch. If their links ran together, this list would have one entry instead
    // of two.
    QCOMPARE(anchorsIn(copied->html()), (QStringList{"[PMID １２３４５６]→https://pubmed.ncbi.nlm.nih.gov/123456/",
                                                     "[PMID 234567]→https://pubmed.ncbi.nlm.nih.gov/234567/"}));
    QCOMPARE(darkLookIn(copied->html()), QString());
}

// ------------------------------------------------------------ 🔗 複製 PMID

void TestKeepWork::pmidButtonsCopyEachCitedPaperOnce_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("copied"); // empty: none, the clipboard keeps what it held
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("color");

    // Five different forms: 2345678 counts once though cited twice, １２３４５６ becomes 123456, and a
    // line break may stand between PMID and ٣٤٥٦٧٨٩, which becomes 3456789. The five digits of
    // 12345 are too few. The result keeps the order of first mention.
    const QString three = QStringLiteral("A [PMID 2345678], B [PMID １２３４５６], A again [PMID 2345678],\n"
                                         "C [PMID\n٣٤٥٦٧٨٩] and D [PMID 12345].");
    const QString listed = QStringLiteral("2345678\n123456\n3456789");
    for (const auto &[tab, name] : {std::pair{0, "digest"}, std::pair{1, "writing"}, std::pair{2, "query"}}) {
        QTest::addRow("%s: three papers", name) << tab << three << listed << "已複製 3 個 PMID。" << GOOD;
        // Without square brackets a number is not a citation, however long. The clipboard is then
        // left alone instead of being emptied.
        QTest::addRow("%s: none", name) << tab << "No citation, PMID 1234567." << QString() << "沒有 PMID。" << SUB;
    }
}

void TestKeepWork::pmidButtonsCopyEachCitedPaperOnce()
{
    QFETCH(int, tab);
    QFETCH(QString, content);
    QFETCH(QString, copied);
    QFETCH(QString, status);
    QFETCH(QString, color);
    auto app = openWindow();
    QVERIFY(app);
    // The digest comes as one whole frame; the other two views get their text through a request
    // and its reply.
    if (tab == 0) {
        deliver(*app, JValue::object({{"type", "digest_content"}, {"content", content}}));
    } else {
        ask(*app, tab == 1 ? QStringLiteral("write") : QStringLiteral("query"), QStringLiteral("q"));
        chunk(*app, content);
        endReply(*app);
    }
    app->_notebook->setCurrentIndex(tab);
    QTest::mouseClick(QList<QPushButton *>{app->_dg_pmid_btn, app->_w_pmid_btn, app->_q_pmid_btn}[tab], Qt::LeftButton);
    // "before" was set in init(), so finding it shows that the button did not touch the clipboard.
    QCOMPARE(QGuiApplication::clipboard()->text(), copied.isEmpty() ? QStringLiteral("before") : copied);
    QCOMPARE(app->_status->text(), status);
    QCOMPARE(app->_status_color, color);
}

// ------------------------------------------------------------ the rule

void TestKeepWork::lossRule_data()
{
    // Events on one piece of work: a(rrived), k(ept), g(one: emptied).
    QTest::addColumn<QString>("events");
    // streaming and holds do not come from the events; they are passed to would_lose() as they
    // stand.
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<bool>("holds");
    QTest::addColumn<bool>("lost");

    // The rows fit one rule: work is lost if the view holds something and either it is still
    // streaming or something arrived since it was last kept.
    QTest::newRow("nothing arrived") << "" << false << true << false;
    QTest::newRow("arrived") << "a" << false << true << true;
    QTest::newRow("arrived, kept") << "ak" << false << true << false;
    // Keeping covers what was there at the time; a later arrival makes the work unkept again.
    QTest::newRow("arrived, kept, more arrived") << "aka" << false << true << true;
    QTest::newRow("arrived, emptied") << "ag" << false << false << false;
    // Blank content is nothing to lose, even though something arrived.
    QTest::newRow("arrived but blank") << "a" << false << false << false;
    // A copy made midway cannot cover what is yet to come, so streaming outweighs it.
    QTest::newRow("kept while still streaming") << "ak" << true << true << true;
    QTest::newRow("streaming, nothing shown yet") << "" << true << false << false;
}

void TestKeepWork::lossRule()
{
    QFETCH(QString, events);
    QFETCH(bool, streaming);
    QFETCH(bool, holds);
    QFETCH(bool, lost);
    UnsavedWork work;
    for (const QChar e : events) {
        if (e == u'a') work.arrived(Work::Summary);
        if (e == u'k') work.kept(Work::Summary);
        if (e == u'g') work.gone(Work::Summary);
    }
    // All the events go to Summary, and hasArrived() has to turn false again after kept() for the
    // kept rows to hold.
    QCOMPARE(would_lose({work.hasArrived(Work::Summary), streaming, holds}), lost);
    // Counts the calls, not whether the work is kept now.
    QCOMPARE(work.timesKept(Work::Summary), int(events.count(u'k')));
    // One piece of work says nothing of another.
    QVERIFY(!work.hasArrived(Work::Transcript));
}

// ------------------------------------------------------------ closing

void TestKeepWork::closingAsksAboutUnkeptWork_data()
{
    QTest::addColumn<Left>("left");
    QTest::addColumn<QList<Answer>>("answers");
    QTest::addColumn<QString>("savedAs");   // the save dialog's answer: a name, or empty (cancelled)
    QTest::addColumn<QString>("question");  // the text asked, empty: no question
    QTest::addColumn<QString>("keepLabel");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("kept");      // what ends in the file or on the clipboard

    const QList<Answer> none;
    // The question for a finished reply, shared by its rows. A reply still streaming is asked
    // about in other words.
    const QString writeAsked = QStringLiteral("寫作的回覆還沒存檔或複製。");
    QTest::newRow("nothing unkept: closes at once") << Left::Nothing << none << "" << "" << "" << true << "";
    QTest::newRow("reply copied: closes at once") << Left::WriteCopied << none << "" << "" << "" << true << "";
    QTest::newRow("reply saved: closes at once") << Left::WriteSaved << none << "" << "" << "" << true << "";
    QTest::newRow("reply, save: saves, then closes")
        << Left::WriteReply << QList{Answer::Keep} << "reply.md" << writeAsked << "存檔" << true << "Reply text.";
    // Choosing to save and then cancelling the dialog has saved nothing, so the window must stay
    // as if the answer had been Cancel.
    QTest::newRow("reply, save, dialog cancelled: stays")
        << Left::WriteReply << QList{Answer::Keep} << "" << writeAsked << "存檔" << false << "";
    QTest::newRow("reply, don't save: closes")
        << Left::WriteReply << QList{Answer::Discard} << "" << writeAsked << "存檔" << true << "";
    QTest::newRow("reply, cancel: stays")
        << Left::WriteReply << QList{Answer::Cancel} << "" << writeAsked << "存檔" << false << "";
    QTest::newRow("reply still streaming, though copied midway: don't save closes")
        << Left::WriteStreaming << QList{Answer::Discard} << "" << "寫作的回覆還在生成中，還沒存檔。" << "存檔"
        << true << "";
    QTest::newRow("reply still streaming, save: saves what is there, then closes")
        << Left::WriteStreaming << QList{Answer::Keep} << "half.md" << "寫作的回覆還在生成中，還沒存檔。" << "存檔"
        << true << "Half a rep";
    // The wording is that of a finished reply: losing the link ends the streaming, but the part
    // that came is still worth keeping.
    QTest::newRow("reply cut by a lost link, cancel: stays")
        << Left::WriteAfterLinkLoss << QList{Answer::Cancel} << "" << writeAsked << "存檔" << false << "";
    QTest::newRow("query reply, save: saves, then closes")
        << Left::QueryReply << QList{Answer::Keep} << "answer.md" << "文獻查詢的回覆還沒存檔或複製。" << "存檔" << true
        << "Answer [PMID 123456].";
    // Text without a save button is kept by copying, so the label changes and no file name is
    // needed.
    QTest::newRow("OCR text, copy: copies, then closes")
        << Left::OcrText << QList{Answer::Keep} << "" << "OCR 的文字還沒複製或丟進寫作/查詢。" << "複製" << true
        << "Scanned page";
    QTest::newRow("OCR text passed to the query input: closes at once")
        << Left::OcrPassed << none << "" << "" << "" << true << "";
    QTest::newRow("summary passed on, transcript not: asks about the transcript")
        << Left::SummaryPassed << QList{Answer::Cancel} << "" << "逐字稿還沒複製或丟進寫作。" << "複製" << false << "";
    QTest::newRow("picture, save: saves it, then closes")
        << Left::Drawing << QList{Answer::Keep} << "picture.png" << "生成的圖還沒存檔。" << "存檔" << true << "png";
    QTest::newRow("picture, don't save: closes")
        << Left::Drawing << QList{Answer::Discard} << "" << "生成的圖還沒存檔。" << "存檔" << true << "";
}

void TestKeepWork::closingAsksAboutUnkeptWork()
{
    QFETCH(Left, left);
    QFETCH(QList<Answer>, answers);
    QFETCH(QString, savedAs);
    QFETCH(QString, question);
    QFETCH(QString, keepLabel);
    QFETCH(bool, closed);
    QFETCH(QString, kept);

    auto app = openWindow();
    QVERIFY(app);
    // Some states save or copy on the way. Records and clipboard are therefore reset after this
    // call, so that the checks see the closing alone.
    leave(*app, left);
    FileDialog::resetRecord();
    SaveQuestion::resetRecord();
    SaveQuestion::prepareAnswers(answers);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    const QString path = savedAs.isEmpty() ? QString() : dir.filePath(savedAs);
    // An empty name makes the dialog answer as if it had been cancelled.
    FileDialog::setNextFileName(path);

    // The questions are asked and answered within this call, so the results can be checked
    // straight after it.
    app->root->close();

    QCOMPARE(SaveQuestion::requestCount(), question.isEmpty() ? 0 : 1);
    if (!question.isEmpty()) {
        // The request may be read here because the count above has shown that there is one.
        const SaveQuestion::Request asked = *SaveQuestion::lastRequest();
        QCOMPARE(asked.title, QStringLiteral("VESK 研究站（家用）"));
        QCOMPARE(asked.text, question);
        QCOMPARE(asked.keepLabel, keepLabel);
        // The label fills both places marked %1.
        QCOMPARE(asked.informative, QStringLiteral("關閉視窗前要先%1嗎？不%1的話，這份內容就會遺失。").arg(keepLabel));
    }
    // A save answer opens the save dialog; nothing is ever saved unasked.
    const bool saving = !answers.isEmpty() && answers.first() == Answer::Keep && keepLabel == u"存檔";
    QCOMPARE(FileDialog::requestCount(), saving ? 1 : 0);
    QCOMPARE(app->root->isVisible(), !closed);
    // "png" is a mark and not content: such a row is checked by loading the file as a picture.
    if (kept == u"png") {
        QImage picture(path);
        QCOMPARE(picture.size(), QSize(1, 1));
    } else if (!path.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file also holds the echoed question and the footer, so the reply is looked for
        // inside it.
        QVERIFY2(QString::fromUtf8(file.readAll()).contains(kept), qPrintable(kept));
    } else {
        // With no file expected, either the kept text was copied or the clipboard must be
        // untouched; Discard and Cancel copy nothing.
        QCOMPARE(QGuiApplication::clipboard()->text(), kept.isEmpty() ? QStringLiteral("before") : kept);
    }
}

void TestKeepWork::closingAsksAboutEachPieceInTurn()
{
    auto app = openWindow();
    QVERIFY(app);
    // The transcript and the summary come first and the reply last, yet the reply is asked about
    // first. The order of the questions does not follow the order of arrival.
    leave(*app, Left::TranscriptAndSummary);
    leave(*app, Left::WriteReply);
    SaveQuestion::resetRecord();
    // The reply: don't save; the transcript: copy; the summary: cancel.
    SaveQuestion::prepareAnswers({Answer::Discard, Answer::Keep, Answer::Cancel});
    app->root->close();
    QCOMPARE(SaveQuestion::requestCount(), 3);
    QCOMPARE(SaveQuestion::lastRequest()->text, QStringLiteral("重點摘要還沒複製或丟進寫作。"));
    // The copy made for the second question stands, although the third answer then stopped the
    // closing.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Spoken words"));
    QVERIFY(app->root->isVisible());

    // Asked again: the reply (still not saved) and the summary; the
    // transcript was copied.
    SaveQuestion::resetRecord();
    // Discard does not mark the reply as kept. Since the window stayed open, the reply is asked
    // about again.
    SaveQuestion::prepareAnswers({Answer::Discard, Answer::Keep});
    app->root->close();
    QCOMPARE(SaveQuestion::requestCount(), 2);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Main points"));
    QVERIFY(!app->root->isVisible());
}

void TestKeepWork::whileTheQuestionIsUp()
{
    auto app = openWindow();
    QVERIFY(app);
    leave(*app, Left::WriteStreaming);
    SaveQuestion::resetRecord();
    // The question is modal, but the pump runs on under it: the reply
    // streams on and ends while the user reads the question, and a save
    // then keeps all of it.
    SaveQuestion::prepareAnswers({Answer::Keep}, [&] {
        // Completes "Half a rep" to "Half a reply, done.", which is the text expected in the file.
        chunk(*app, QStringLiteral("ly, done."));
        endReply(*app);
    });
    const QString path = dir.filePath(QStringLiteral("meanwhile.md"));
    FileDialog::setNextFileName(path);
    app->root->close();

    QCOMPARE(SaveQuestion::requestCount(), 1);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The end of the file shows that the text is read when it is saved, not when the question
    // appears: it has the late chunk and the footer.
    QVERIFY(QString::fromUtf8(file.readAll()).endsWith(QStringLiteral("Half a reply, done.\n— 3s —\n")));
    QVERIFY(!app->root->isVisible());
}

void TestKeepWork::terminatingAsksNothing()
{
    // The system ends the program (SIGTERM, logout): nobody may be there to answer.
    auto app = openWindow();
    QVERIFY(app);
    leave(*app, Left::WriteStreaming);
    app->closeWithoutAsking();
    // The counts run from init(), as leaving a reply streaming opens no question or dialog. One
    // asked here would have been answered with Cancel.
    QCOMPARE(SaveQuestion::requestCount(), 0);
    QCOMPARE(FileDialog::requestCount(), 0);
    QVERIFY(!app->root->isVisible());
}

// ------------------------------------------------------------ 🗑 清空

void TestKeepWork::clearingAConversationAsksFirst_data()
{
    QTest::addColumn<Left>("left");
    QTest::addColumn<QList<Answer>>("answers");
    QTest::addColumn<QString>("savedAs");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("cleared");

    QTest::newRow("nothing unkept: clears") << Left::Nothing << QList<Answer>{} << "" << false << true;
    QTest::newRow("reply saved: clears") << Left::WriteSaved << QList<Answer>{} << "" << false << true;
    QTest::newRow("reply, save: saves, then clears") << Left::WriteReply << QList{Answer::Keep} << "c.md" << true << true;
    // As with closing, a cancelled save dialog calls off the whole step and the conversation
    // stays.
    QTest::newRow("reply, save cancelled: keeps it") << Left::WriteReply << QList{Answer::Keep} << "" << true << false;
    QTest::newRow("reply, don't save: clears") << Left::WriteReply << QList{Answer::Discard} << "" << true << true;
    QTest::newRow("reply, cancel: keeps it") << Left::WriteReply << QList{Answer::Cancel} << "" << true << false;
    QTest::newRow("reply streaming, cancel: keeps it") << Left::WriteStreaming << QList{Answer::Cancel} << "" << true
                                                       << false;
    // The query reply is unkept, but this button clears the writing conversation and asks about
    // that one only.
    QTest::newRow("the other conversation's reply: clears")
        << Left::QueryReply << QList<Answer>{} << "" << false << true;
}

void TestKeepWork::clearingAConversationAsksFirst()
{
    QFETCH(Left, left);
    QFETCH(QList<Answer>, answers);
    QFETCH(QString, savedAs);
    QFETCH(bool, asked);
    QFETCH(bool, cleared);

    auto app = openWindow();
    QVERIFY(app);
    leave(*app, left);
    // Taken before the press, so it can be compared with both the view and the saved file.
    const QString before = app->_w_out->textWithoutFinalNewline();
    SaveQuestion::resetRecord();
    SaveQuestion::prepareAnswers(answers);
    FileDialog::resetRecord();
    const QString path = savedAs.isEmpty() ? QString() : dir.filePath(savedAs);
    FileDialog::setNextFileName(path);
    app->_notebook->setCurrentIndex(1);
    // A stray Space on the focused button is the press that loses a draft.
    app->_w_clear_btn->setFocus();
    // keyClick() sends the press and the release; a button acts on the release.
    QTest::keyClick(app->_w_clear_btn, Qt::Key_Space);

    QCOMPARE(SaveQuestion::requestCount(), asked ? 1 : 0);
    if (asked)
        QCOMPARE(SaveQuestion::lastRequest()->informative, QStringLiteral("清空前要先存檔嗎？不存檔的話，這份內容就會遺失。"));
    QCOMPARE(app->_w_out->textWithoutFinalNewline(), cleared ? QString() : before);
    // The history sent with requests must go or stay together with the view. If only one were
    // cleared, the box would be told of turns that the user no longer sees.
    QCOMPARE(app->_hist[QStringLiteral("write")].empty(), cleared);
    if (!path.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file holds the whole text from before the press, so the saving came ahead of the
        // clearing.
        QCOMPARE(QString::fromUtf8(file.readAll()), before);
    }
    // What was cleared is gone: closing has nothing to ask about it.
    if (cleared && left != Left::QueryReply && left != Left::WriteStreaming) {
        SaveQuestion::resetRecord();
        // No answers are prepared: a question that should not appear gets Cancel and is caught by
        // the count.
        SaveQuestion::prepareAnswers({});
        app->root->close();
        QCOMPARE(SaveQuestion::requestCount(), 0);
    }
}

// The views, the clipboard and the focus need a full QApplication, which this macro creates.
QTEST_MAIN(TestKeepWork)
#include "test_keep_work.moc"
