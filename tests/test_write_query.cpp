// The Writing and Query panels: their look, the requests typed into them, and
// the streamed replies, stored turns and sources that come back.
//
// Requests travel over a real connection to an in-process box; replies are
// handed to the event queue directly, as the link thread would.

#include "app/file_dialog.h"
#include "app/save_question.h"
#include "app/palette.h"
#include "app/url_opener.h"
#include "link/text_rules.h"
#include "app/find_bar.h"
#include "tests/support/test_support.h"
#include "tests/support/view_links.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

using namespace vesk;
using namespace vesk::test;

namespace {

const QString WRITE_INTRO = QStringLiteral(
    "給大綱 / bullet / 草稿 → 幫你草擬或潤稿（Intro/Methods/Discussion/摘要/回覆審稿…）。"
    "數字與資料原樣保留，缺引用標[CITATION NEEDED]，不杜撰。\n\n");
const QString QUERY_INTRO = QStringLiteral(
    "問臨床/研究問題 → 打機上 22M PubMed + 指引，答案附 PMID。引用前務必自行核對；無支持會明說、不杜撰 PMID。\n\n");
// Expected at the head of a sources block. It opens with a line break of its own, so in the view
// the block starts on a new line even after a reply that doesn't end in one.
const QString SOURCES_HEADING = QStringLiteral("\n📚 來源（引用前務必自行核對）：\n");
const QString STETHOSCOPE = QString::fromUcs4(U"🩺"); // U+1FA7A, two UTF-16 units

// Types text the way a keyboard does: one key event per character (QTest's
// own keyClicks only knows Latin-1), Enter for a line break.
void typeText(QWidget *w, const QString &text)
{
    // Going by code point keeps a character outside the BMP together: both halves of its surrogate
    // pair travel in the text of a single key event, where a loop over QChar would send two broken
    // halves.
    for (char32_t cp : text.toUcs4()) {
        // Other characters go out as Key_unknown with the character as the event's text, so a tab
        // in the typed text is inserted like a letter and is not taken for the Tab key.
        if (cp == U'\n') QTest::keyClick(w, Qt::Key_Return);
        else QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString::fromUcs4(&cp, 1), Qt::NoModifier);
    }
}

// The format of the character at pos.
QTextCharFormat formatAt(TextBox *view, int pos)
{
    // QTextCursor::charFormat() describes the character before the cursor, hence pos + 1 below.
    // When pos is a line break, that cursor stands at the start of a block, and if the block is
    // not empty Qt gives the format of its first character instead.
    QTextCursor c(view->document());
    c.setPosition(pos + 1);
    return c.charFormat();
}

// Turns a frame into a value whose members a test can read. Text that is not JSON ends the whole
// run through qFatal(), so a mistyped literal can't pass on as an empty value and make a later
// comparison misleading.
JValue parsed(const QString &frame)
{
    JValue v;
    if (!parse_json(frame, v)) qFatal("frame does not parse: %s", qPrintable(frame));
    return v;
}

// A file that can't be opened reads as empty bytes, so a save that wrote nothing shows up as a
// failed comparison with the expected contents.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString chunk(const QString &delta)
{
    return QString::fromLatin1(write_json(JValue::object({{"type", "research_chunk"}, {"delta", delta}})));
}

// A research_sources frame with the given elements, built in the same way as chunk(). Elements may
// be plain strings or records.
QString sources(const JArray &items)
{
    return QString::fromLatin1(write_json(JValue::object({{"type", "research_sources"}, {"items", JValue(items)}})));
}

// Several messages handed over in one drain of the pump, as a burst from the box comes.
void deliverInOneDrain(ResearchWidget &app, const QStringList &frames)
{
    // All frames are queued before the one _drain() call. Draining inside the loop would give each
    // frame a drain of its own, and the tests on links cut up within a drain would no longer test
    // that.
    for (const QString &frame : frames) app._q->post(Event{Event::Kind::Msg, false, parsed(frame)});
    app._drain();
}

// The view's links, left to right, as "<text>→<address>"; a line break in a
// link reads as "\n".
QStringList linksIn(const TextBox *view)
{
    // The scan uses string indexes as document positions, so it must run on the view's unaltered
    // text. Neighbouring characters with the same address count as one link, so two links to one
    // PMID with nothing between them would come out merged.
    const QString text = view->textWithoutFinalNewline();
    QStringList out;
    for (int pos = 0; pos < text.size();) {
        const QString url = link_url_at(view, pos);
        // An empty address means that the character belongs to no link.
        if (url.isEmpty()) {
            ++pos;
            continue;
        }
        // The inner loop takes at least the character at pos, since its address equals itself, so
        // the scan moves forward on every round.
        int end = pos;
        while (end < text.size() && link_url_at(view, end) == url) ++end;
        out.append(text.mid(pos, end - pos) + QStringLiteral("→") + url);
        pos = end;
    }
    return out;
}

// The address expected for a PMID. It takes plain ASCII digits even where the citation on screen
// is written with full-width ones, because that is the form the links are expected to carry.
QString pubmed(const char *ascii) { return QStringLiteral("https://pubmed.ncbi.nlm.nih.gov/%1/").arg(QLatin1String(ascii)); }

// A press of the primary button in the middle of the character at pos.
void pressAt(TextBox *view, int pos)
{
    // The middle is found from the cursor rectangles on either side of the character, which works
    // while both sides are on one visual line. cursorRect() answers in viewport coordinates, so
    // the mouse events go to the viewport and not to the text box itself.
    QTextCursor c(view->document());
    c.setPosition(pos);
    const QRect left = view->cursorRect(c);
    c.setPosition(pos + 1);
    const QRect right = view->cursorRect(c);
    const QPoint p((left.x() + right.x()) / 2, left.center().y());
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, p);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, p);
}

// Presses every link once, in its middle, and gives what the browser opener was handed.
QStringList pressEveryLink(TextBox *view, LauncherStubs &stubs)
{
    // Emptying the log first makes the returned entries those of this call alone.
    stubs.clearLog();
    const QString text = view->textWithoutFinalNewline();
    for (const QString &link : linksIn(view)) {
        // linksIn() joins text and address with an arrow; field 0 is the text as shown. It is
        // looked up below by its first occurrence, so the links of a view under test need
        // different texts.
        const QString shown = link.section(QStringLiteral("→"), 0, 0);
        // The middle character of the link: its digits, not a line break.
        const int at = int(text.indexOf(shown)) + int(shown.size()) - 3;
        // The position is the third character from the link's end. For "[PMID 123456]", 13
        // characters long, that is offset 10, the digit 5, so a line break or a wide space after
        // "PMID" is never hit.
        pressAt(view, at);
    }
    // The tests expect two entries for each link pressed: "xdg-open 1" and then the address.
    return stubs.settledLog();
}

// One panel's widgets under common names, so a test can run the same steps on Writing and Query.
// The pointers are borrowed from the ResearchWidget given to panel() and are good no longer than
// that window lives. tab is the index in its notebook.
struct Panel {
    QString mode;
    int tab;
    TextBox *out;
    TextBox *in;
    QPushButton *send;
    QPushButton *clear;
};

// Any mode other than "write" gets the Query widgets, so a misspelt mode is not reported here.
Panel panel(ResearchWidget &app, const QString &mode)
{
    if (mode == QLatin1String("write"))
        return {mode, 1, app._w_out, app._w_in, app._w_btn, app._w_clear_btn};
    return {mode, 2, app._q_out, app._q_in, app._q_btn, app._q_clear_btn};
}

} // namespace

// All tests share one in-process box and one window, set up once; init() brings both back to a
// known state before every row. Tests that need the introductory texts or a window with no link
// build a ResearchWidget of their own. The usual course is ask() to send, waitAsks() to see the
// request arrive at the box, then deliver() to feed the reply's frames by hand and check view,
// history and status.
class TestWriteQuery : public QObject {
    Q_OBJECT

    FakeBox *box = nullptr;
    // Owned by this object's member, while the box is a QObject child. Members are destroyed
    // before the base class deletes its children, so the window goes while the box it is linked to
    // still exists.
    std::unique_ptr<ResearchWidget> app;

    // The user's side of a request: the panel's tab, typing, then the button.
    void ask(const QString &mode, const QString &text)
    {
        // Types after whatever the input already holds and doesn't empty it first; a test that
        // left text there has to clear it before calling this. Nor does it wait for the request to
        // arrive, which is what waitAsks() is for.
        const Panel p = panel(*app, mode);
        app->_notebook->setCurrentIndex(p.tab);
        typeText(p.in, text);
        QTest::mouseClick(p.send, Qt::LeftButton);
    }
    // The requests the box has received since init() emptied its record, in order of arrival and
    // as raw text.
    QStringList asks() const { return box->framesOfType(QStringLiteral("research_ask")); }
    // Waits for at least n requests and then insists on exactly n, so a request sent twice is
    // caught if both have arrived by then. n counts from the start of the row and not from the
    // last call.
    bool waitAsks(int n) { return QTest::qWaitFor([&] { return asks().size() >= n; }, 5000) && asks().size() == n; }

private slots:
    void initTestCase();
    // Qt Test calls this before each test function, and again before each row of a table-driven
    // one.
    void init();

    // A slot with the suffix _data fills the table, and the slot of the same name without it runs
    // once per row.
    void panelsAreBuiltAsTabled_data();
    void panelsAreBuiltAsTabled();
    void writingToolBarHoldsCheckBoxClearAndSave();

    void typedRequestTravelsAsExactFrame_data();
    void typedRequestTravelsAsExactFrame();
    void blankInputDoesNothing();
    void ctrlEnterWhileGateRefuses_data();
    void ctrlEnterWhileGateRefuses();
    void historyWindowIsTheLastTenTurns();
    void clearEmptiesViewAndHistoryOnly();

    void endStoresTheViewTextAfterTheLastMark_data();
    void endStoresTheViewTextAfterTheLastMark();
    void piecesScrollTheirViewToTheEnd();
    void footerPrintsSecondsAsNumberText_data();
    void footerPrintsSecondsAsNumberText();
    void startRoutesTheReply_data();
    void startRoutesTheReply();
    void busyAndErrorEndTheReply_data();
    void busyAndErrorEndTheReply();
    void sourcesGoToTheQueryView_data();
    void sourcesGoToTheQueryView();

    void aRequestWaitsForTheReplyInProgress_data();
    void aRequestWaitsForTheReplyInProgress();
    void streamingFollowsTheEndOnlyWhileTheReaderIsThere_data();
    void streamingFollowsTheEndOnlyWhileTheReaderIsThere();
    void saveProposesTheFirstRequestsWords();
    void queryAnswerIsSavedAsTheWritingDraftIs();

    void citationsInRepliesBecomeLinks_data();
    void citationsInRepliesBecomeLinks();
    void linksJoinTheDrainsOneEdit();
    void linksLeaveTheTextAsItIs();
    void sourcesBlockLinks();
    void echoAndTypedTextStayPlain();
    void editsInAReplyKeepItsLinks();

private:
    std::unique_ptr<LauncherStubs> m_stubs;
};

void TestWriteQuery::initTestCase()
{
    // The launcher stubs come before the window and stay for the whole run, so pressing a link
    // writes to their log, which pressEveryLink() reads back.
    m_stubs = std::make_unique<LauncherStubs>();
    QVERIFY(m_stubs->ready());
    m_stubs->add(QStringLiteral("xdg-open"));
    box = new FakeBox(this);
    AppOptions options;
    // Shortened timings for the link, with the pong limit raised again just below. The order
    // matters: fastTimings() replaces the whole set.
    options.timings = fastTimings();
    // Some steps below hold the event loop for a while (long texts); the box's
    // pong must not be late for them and end the connection.
    options.timings.pong_timeout_ms = 5000;
    app = makeApp(box->url(), options);
    QVERIFY(waitConnected(*app));
    // The window has to be shown for the mouse presses, scroll bar ranges and widget positions
    // used below to have a real layout behind them.
    app->root->show();
}

void TestWriteQuery::init()
{
    // A long layout in an earlier row holds this thread, and with it the
    // in-process box's pongs; on a loaded machine the link may have ended
    // meanwhile and come back on its own.
    QVERIFY(waitConnected(*app));
    // Requests are refused outside research mode, and a row of ctrlEnterWhileGateRefuses()
    // switches it off in this shared window.
    enterResearchMode(*app);
    QVERIFY(app->connected() && app->_edge_on);
    for (const QString &mode : {QStringLiteral("write"), QStringLiteral("query")}) {
        const Panel p = panel(*app, mode);
        app->_clear(mode, p.out);
        p.in->empty();
    }
    // The whole map is replaced and not just its two lists emptied, since startRoutesTheReply()
    // can leave a conversation under a further key such as "7".
    app->_hist = {{QStringLiteral("write"), {}}, {QStringLiteral("query"), {}}};
    // Several rows stop with a request sent and no end to its reply. Both marks of a reply in
    // progress are dropped, because a new request is refused while one is under way.
    app->_active.reset();
    app->_reply_pending = false;
    // The check box is bound to the _w_lit flag, so unticking it resets what the next Writing
    // request sends as use_lit.
    app->_w_lit_box->setChecked(false);
    app->_set_status(QString(), SUB);
    // Last, so that nothing sent while getting ready is counted: asks() starts at zero for the
    // row.
    box->frames.clear();
}

// ------------------------------------------------------------ look

void TestWriteQuery::panelsAreBuiltAsTabled_data()
{
    // Values are matched to columns by order and type. Qt Test stores a string literal given to a
    // row as a QString, which is what these columns fetch.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("tabText");
    QTest::addColumn<QString>("intro");
    QTest::addColumn<int>("inputLines");
    QTest::addColumn<QString>("sendText");
    QTest::addColumn<QString>("sendBg");
    QTest::newRow("writing") << "write" << "  ✍️ 寫作  " << WRITE_INTRO << 3 << "✍️ 生成\n(Ctrl+↵)" << BTN;
    QTest::newRow("query") << "query" << "  🔎 文獻查詢  " << QUERY_INTRO << 2 << "🔎 查詢\n(Ctrl+↵)" << BTN2;
}

void TestWriteQuery::panelsAreBuiltAsTabled()
{
    QFETCH(QString, mode);
    QFETCH(QString, tabText);
    QFETCH(QString, intro);
    QFETCH(int, inputLines);
    QFETCH(QString, sendText);
    QFETCH(QString, sendBg);

    // A window of its own: the shared one has had its introductory texts cleared.
    AppOptions options;
    // With no link started, nothing from a box can change the status or the views while the look
    // is being checked.
    options.start_link = false;
    ResearchWidget fresh(options);
    fresh.root->show();
    const Panel p = panel(fresh, mode);
    fresh._notebook->setCurrentIndex(p.tab);
    // The checks on x, y, width and height below mean something only after the window has been
    // laid out on screen.
    QVERIFY(QTest::qWaitForWindowExposed(fresh.root));
    QWidget *page = fresh._notebook->widget(p.tab);
    QCOMPARE(fresh._notebook->tabText(p.tab), tabText);
    QCOMPARE(page->property("vesk_bg").toString(), BG);

    // The introductory text, whole and in the src run.
    QCOMPARE(p.out->wholeText(), intro + u'\n');
    // First and last character of the introduction; the last one is the second of its two closing
    // line breaks, so the run's format has to reach right to the end.
    for (int pos : {0, int(intro.size()) - 1}) {
        const QTextCharFormat f = formatAt(p.out, pos);
        QCOMPARE(f.foreground().color(), QColor(SRC_GREEN));
        QCOMPARE(f.font().family(), MONO_FAMILY);
        QCOMPARE(f.font().pointSize(), 9);
    }
    QCOMPARE(p.out->heightLines(), 16);

    // Rows top to bottom: view, tool bar, input row.
    auto top = [page](QWidget *w) { return w->mapTo(page, QPoint(0, 0)).y(); };
    // The view, the clear button and the input have different parents, so their own y values can't
    // be compared; top() maps each to the page first.
    QVERIFY(top(p.out) < top(p.clear));
    QVERIFY(top(p.clear) < top(p.in));
    // The margins are read from the layout of the row widget that holds the button, not from the
    // page's layout.
    QCOMPARE(p.clear->parentWidget()->layout()->contentsMargins(), QMargins(8, 0, 8, 4));
    QCOMPARE(p.in->parentWidget()->layout()->contentsMargins(), QMargins(8, 0, 8, 8));

    QCOMPARE(p.in->heightLines(), inputLines);
    QCOMPARE(p.in->font().family(), UI_FAMILY);
    QCOMPARE(p.in->font().pointSize(), 10);
    QVERIFY(!p.in->font().bold());
    QCOMPARE(p.in->property("vesk_bg").toString(), PANEL);
    QCOMPARE(p.in->property("vesk_fg").toString(), FG);
    QVERIFY(p.in->wholeText() == QStringLiteral("\n"));

    QCOMPARE(p.send->text(), sendText);
    QCOMPARE(p.send->property("vesk_bg").toString(), sendBg);
    QCOMPARE(p.send->property("vesk_fg").toString(), WHITE);
    QCOMPARE(p.send->font().pointSize(), 10);
    QVERIFY(p.send->font().bold());
    QCOMPARE(p.send->cursor().shape(), Qt::PointingHandCursor);
    // Beside the input, 6 px to its left, as tall as the row.
    QCOMPARE(p.send->x() - (p.in->x() + p.in->width()), 6);
    QCOMPARE(p.send->height(), p.in->height());
    QVERIFY(p.in->width() > p.send->width());

    QCOMPARE(p.clear->text(), QStringLiteral("🗑 清空"));
    QCOMPARE(p.clear->property("vesk_bg").toString(), MUT);
    QCOMPARE(p.clear->property("vesk_fg").toString(), FG);
    QCOMPARE(p.clear->font().pointSize(), 9);
    QCOMPARE(p.clear->cursor().shape(), Qt::PointingHandCursor);

    if (mode == QLatin1String("query")) {
        // Retrieval is always on; an answer is saved as a draft is: save at
        // the right end, clear 6 px left of it, and the view's copies
        // (formatted, and its PMIDs) left of the clear button.
        QVERIFY(page->findChildren<QCheckBox *>().isEmpty());
        // findChildren() searches the whole subtree, so it also returns buttons nested in the text
        // view.
        const QList<QPushButton *> all = page->findChildren<QPushButton *>();
        QSet<QPushButton *> buttons;
        // The find bar's buttons are the view's, not the panel's.
        for (QPushButton *b : all)
            if (!qobject_cast<FindBar *>(b->parentWidget()))
                buttons.insert(b);
        // Compared as sets: the order of creation plays no part, but a button too many or too few
        // on the page fails.
        QCOMPARE(buttons, (QSet<QPushButton *>{fresh._q_pmid_btn, fresh._q_copy_btn, p.clear, fresh._q_save_btn, p.send}));
        QPushButton *save = fresh._q_save_btn;
        QCOMPARE(save->text(), QStringLiteral("💾 存檔"));
        QCOMPARE(save->property("vesk_bg").toString(), MUT);
        QCOMPARE(save->property("vesk_fg").toString(), FG);
        QCOMPARE(save->font().pointSize(), 9);
        QCOMPARE(save->cursor().shape(), Qt::PointingHandCursor);
        // The right edge stands 8 px inside the row, which is the row's right margin; the row's
        // width follows the window, so the position is computed and not fixed.
        QCOMPARE(save->x() + save->width(), save->parentWidget()->width() - 8);
        QCOMPARE(save->x() - (p.clear->x() + p.clear->width()), 6);
    }
}

void TestWriteQuery::writingToolBarHoldsCheckBoxClearAndSave()
{
    // The Writing page must be the current one, or its tool bar may not have been laid out when
    // the positions are read.
    app->_notebook->setCurrentIndex(1);
    QCheckBox *lit = app->_w_lit_box;
    QCOMPARE(lit->text(), QStringLiteral("附文獻(RAG)"));
    QVERIFY(!lit->isChecked());
    QCOMPARE(lit->font().pointSize(), 9);
    QCOMPARE(lit->property("vesk_bg").toString(), BG);
    QCOMPARE(lit->property("vesk_fg").toString(), FG);
    QCOMPARE(lit->property("vesk_indicator").toString(), PANEL);
    // The Base colour of the palette is checked as well as the property, since Base is what a
    // check box indicator is normally filled with.
    QCOMPARE(lit->palette().color(QPalette::Base), QColor(PANEL));

    QPushButton *save = app->_w_save_btn;
    QPushButton *clear = app->_w_clear_btn;
    QCOMPARE(save->text(), QStringLiteral("💾 存檔"));
    QCOMPARE(save->property("vesk_bg").toString(), MUT);
    QCOMPARE(save->font().pointSize(), 9);
    // Check box at the left end, save at the right end, clear 6 px left of it.
    QCOMPARE(lit->x(), 8);
    QCOMPARE(save->x() + save->width(), save->parentWidget()->width() - 8);
    QCOMPARE(save->x() - (clear->x() + clear->width()), 6);

    // The check box is bound to the flag that each Writing send reads.
    QTest::mouseClick(lit, Qt::LeftButton);
    // Two clicks, on and off again, show the binding both ways and leave the flag as it was found.
    QVERIFY(app->_w_lit);
    QTest::mouseClick(lit, Qt::LeftButton);
    QVERIFY(!app->_w_lit);
}

// ------------------------------------------------------------ requests

void TestWriteQuery::typedRequestTravelsAsExactFrame_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("tickLiterature");
    QTest::addColumn<bool>("byKeyboard");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("status");

    QTest::newRow("writing, several lines, literature ticked, Ctrl+Enter")
        << "write" << true << true << QStringLiteral("  段落一\n段落二 ") + STETHOSCOPE + QStringLiteral("\n\t")
        << R"({"type": "research_ask", "text": "\u6bb5\u843d\u4e00\n\u6bb5\u843d\u4e8c \ud83e\ude7a", )"
           R"("mode": "write", "use_lit": true, "history": [{"role": "user", "content": )"
           R"("\u6bb5\u843d\u4e00\n\u6bb5\u843d\u4e8c \ud83e\ude7a"}]})"
        << "寫作生成中…（長輸出，稍候）";
    QTest::newRow("writing, literature not ticked, button")
        << "write" << false << false << QStringLiteral("Intro")
        << R"({"type": "research_ask", "text": "Intro", "mode": "write", "use_lit": false, )"
           R"("history": [{"role": "user", "content": "Intro"}]})"
        << "寫作生成中…（長輸出，稍候）";
    // U+3000, the ideographic space, is stripped like an ASCII space. use_lit is true although the
    // box is not ticked: a query goes out with retrieval on whatever the Writing panel says.
    QTest::newRow("query, ideographic space around, button")
        << "query" << false << false << QStringLiteral("\u3000心衰竭 SGLT2i ") + STETHOSCOPE + QStringLiteral("?\u3000")
        << R"({"type": "research_ask", "text": "\u5fc3\u8870\u7aed SGLT2i \ud83e\ude7a?", "mode": "query", )"
           R"("use_lit": true, "history": [{"role": "user", "content": "\u5fc3\u8870\u7aed SGLT2i \ud83e\ude7a?"}]})"
        << "檢索 PubMed + 指引中…";
    QTest::newRow("query ignores the ticked check box, Ctrl+Enter")
        << "query" << true << true << QStringLiteral("q")
        << R"({"type": "research_ask", "text": "q", "mode": "query", "use_lit": true, )"
           R"("history": [{"role": "user", "content": "q"}]})"
        << "檢索 PubMed + 指引中…";
}

void TestWriteQuery::typedRequestTravelsAsExactFrame()
{
    QFETCH(QString, mode);
    QFETCH(bool, tickLiterature);
    QFETCH(bool, byKeyboard);
    QFETCH(QString, typed);
    QFETCH(QString, frame);
    QFETCH(QString, status);

    const Panel p = panel(*app, mode);
    // The check box sits on the Writing page, so that page is brought up to click it, for the
    // query row as well.
    if (tickLiterature) {
        app->_notebook->setCurrentIndex(1);
        QTest::mouseClick(app->_w_lit_box, Qt::LeftButton);
    }
    app->_notebook->setCurrentIndex(p.tab);
    typeText(p.in, typed);
    if (byKeyboard) QTest::keyClick(p.in, Qt::Key_Return, Qt::ControlModifier);
    else QTest::mouseClick(p.send, Qt::LeftButton);

    QVERIFY(waitAsks(1));
    QCOMPARE(asks().first(), frame);

    // The stripped text is taken from the expected frame. The same string must then appear in the
    // echo and in the stored turn, so view, history and request can't differ in their white space.
    const QString text = parsed(frame)["text"].toString();
    QCOMPARE(p.in->wholeText(), QStringLiteral("\n"));
    // The echo: one run in `me`, the mark before the first line only.
    const QString echo = QStringLiteral("\n▶ ") + text + u'\n';
    QCOMPARE(p.out->wholeText(), echo + u'\n');
    // Every position of the echo is checked, so the run can't change format at the line break
    // inside a request of several lines.
    for (int pos = 0; pos < echo.size(); ++pos) {
        const QTextCharFormat f = formatAt(p.out, pos);
        QCOMPARE(f.foreground().color(), QColor(ACC));
        QVERIFY(f.font().bold());
        QCOMPARE(f.font().pointSize(), 10);
    }
    QCOMPARE(app->_status->text(), status);
    QCOMPARE(app->_status_color, INFO);
    // Sending alone sets the active mode and stores the user's turn; no frame has come back from
    // the box yet.
    QCOMPARE(app->_active, std::optional<QString>(mode));
    QCOMPARE(app->_hist[mode].size(), std::size_t(1));
    QCOMPARE(app->_hist[mode].front().content, text);
}

void TestWriteQuery::blankInputDoesNothing()
{
    // Without a link: were the gate asked, it would say so on the status line.
    AppOptions options;
    options.start_link = false;
    ResearchWidget offline(options);
    offline.root->show();
    // Space, line break, tab and ideographic space: text made up only of what is stripped from a
    // request counts as no request.
    const QString blank = QStringLiteral(" \n\t\u3000\n");
    for (const QString &mode : {QStringLiteral("write"), QStringLiteral("query")}) {
        const Panel p = panel(offline, mode);
        offline._notebook->setCurrentIndex(p.tab);
        // This fresh window still shows its introductory text, so the view is compared with what
        // stood there before and not with an empty one.
        const QString viewBefore = p.out->wholeText();
        p.in->empty();
        typeText(p.in, blank);
        // Both ways of sending are tried on the same input. Neither may use up the blanks or, in
        // the case of Ctrl+Enter, add a line break to them.
        QTest::mouseClick(p.send, Qt::LeftButton);
        QTest::keyClick(p.in, Qt::Key_Return, Qt::ControlModifier);
        // An empty status line shows that blank input is dropped before the connection is looked
        // at; with real text this window would report that it is not connected, as
        // ctrlEnterWhileGateRefuses() checks.
        QCOMPARE(offline._status->text(), QString());
        QCOMPARE(p.in->wholeText(), blank + u'\n');
        QCOMPARE(p.out->wholeText(), viewBefore);
        QVERIFY(offline._hist[mode].empty());
        QVERIFY(!offline._active);
    }
}

void TestWriteQuery::ctrlEnterWhileGateRefuses_data()
{
    QTest::addColumn<bool>("linked");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("color");
    QTest::newRow("box not connected") << false << "未連線 VESK box。確認機器開著、網路線接好，按「重連」。" << ERR;
    QTest::newRow("research mode off") << true << "研究功能需先進入研究模式（右上「進入研究模式」）— 避免看診中誤用。"
                                       << WARN;
}

void TestWriteQuery::ctrlEnterWhileGateRefuses()
{
    QFETCH(bool, linked);
    QFETCH(QString, status);
    QFETCH(QString, color);

    std::unique_ptr<ResearchWidget> offline;
    ResearchWidget *target = app.get();
    if (linked) {
        // The box reports research mode off while the connection stays up, so the second of the
        // two refusals is reached.
        deliver(*app, QStringLiteral(R"({"type":"edge_ai_state","on":false})"));
    } else {
        AppOptions options;
        options.start_link = false;
        offline = std::make_unique<ResearchWidget>(options);
        offline->root->show();
        target = offline.get();
    }

    for (const QString &mode : {QStringLiteral("write"), QStringLiteral("query")}) {
        const Panel p = panel(*target, mode);
        target->_notebook->setCurrentIndex(p.tab);
        // Without this the message left by the Writing pass would satisfy the check of the Query
        // pass.
        target->_set_status(QString(), SUB);
        const QString viewBefore = p.out->wholeText();
        typeText(p.in, QStringLiteral("問題"));
        QTest::keyClick(p.in, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(p.in->wholeText(), QStringLiteral("問題\n")); // no line break added
        QCOMPARE(target->_status->text(), status);
        QCOMPARE(target->_status_color, color);
        QCOMPARE(p.out->wholeText(), viewBefore);
        // A refused request leaves no user turn behind; otherwise it would travel later in the
        // history of the next one.
        QVERIFY(target->_hist[mode].empty());
        QVERIFY(!target->_active);
        // Enter alone is an ordinary line break.
        QTest::keyClick(p.in, Qt::Key_Return);
        QCOMPARE(p.in->wholeText(), QStringLiteral("問題\n\n"));
    }
    if (linked) {
        // Frames keep their order on the connection: when a request sent now
        // arrives as the first, none went out before it.
        enterResearchMode(*app);
        // The loop above left the refused text and its line breaks in the input, and ask() would
        // type "probe" after them.
        app->_q_in->empty();
        ask(QStringLiteral("query"), QStringLiteral("probe"));
        // The box has received exactly one request since init(), and its text below is the
        // probe's, so neither refused request was sent.
        QVERIFY(waitAsks(1));
        QCOMPARE(parsed(asks().first())["text"].toString(), QStringLiteral("probe"));
    }
}

void TestWriteQuery::historyWindowIsTheLastTenTurns()
{
    for (int n = 1; n <= 6; ++n) {
        ask(QStringLiteral("query"), QStringLiteral("q%1").arg(n));
        QVERIFY(waitAsks(n));
        // One full round for each question: start opens the reply, the chunk fills it, and end
        // stores it as an assistant turn. The next ask() is accepted because the reply has ended.
        deliver(*app, QStringLiteral(R"({"type":"research_start","mode":"query"})"));
        deliver(*app, chunk(QStringLiteral("answer %1").arg(n)));
        deliver(*app, QStringLiteral(R"({"type":"research_end","seconds":1.5})"));
    }
    const QStringList frames = asks();
    // Before request n there are 2(n - 1) stored turns, and the request adds itself: 2n - 1 gives
    // 1, 3, 5, 7, 9 and then 11, which the window cuts to 10.
    const std::vector<int> sizes = {1, 3, 5, 7, 9, 10};
    for (int i = 0; i < 6; ++i) QCOMPARE(parsed(frames[i])["history"].toArray().size(), std::size_t(sizes[i]));

    // The 6th request is the 11th turn: the first is gone, the window opens
    // with an assistant turn, and the request itself comes last.
    const JArray history = parsed(frames[5])["history"].toArray();
    QCOMPARE(history.front()["role"].toString(), QStringLiteral("assistant"));
    // A stored reply is the view's text after the last ▶ mark, so it includes the echoed question:
    // the space after the mark, "q1", the echo's line break, the line break written at the start,
    // the answer, and the view's final line break.
    QCOMPARE(history.front()["content"].toString(), QStringLiteral(" q1\n\nanswer 1\n"));
    QCOMPARE(history[1]["content"].toString(), QStringLiteral("q2"));
    QCOMPARE(history.back()["role"].toString(), QStringLiteral("user"));
    QCOMPARE(history.back()["content"].toString(), QStringLiteral("q6"));
    // The limit applies to what is sent and not to what is kept: six questions and six answers are
    // all still stored.
    QCOMPARE(app->_hist[QStringLiteral("query")].size(), std::size_t(12));
    QVERIFY(app->_hist[QStringLiteral("write")].empty());
}

void TestWriteQuery::clearEmptiesViewAndHistoryOnly()
{
    app->_notebook->setCurrentIndex(1);
    QTest::mouseClick(app->_w_lit_box, Qt::LeftButton);
    ask(QStringLiteral("write"), QStringLiteral("draft"));
    QVERIFY(waitAsks(1));
    // Ends the Writing reply so that the query below is accepted. An end needs no start before it,
    // because sending has already made the mode active.
    deliver(*app, QStringLiteral(R"({"type":"research_end","seconds":1})"));
    // This reply is left open on purpose: clearing Writing must not end a Query reply that is
    // still under way.
    ask(QStringLiteral("query"), QStringLiteral("question"));
    QVERIFY(waitAsks(2));
    app->_notebook->setCurrentIndex(1);
    typeText(app->_w_in, QStringLiteral("next"));
    // A marker text and colour; if clearing wrote anything to the status line, the two checks
    // below would show it.
    app->_set_status(QStringLiteral("before"), WARN);
    const auto queryTurns = app->_hist[QStringLiteral("query")].size();

    QTest::mouseClick(app->_w_clear_btn, Qt::LeftButton);

    QCOMPARE(app->_w_out->wholeText(), QStringLiteral("\n"));
    QVERIFY(app->_hist[QStringLiteral("write")].empty());
    // The Query history is compared by its size before the click, so it is enough that clearing
    // Writing neither adds nor removes a turn there.
    QCOMPARE(app->_hist[QStringLiteral("query")].size(), queryTurns);
    QCOMPARE(app->_active, std::optional<QString>(QStringLiteral("query")));
    QCOMPARE(app->_w_in->wholeText(), QStringLiteral("next\n"));
    QVERIFY(app->_w_lit_box->isChecked());
    QCOMPARE(app->_status->text(), QStringLiteral("before"));
    QCOMPARE(app->_status_color, WARN);
    QVERIFY(app->_q_out->wholeText().contains(QStringLiteral("▶ question")));
    QCOMPARE(asks().size(), 2);
}

// ------------------------------------------------------------ replies

namespace {
// What happens in the view between the pieces in "before" and those in "after". SourcesAfterEnd is
// the exception: its block arrives once the reply has been closed.
enum class Midway { Nothing, ClearView, TypeIntoView, SourcesBeforeEnd, SourcesAfterEnd };
}
// Needed for Midway to serve as a column of a test table. The macro specialises a Qt template and
// so has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Midway)

void TestWriteQuery::endStoresTheViewTextAfterTheLastMark_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<Midway>("midway");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("turn");
    QTest::addColumn<int>("turns");
    QTest::addColumn<QString>("viewEnd");

    const QString footer = QStringLiteral("\n— 2.5s —\n");
    QTest::newRow("plain reply") << QStringList{"答案", " part"} << Midway::Nothing << QStringList{}
                                 << " q\n\n答案 part\n" << 2 << "答案 part" + footer + "\n";
    // The capture looks for the last ▶ in the view, whoever wrote it. Of "a ▶ b" followed by "c"
    // only " bc" is stored, and the question is lost from the turn with the rest.
    QTest::newRow("a mark inside the reply") << QStringList{"a ▶ b", "c"} << Midway::Nothing << QStringList{}
                                             << " bc\n" << 2 << "bc" + footer + "\n";

    // Code points, not UTF-16 units: each stethoscope is one.
    QString longReply;
    // The reply has 3000 + 2000 = 5000 code points. The turn keeps the first 4000 of the captured
    // text: 4 for " q" and its two line breaks, 3000 stethoscopes and 996 of the other character.
    // In UTF-16 units that is 7000, so a limit counted in units would cut much earlier.
    for (int i = 0; i < 3000; ++i) longReply += STETHOSCOPE;
    longReply += QString(2000, QChar(u'字'));
    QString cut = QStringLiteral(" q\n\n");
    for (int i = 0; i < 3000; ++i) cut += STETHOSCOPE;
    cut += QString(996, QChar(u'字'));
    QTest::newRow("more than 4000 code points") << QStringList{longReply} << Midway::Nothing << QStringList{} << cut
                                                << 2 << longReply + footer + "\n";

    // Clearing drops the user's turn along with the text, so the reply's end leaves a single turn.
    // With no mark left in the view, all of its text is taken: "b" and the final line break.
    QTest::newRow("view cleared while streaming") << QStringList{"a"} << Midway::ClearView << QStringList{"b"}
                                                  << "b\n" << 1 << "b" + footer + "\n";
    // The turn is read from the view and not from the pieces received, so a character the user
    // typed into the reply becomes part of what is stored and sent later.
    QTest::newRow("user typed into the view") << QStringList{"a"} << Midway::TypeIntoView << QStringList{"b"}
                                              << " q\n\na!b\n" << 2 << "a!b" + footer + "\n";
    // The two sources rows show what decides the content of the turn: a block already in the view
    // when the end comes is captured with the reply, while one that follows the end is not.
    QTest::newRow("sources before the end")
        << QStringList{"a"} << Midway::SourcesBeforeEnd << QStringList{}
        << " q\n\na" + SOURCES_HEADING + "  • S1\n\n" << 2 << "  • S1\n" + footer + "\n";
    QTest::newRow("sources after the end") << QStringList{"a"} << Midway::SourcesAfterEnd << QStringList{}
                                           << " q\n\na\n" << 2 << "a" + footer + SOURCES_HEADING + "  • S1\n\n";
}

void TestWriteQuery::endStoresTheViewTextAfterTheLastMark()
{
    QFETCH(QStringList, before);
    QFETCH(Midway, midway);
    QFETCH(QStringList, after);
    QFETCH(QString, turn);
    QFETCH(int, turns);
    QFETCH(QString, viewEnd);

    ask(QStringLiteral("query"), QStringLiteral("q"));
    QVERIFY(waitAsks(1));
    deliver(*app, QStringLiteral(R"({"type":"research_start","mode":"query"})"));
    for (const QString &piece : before) deliver(*app, chunk(piece));
    switch (midway) {
    case Midway::ClearView:
        // The reply is still coming: the clear asks first, and goes ahead without saving.
        SaveQuestion::prepareAnswers({SaveQuestion::Answer::Discard});
        // Clicks the button and does not call _clear(), since the question put to the user while a
        // reply is coming is part of what is checked.
        QTest::mouseClick(app->_q_clear_btn, Qt::LeftButton);
        QCOMPARE(SaveQuestion::requestCount(), 1);
        // Resets the record so that this question doesn't count in a later test.
        SaveQuestion::resetRecord();
        break;
    case Midway::TypeIntoView:
        // The next piece must land after the typed character to give "a!b", so the character goes
        // in at the very end of the view.
        app->_q_out->moveCursor(QTextCursor::End);
        typeText(app->_q_out, QStringLiteral("!"));
        break;
    case Midway::SourcesBeforeEnd: deliver(*app, sources({JValue("S1")})); break;
    default: break;
    }
    for (const QString &piece : after) deliver(*app, chunk(piece));
    deliver(*app, QStringLiteral(R"({"type":"research_end","seconds":2.5})"));
    if (midway == Midway::SourcesAfterEnd) deliver(*app, sources({JValue("S1")}));

    const auto &history = app->_hist[QStringLiteral("query")];
    QCOMPARE(int(history.size()), turns);
    QCOMPARE(history.back().role, QStringLiteral("assistant"));
    QCOMPARE(history.back().content, turn);
    // Measured in code points, to match how the limit is counted.
    QVERIFY(cp_length(history.back().content) <= 4000);
    QVERIFY(app->_q_out->wholeText().endsWith(viewEnd));
    QCOMPARE(app->_status->text(), QStringLiteral("完成。"));
    QCOMPARE(app->_status_color, GOOD);
    QVERIFY(!app->_active);
}

void TestWriteQuery::piecesScrollTheirViewToTheEnd()
{
    app->_notebook->setCurrentIndex(1);
    QScrollBar *bar = app->_w_out->verticalScrollBar();
    QCOMPARE(bar->value(), 0);
    deliver(*app, QStringLiteral(R"({"type":"research_start","mode":"write"})"));
    // 200 lines are far more than the 16 the view is built to show, so there is something to
    // scroll.
    deliver(*app, chunk(QStringLiteral("line\n").repeated(200)));
    // Layout and scrolling may come only when the event loop runs, so both checks are retried and
    // not made at once.
    QTRY_VERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
}

void TestWriteQuery::footerPrintsSecondsAsNumberText_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("footer");
    QTest::newRow("whole") << R"({"type":"research_end","seconds":12})" << "\n— 12s —\n";
    QTest::newRow("fraction") << R"({"type":"research_end","seconds":12.5})" << "\n— 12.5s —\n";
    // Whether a number was written with a fraction survives parsing: 8.0 prints as "8.0" and 12 as
    // "12". The exponent row belongs to the same rule: 1e3 counts as a fractional number and
    // prints as "1000.0".
    QTest::newRow("whole value written with a fraction") << R"({"type":"research_end","seconds":8.0})"
                                                         << "\n— 8.0s —\n";
    QTest::newRow("exponent") << R"({"type":"research_end","seconds":1e3})" << "\n— 1000.0s —\n";
    QTest::newRow("absent") << R"({"type":"research_end"})" << "\n— 0s —\n";
    // A string is not converted even though it spells a number; it gives 0, as a missing member
    // does.
    QTest::newRow("not a number") << R"({"type":"research_end","seconds":"3"})" << "\n— 0s —\n";
}

void TestWriteQuery::footerPrintsSecondsAsNumberText()
{
    QFETCH(QString, end);
    QFETCH(QString, footer);
    // No request was made; a start that names a mode is enough to open a reply in that panel.
    deliver(*app, QStringLiteral(R"({"type":"research_start","mode":"write"})"));
    deliver(*app, chunk(QStringLiteral("x")));
    deliver(*app, end);
    QCOMPARE(app->_w_out->wholeText(), QStringLiteral("\nx") + footer + u'\n');
    // The footer is written after the capture and is not part of the turn.
    QCOMPARE(app->_hist[QStringLiteral("write")].back().content, QStringLiteral("\nx\n"));
}

void TestWriteQuery::startRoutesTheReply_data()
{
    QTest::addColumn<QString>("sendFrom"); // the panel that asked first, if any
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("writeView");
    QTest::addColumn<QString>("queryView");
    QTest::addColumn<QString>("turnKey"); // the history that gains the reply, if any
    QTest::addColumn<QString>("turn");

    const QString footer = QStringLiteral("\n— 1s —\n");
    // The question stays in the Query view, but the start names Writing, so pieces, footer and
    // stored turn all go there. The Writing view holds no mark, so its turn is the whole text,
    // "\nr\n".
    QTest::newRow("the other mode takes the reply")
        << "query" << R"({"type":"research_start","mode":"write"})" << "\nr" + footer + "\n"
        << "\n▶ q\n\n" << "write" << "\nr\n";
    QTest::newRow("no mode keeps the active one")
        << "write" << R"({"type":"research_start"})" << "\n▶ q\n\nr" + footer + "\n"
        << "\n" << "write" << " q\n\nr\n";
    QTest::newRow("an empty mode keeps the active one")
        << "write" << R"({"type":"research_start","mode":""})" << "\n▶ q\n\nr" + footer + "\n"
        << "\n" << "write" << " q\n\nr\n";
    // With no conversation to belong to, the reply leaves one trace: the line break written at its
    // start, seen as "\n\n" with the view's final one. The piece, the footer and the turn are
    // dropped.
    QTest::newRow("no mode and none active: a newline in Query, pieces dropped")
        << "" << R"({"type":"research_start","mode":null})" << "\n" << "\n\n" << "" << "";
    // The number becomes the text "7" and serves as key in the history. A mode that is not "write"
    // shows in the Query view.
    QTest::newRow("a mode that is no text names a conversation of its own")
        << "" << R"({"type":"research_start","mode":7})" << "\n" << "\nr" + footer + "\n" << "7" << "\nr\n";
}

void TestWriteQuery::startRoutesTheReply()
{
    QFETCH(QString, sendFrom);
    QFETCH(QString, start);
    QFETCH(QString, writeView);
    QFETCH(QString, queryView);
    QFETCH(QString, turnKey);
    QFETCH(QString, turn);

    if (!sendFrom.isEmpty()) {
        ask(sendFrom, QStringLiteral("q"));
        QVERIFY(waitAsks(1));
    }
    deliver(*app, start);
    deliver(*app, chunk(QStringLiteral("r")));
    deliver(*app, QStringLiteral(R"({"type":"research_end","seconds":1})"));

    QCOMPARE(app->_w_out->wholeText(), writeView);
    QCOMPARE(app->_q_out->wholeText(), queryView);
    // Counted over every conversation in the map, so a reply stored twice or under an unexpected
    // key is noticed too.
    std::size_t assistantTurns = 0;
    for (const auto &[key, turns] : app->_hist)
        for (const Turn &t : turns) assistantTurns += t.role == QLatin1String("assistant");
    if (turnKey.isEmpty()) {
        QCOMPARE(assistantTurns, std::size_t(0));
    } else {
        QCOMPARE(assistantTurns, std::size_t(1));
        QCOMPARE(app->_hist[turnKey].back().role, QStringLiteral("assistant"));
        QCOMPARE(app->_hist[turnKey].back().content, turn);
    }
    // The end reports completion even in the row where no reply was active and nothing was stored.
    QCOMPARE(app->_status->text(), QStringLiteral("完成。"));
    QVERIFY(!app->_active);
}

void TestWriteQuery::busyAndErrorEndTheReply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("color");
    QTest::newRow("busy") << R"({"type":"research_busy"})" << "box 正在看診/生成，稍候再試。" << WARN;
    QTest::newRow("error") << R"({"type":"research_error","msg":"模型逾時"})" << "錯誤：模型逾時" << ERR;
    // A missing msg leaves the part after the colon empty; the status still shows as an error.
    QTest::newRow("error without msg") << R"({"type":"research_error"})" << "錯誤：" << ERR;
}

void TestWriteQuery::busyAndErrorEndTheReply()
{
    QFETCH(QString, reply);
    QFETCH(QString, status);
    QFETCH(QString, color);

    ask(QStringLiteral("query"), QStringLiteral("q1"));
    QVERIFY(waitAsks(1));
    deliver(*app, QStringLiteral(R"({"type":"research_start","mode":"query"})"));
    deliver(*app, reply);
    QCOMPARE(app->_status->text(), status);
    QCOMPARE(app->_status_color, color);
    QVERIFY(!app->_active);

    // What comes after is dropped, and an end stores nothing.
    const QString view = app->_q_out->wholeText();
    deliver(*app, chunk(QStringLiteral("late")));
    deliver(*app, QStringLiteral(R"({"type":"research_end","seconds":3})"));
    QCOMPARE(app->_q_out->wholeText(), view);
    QCOMPARE(app->_status->text(), QStringLiteral("完成。"));
    QCOMPARE(app->_status_color, GOOD);
    // The single turn is the question itself: no assistant turn was stored for the reply that was
    // broken off.
    QCOMPARE(app->_hist[QStringLiteral("query")].size(), std::size_t(1));

    // The unanswered turn stays: the next request carries two user turns.
    ask(QStringLiteral("query"), QStringLiteral("q2"));
    QVERIFY(waitAsks(2));
    const JArray history = parsed(asks().last())["history"].toArray();
    QCOMPARE(history.size(), std::size_t(2));
    QCOMPARE(history[0]["content"].toString(), QStringLiteral("q1"));
    QCOMPARE(history[1]["role"].toString(), QStringLiteral("user"));
}

void TestWriteQuery::sourcesGoToTheQueryView_data()
{
    QTest::addColumn<QString>("items"); // JSON of the items member, or empty for none
    QTest::addColumn<QString>("block");

    // The cut to 15 elements comes before repeats are removed. The first 15 hold S1 to S12 and
    // three repeats: " S1 " once stripped, the record whose title and source are both "S2", and
    // the second "S3". So 12 lines are shown, and L16 to L20 don't move up into the gaps.
    QTest::newRow("20 elements, 3 repeats among the first 15")
        << R"(["S1", {"title": "S2"}, " S1 ", "S3", {"title": "S2", "source": "S2"}, "S4", "S5", "S6",)"
           R"( "S7", "S3", "S8", "S9", "S10", "S11", "S12", "L16", "L17", "L18", "L19", "L20"])"
        << SOURCES_HEADING +
               "  • S1\n  • S2\n  • S3\n  • S4\n  • S5\n  • S6\n  • S7\n  • S8\n  • S9\n  • S10\n  • S11\n  • S12\n";
    // Fourteen empty elements come first, so "A" is the 15th and is shown, while "B" is the 16th
    // and is not.
    QTest::newRow("skipped elements count toward the 15")
        << R"(["", " ", {}, null, "", "", "", "", "", "", "", "", "", "", "A", "B"])"
        << SOURCES_HEADING + "  • A\n";
    // The heading depends on the list having elements and not on any of them having text; compare
    // the empty list below, which prints nothing at all.
    QTest::newRow("all empty: the heading alone") << R"(["", {"tag": ""}, "  "])" << SOURCES_HEADING;
    // The tag goes in brackets, then the title, then the source after a dash. The excerpt is not
    // shown.
    QTest::newRow("records") << R"([{"tag": "PMID 1", "title": "Trial", "source": "NEJM", "excerpt": "x"}])"
                             << SOURCES_HEADING + "  • [PMID 1] Trial — NEJM\n";
    QTest::newRow("a lone record counts as a list of one") << R"({"title": "Only"})"
                                                           << SOURCES_HEADING + "  • Only\n";
    QTest::newRow("empty list: nothing") << "[]" << "";
    QTest::newRow("null: nothing") << "null" << "";
    QTest::newRow("absent: nothing") << "" << "";
}

void TestWriteQuery::sourcesGoToTheQueryView()
{
    QFETCH(QString, items);
    QFETCH(QString, block);

    // A Writing reply is under way: its sources still belong in the Query view.
    deliver(*app, QStringLiteral(R"({"type":"research_start","mode":"write"})"));
    deliver(*app, chunk(QStringLiteral("w")));
    // A marker text: a sources frame must leave the status line of the running reply alone.
    app->_set_status(QStringLiteral("streaming"), INFO);
    deliver(*app, items.isEmpty() ? QStringLiteral(R"({"type":"research_sources"})")
                                  : QStringLiteral(R"({"type":"research_sources","items":%1})").arg(items));

    QCOMPARE(app->_q_out->wholeText(), block + u'\n');
    QCOMPARE(app->_w_out->wholeText(), QStringLiteral("\nw\n"));
    for (int pos = 0; pos < block.size(); ++pos)
        QCOMPARE(formatAt(app->_q_out, pos).foreground().color(), QColor(SRC_GREEN));
    QCOMPARE(app->_active, std::optional<QString>(QStringLiteral("write")));
    QCOMPARE(app->_status->text(), QStringLiteral("streaming"));

    deliver(*app, QStringLiteral(R"({"type":"research_end","seconds":1})"));
    // The sources went to the other view, so the capture of the Writing view stores the reply
    // without them.
    QCOMPARE(app->_hist[QStringLiteral("write")].back().content, QStringLiteral("\nw\n"));
}

// ------------------------------------------------------------ one reply at a time

void TestWriteQuery::aRequestWaitsForTheReplyInProgress_data()
{
    QTest::addColumn<QString>("secondFrom"); // the panel of the refused request
    QTest::addColumn<bool>("byKeyboard");
    QTest::addColumn<QString>("ending");     // how the reply in progress ends
    QTest::newRow("query mid-draft, button, reply ends") << "query" << false << "end";
    QTest::newRow("query mid-draft, Ctrl+Enter, box busy") << "query" << true << "busy";
    QTest::newRow("writing again mid-draft, box error") << "write" << false << "error";
    QTest::newRow("query mid-draft, link lost") << "query" << false << "loss";
}

void TestWriteQuery::aRequestWaitsForTheReplyInProgress()
{
    QFETCH(QString, secondFrom);
    QFETCH(bool, byKeyboard);
    QFETCH(QString, ending);

    ask(QStringLiteral("write"), QStringLiteral("草稿"));
    QVERIFY(waitAsks(1));
    deliver(*app, QStringLiteral(R"({"type":"research_start","mode":"write"})"));
    deliver(*app, chunk(QStringLiteral("第一段")));

    // The second request goes nowhere and its text stays as typed.
    const Panel second = panel(*app, secondFrom);
    app->_notebook->setCurrentIndex(second.tab);
    typeText(second.in, QStringLiteral("問題\n二"));
    // Taken just before the attempt. In the "writing again" row this is the very view the draft is
    // streaming into, so it can't be expected to be empty.
    const QString secondView = second.out->wholeText();
    const auto secondTurns = app->_hist[secondFrom].size();
    if (byKeyboard) QTest::keyClick(second.in, Qt::Key_Return, Qt::ControlModifier);
    else QTest::mouseClick(second.send, Qt::LeftButton);
    QCOMPARE(second.in->wholeText(), QStringLiteral("問題\n二\n"));
    // The same words and colour as for a research_busy frame, though here the widget refuses by
    // itself and nothing reaches the box.
    QCOMPARE(app->_status->text(), QStringLiteral("box 正在看診/生成，稍候再試。"));
    QCOMPARE(app->_status_color, WARN);
    QCOMPARE(second.out->wholeText(), secondView);
    QCOMPARE(app->_hist[secondFrom].size(), secondTurns);
    QCOMPARE(app->_active, std::optional<QString>(QStringLiteral("write")));

    // The draft goes on, whole, in its own view and history.
    deliver(*app, chunk(QStringLiteral("第二段")));
    if (ending == u"end") {
        deliver(*app, QStringLiteral(R"({"type":"research_end","seconds":2})"));
        // The footer and the final line break close the view: had the refused request left
        // anything there, the two pieces would not be adjacent.
        QVERIFY(app->_w_out->wholeText().endsWith(QStringLiteral("第一段第二段\n— 2s —\n\n")));
        QCOMPARE(app->_hist[QStringLiteral("write")].back().content, QStringLiteral(" 草稿\n\n第一段第二段\n"));
    } else if (ending == u"busy") {
        deliver(*app, QStringLiteral(R"({"type":"research_busy"})"));
    } else if (ending == u"error") {
        deliver(*app, QStringLiteral(R"({"type":"research_error","msg":"x"})"));
    } else {
        box->dropAll();
        // Waits until the loss has been noticed. Without this, waitConnected() could return at
        // once on the state from before the drop.
        QTRY_COMPARE_WITH_TIMEOUT(app->_conn->text(), QStringLiteral("離線"), 5000);
        QVERIFY(waitConnected(*app));
        // The gate checks research mode as well as the connection, so it is entered again before
        // the kept text is sent.
        enterResearchMode(*app);
    }
    QVERIFY(app->_w_out->wholeText().contains(QStringLiteral("第一段第二段")));

    // Once it has ended, the kept text is sent as it stands. Frames keep their
    // order on the connection, so had the refused request gone out, it would
    // stand before this one.
    app->_notebook->setCurrentIndex(second.tab);
    // Sent with the button in every row, also where the refused attempt was made with Ctrl+Enter.
    QTest::mouseClick(second.send, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return asks().size() >= 2; }, 5000));
    QCOMPARE(asks().size(), 2);
    QCOMPARE(parsed(asks().last())["text"].toString(), QStringLiteral("問題\n二"));
    QCOMPARE(parsed(asks().last())["mode"].toString(), secondFrom);
    QCOMPARE(second.in->wholeText(), QStringLiteral("\n"));
}

// ------------------------------------------------------------ scrolling while a reply streams

namespace {
// A turn of the mouse wheel over a view, as a reader scrolls.
void wheel(TextBox *view, int notches)
{
    // Wheel events go to the viewport, at its middle. Qt counts 120 units of angle to a notch, and
    // positive values scroll up, towards earlier text.
    QWidget *port = view->viewport();
    const QPointF at(port->width() / 2.0, port->height() / 2.0);
    QWheelEvent event(at, port->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(port, &event);
}

// Numbered lines, so pieces made with different values of from have different texts.
QString lines(int from, int count)
{
    QString text;
    for (int i = from; i < from + count; ++i) text += QStringLiteral("第 %1 行的內容\n").arg(i);
    return text;
}
} // namespace

void TestWriteQuery::streamingFollowsTheEndOnlyWhileTheReaderIsThere_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("piece"); // "chunk" pieces of the reply, or "sources" in the Query view
    QTest::newRow("writing reply") << "write" << "chunk";
    QTest::newRow("query reply") << "query" << "chunk";
    QTest::newRow("sources") << "query" << "sources";
}

void TestWriteQuery::streamingFollowsTheEndOnlyWhileTheReaderIsThere()
{
    QFETCH(QString, mode);
    QFETCH(QString, piece);
    const Panel p = panel(*app, mode);
    QScrollBar *bar = p.out->verticalScrollBar();
    // The number of the next line to deliver; it goes up by five with each piece.
    int next = 0;
    auto deliverPiece = [&] {
        if (piece == u"chunk") deliver(*app, chunk(lines(next, 5)));
        else deliver(*app, sources({JValue(lines(next, 5).replace(u'\n', u' '))}));
        next += 5;
        QCoreApplication::processEvents(); // whatever layout or timer would still move the view
    };

    ask(mode, QStringLiteral("長篇"));
    QVERIFY(waitAsks(1));
    deliver(*app, QStringLiteral(R"({"type":"research_start","mode":"%1"})").arg(mode));
    // A long first piece, so the scroll bar has room before the behaviour at the end and away from
    // it is compared.
    deliver(*app, chunk(lines(0, 200)));
    next = 200;
    QTRY_VERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());

    // At the end, every piece keeps the end in sight.
    for (int i = 0; i < 5; ++i) {
        deliverPiece();
        // Checked at once and not retried: after one round of events the view must already be at
        // the end.
        QCOMPARE(bar->value(), bar->maximum());
    }

    // Scrolled up to read: the pieces, and the reply's end, leave the view put.
    wheel(p.out, 5);
    // The position to be kept. It is counted from the top, so text added below must leave this
    // value as it is while the maximum grows.
    const int readingAt = bar->value();
    QVERIFY(readingAt < bar->maximum());
    for (int i = 0; i < 5; ++i) {
        const int maxBefore = bar->maximum();
        deliverPiece();
        // Shows that the piece really made the text longer; without that, an unmoved scroll bar
        // would prove nothing.
        QVERIFY(bar->maximum() > maxBefore);
        QCOMPARE(bar->value(), readingAt);
    }
    deliver(*app, QStringLiteral(R"({"type":"research_end","seconds":1})"));
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), readingAt);

    // The reader's own request always shows the end.
    ask(mode, QStringLiteral("下一題"));
    QVERIFY(waitAsks(2));
    QTRY_COMPARE(bar->value(), bar->maximum());
    deliver(*app, QStringLiteral(R"({"type":"research_start","mode":"%1"})").arg(mode));

    // Back at the end by the reader's own hand, the view follows again.
    wheel(p.out, 3);
    QVERIFY(bar->value() < bar->maximum());
    // Thirty notches down after three up: more than enough, and the bar stops at its maximum.
    wheel(p.out, -30);
    QCOMPARE(bar->value(), bar->maximum());
    for (int i = 0; i < 3; ++i) {
        deliverPiece();
        QCOMPARE(bar->value(), bar->maximum());
    }
    deliver(*app, QStringLiteral(R"({"type":"research_end","seconds":1})"));
}

// The save dialog proposes the first words of the conversation's first
// request, or the day's date before there is one.
void TestWriteQuery::saveProposesTheFirstRequestsWords()
{
    // Presses save, has the dialog cancelled and returns the name it offered, so no file is
    // written. If no dialog was ever opened, the result is an empty name, which fails the
    // comparisons below.
    auto proposed = [&] {
        FileDialog::setNextFileName(QString()); // cancelled
        QTest::mouseClick(app->_w_save_btn, Qt::LeftButton);
        return FileDialog::lastRequest() ? FileDialog::lastRequest()->suggestedName : QString();
    };
    app->_notebook->setCurrentIndex(1);
    // Text in the view but no request yet, so there are no words to take a name from and the date
    // is used.
    app->_w_out->append(QStringLiteral("something to save"));
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    QCOMPARE(proposed(), QStringLiteral("寫作-") + today + QStringLiteral(".md"));

    ask(QStringLiteral("write"), QStringLiteral("Draft the introduction: a study on sepsis / mortality"));
    QVERIFY(waitAsks(1));
    deliver(*app, QStringLiteral(R"({"type":"research_end","seconds":1})"));
    ask(QStringLiteral("write"), QStringLiteral("Shorter, please"));
    QVERIFY(waitAsks(2));
    // The name still comes from the first request and not from the later "Shorter, please". The
    // first five words are kept, and the colon after "introduction" is left out.
    QCOMPARE(proposed(), QStringLiteral("Draft the introduction a study.md"));

    // The Query conversation has no say in it.
    deliver(*app, QStringLiteral(R"({"type":"research_end","seconds":1})"));
    // Clearing empties the conversation, so the name falls back to the date although a request had
    // been made before.
    app->_clear(QStringLiteral("write"), app->_w_out);
    ask(QStringLiteral("query"), QStringLiteral("問題"));
    QVERIFY(waitAsks(3));
    app->_w_out->append(QStringLiteral("x"));
    QCOMPARE(proposed(), QStringLiteral("寫作-") + today + QStringLiteral(".md"));
}

// The Query panel's save: the Writing panel's dialog, filters and texts, and
// a name from the first question of its own conversation.
void TestWriteQuery::queryAnswerIsSavedAsTheWritingDraftIs()
{
    app->_notebook->setCurrentIndex(2);
    app->_q_out->append(QStringLiteral("something to save"));
    FileDialog::setNextFileName(QString()); // cancelled
    QTest::mouseClick(app->_q_save_btn, Qt::LeftButton);
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    // The same pattern as in the Writing panel, with the Query panel's own prefix before the date.
    QCOMPARE(FileDialog::lastRequest()->suggestedName, QStringLiteral("查詢-") + today + QStringLiteral(".md"));
    QCOMPARE(FileDialog::lastRequest()->filters,
             (QStringList{QStringLiteral("Markdown (*.md)"), QStringLiteral("純文字 (*.txt)"),
                          QStringLiteral("Word 文件 (*.docx)")}));

    // The dot in "v2.5" matters below: the name must keep everything after it when the extension
    // is added or replaced.
    ask(QStringLiteral("query"), QStringLiteral("Methods v2.5 revision"));
    QVERIFY(waitAsks(1));
    // The piece arrives without a start frame; the request has already made Query the active mode,
    // so it is shown there.
    deliver(*app, chunk(QStringLiteral("# Answer\n\nSee [PMID 12345678].\n")));
    deliver(*app, QStringLiteral(R"({"type":"research_end","seconds":1})"));

    QTemporaryDir dir;
    FileDialog::setNextFileName(dir.filePath(QStringLiteral("first.md"))); // the next dialog opens there
    QTest::mouseClick(app->_q_save_btn, Qt::LeftButton);
    // The Markdown file holds the view's text as it stands, in UTF-8 and without the view's final
    // line break.
    QCOMPARE(readAll(dir.filePath(QStringLiteral("first.md"))), app->_q_out->textWithoutFinalNewline().toUtf8());

    // Takes the name offered but picks the Word filter. The offer ends in ".md" and the file is
    // written as ".docx", so the chosen filter decides the extension, and it replaces the old one.
    FileDialog::acceptProposedName(QStringLiteral("Word 文件 (*.docx)"));
    QTest::mouseClick(app->_q_save_btn, Qt::LeftButton);
    QCOMPARE(FileDialog::lastRequest()->suggestedName, QStringLiteral("Methods v2.5 revision.md"));
    const QByteArray word = readAll(dir.filePath(QStringLiteral("Methods v2.5 revision.docx")));
    // A .docx file is a ZIP package, and these four bytes are the signature a ZIP file starts
    // with. It tells a real Word file from Markdown text under another extension.
    QVERIFY(word.startsWith("PK\x03\x04"));
    QCOMPARE(app->_status->text(), QStringLiteral("已存：Methods v2.5 revision.docx"));
    QCOMPARE(app->_status_color, GOOD);

    // The folder doesn't exist, so the file can't be created; the status has to say that saving
    // failed instead of keeping the success message from before.
    FileDialog::setNextFileName(dir.filePath(QStringLiteral("no/such/folder/a.docx")));
    QTest::mouseClick(app->_q_save_btn, Qt::LeftButton);
    QVERIFY(app->_status->text().startsWith(QStringLiteral("存檔失敗: ")));
    QCOMPARE(app->_status_color, ERR);
}

// ------------------------------------------------------------ PMID links

// A reply's citations become links however the box cuts the reply into
// pieces and however the pump gathers them: "|" parts one piece from the
// next within one drain, list elements are drains.
void TestWriteQuery::citationsInRepliesBecomeLinks_data()
{
    QTest::addColumn<QStringList>("drains");
    QTest::addColumn<QStringList>("links");

    QTest::newRow("one piece") << QStringList{"答案 [PMID 12345678]。"}
                               << QStringList{"[PMID 12345678]→" + pubmed("12345678")};
    QTest::newRow("split in the digits, two drains") << QStringList{"見 [PMID 1234", "5678] 與"}
                                                     << QStringList{"[PMID 12345678]→" + pubmed("12345678")};
    QTest::newRow("split in the word, two drains") << QStringList{"見 [PM", "ID 1234567]"}
                                                   << QStringList{"[PMID 1234567]→" + pubmed("1234567")};
    // The no-break space and the full-width digits stay in the text as sent, while the address
    // gets the ASCII digits 1234567.
    QTest::newRow("split three ways, full-width digits")
        << QStringList{"[PMID", QString::fromUtf16(u"\u00a0１２"), "３４５６７]"}
        << QStringList{QString::fromUtf16(u"[PMID\u00a0１２３４５６７]→") + pubmed("1234567")};
    QTest::newRow("split before the bracket") << QStringList{"[PMID 123456", "]"}
                                              << QStringList{"[PMID 123456]→" + pubmed("123456")};
    QTest::newRow("a line break inside") << QStringList{"[PMID\n", "7654321] 後"}
                                         << QStringList{"[PMID\n7654321]→" + pubmed("7654321")};
    // Here the cuts fall between pieces of the same drain, so whole citations are already there
    // when the drain's text reaches the view.
    QTest::newRow("split within one drain") << QStringList{"見 [PMID 1234|5678] 與 [PMID 2|34567]|。"}
                                            << QStringList{"[PMID 12345678]→" + pubmed("12345678"),
                                                           "[PMID 234567]→" + pubmed("234567")};
    // The middle citation begins in text already shown and ends in the next drain; the ones before
    // and after it must each keep their own address.
    QTest::newRow("one in each of two drains, then one across them")
        << QStringList{"[PMID 111111] [PMID 22", "2222] [PMID 333333]"}
        << QStringList{"[PMID 111111]→" + pubmed("111111"), "[PMID 222222]→" + pubmed("222222"),
                       "[PMID 333333]→" + pubmed("333333")};
    // The first drain ends after five digits, so nothing may be settled yet; the ten digits then
    // complete are not taken for a PMID.
    QTest::newRow("ten digits once complete: no link") << QStringList{"[PMID 12345", "67890]"} << QStringList{};
    // The first "[PMID" is broken off by the second. The search must not give up there, as the
    // second one is finished by the next drain.
    QTest::newRow("a broken beginning, then a whole one")
        << QStringList{"[PMID [PMID 1", "23456]"} << QStringList{"[PMID 123456]→" + pubmed("123456")};
    QTest::newRow("a beginning that comes to nothing") << QStringList{"[PMID 1234", "x] 完"} << QStringList{};
}

void TestWriteQuery::citationsInRepliesBecomeLinks()
{
    QFETCH(QStringList, drains);
    QFETCH(QStringList, links);
    app->_notebook->setCurrentIndex(2);

    deliver(*app, QStringLiteral(R"({"type":"research_start","mode":"query"})"));
    QString reply;
    for (const QString &drain : drains) {
        QStringList frames;
        for (const QString &piece : drain.split(u'|')) {
            frames.append(chunk(piece));
            reply += piece;
        }
        deliverInOneDrain(*app, frames);
    }
    // The start's line break, the pieces joined without gaps, and the final line break: linking
    // has neither added nor removed a character.
    QCOMPARE(app->_q_out->wholeText(), u'\n' + reply + u'\n');
    QCOMPARE(linksIn(app->_q_out), links);

    QStringList opened;
    // The log expected from pressing each link once, in order; section() from field 1 on gives the
    // address after the arrow.
    for (const QString &link : links) opened << QStringLiteral("xdg-open 1") << link.section(QStringLiteral("→"), 1);
    QCOMPARE(pressEveryLink(app->_q_out, *m_stubs), opened);

    deliver(*app, QStringLiteral(R"({"type":"research_end","seconds":1})"));
    QCOMPARE(app->_hist[QStringLiteral("query")].back().content, u'\n' + reply + u'\n');
}

// Linking is part of the drain's one edit of the view: one layout, however
// many pieces and links the drain brought.
void TestWriteQuery::linksJoinTheDrainsOneEdit()
{
    deliver(*app, QStringLiteral(R"({"type":"research_start","mode":"write"})"));
    // Half a citation is put into the view before the spy is set up, so the one edit counted below
    // also has to link text that was already there.
    deliver(*app, chunk(QStringLiteral("[PMID 1111")));
    QSignalSpy changes(app->_w_out->document(), &QTextDocument::contentsChange);
    deliverInOneDrain(*app, {chunk(QStringLiteral("1111] 與 [PMID 2")), chunk(QStringLiteral("22222] 和")),
                             chunk(QStringLiteral(" [PMID 333333]"))});
    // Three pieces and three links, one of which starts in the earlier text, are reported by the
    // document as one change.
    QCOMPARE(changes.size(), 1);
    QCOMPARE(linksIn(app->_w_out), (QStringList{"[PMID 11111111]→" + pubmed("11111111"),
                                                "[PMID 222222]→" + pubmed("222222"),
                                                "[PMID 333333]→" + pubmed("333333")}));
}

// Links are a look only: the view's text, a copy, a saved file and the
// stored turn hold exactly the characters the box sent.
void TestWriteQuery::linksLeaveTheTextAsItIs()
{
    app->_notebook->setCurrentIndex(1);
    ask(QStringLiteral("write"), QStringLiteral("q"));
    QVERIFY(waitAsks(1));
    // Three spellings in one reply: plain, with an ideographic space and full-width digits, and
    // with a tab.
    const QString reply = QString::fromUtf16(u"見 [PMID 12345678]。\n[PMID\u3000２３４５６７] 與 [PMID\t345678]");
    deliver(*app, QStringLiteral(R"({"type":"research_start","mode":"write"})"));
    // The cuts at 9 and 29 fall inside digits: the first leaves "[PMID 1" at the end of its piece,
    // the second parts the full-width number after its fourth digit. Two of the three links are
    // therefore put together across pieces.
    deliver(*app, chunk(reply.left(9)));
    deliver(*app, chunk(reply.mid(9, 20)));
    deliver(*app, chunk(reply.mid(29)));
    deliver(*app, QStringLiteral(R"({"type":"research_end","seconds":1})"));
    QCOMPARE(linksIn(app->_w_out).size(), 3);

    const QString text = QStringLiteral("\n▶ q\n\n") + reply + QStringLiteral("\n— 1s —\n");
    QCOMPARE(app->_w_out->wholeText(), text + u'\n');
    // The turn begins after the echo's mark and ends before the footer, and differs from the
    // view's text in nothing else.
    QCOMPARE(app->_hist[QStringLiteral("write")].back().content, QStringLiteral(" q\n\n") + reply + u'\n');

    app->_copy(app->_w_out);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);

    QTemporaryDir dir;
    FileDialog::setNextFileName(dir.filePath(QStringLiteral("draft.md")));
    QTest::mouseClick(app->_w_save_btn, Qt::LeftButton);
    QFile saved(dir.filePath(QStringLiteral("draft.md")));
    QVERIFY(saved.open(QIODevice::ReadOnly));
#ifdef Q_OS_WIN
    // On Windows the file is expected with CRLF line ends; apart from that its characters are the
    // same as the view's.
    QCOMPARE(saved.readAll(), QString(text).replace(u"\n", u"\r\n").toUtf8());
#else
    QCOMPARE(saved.readAll(), text.toUtf8());
#endif
}

// Citations in a sources block become links that keep the block's font;
// the text around them stays in its green.
void TestWriteQuery::sourcesBlockLinks()
{
    app->_notebook->setCurrentIndex(2);
    // One record, whose tag becomes a bracketed citation only when the line is built, and one
    // plain string that brings its own with full-width digits.
    deliver(*app, sources({JValue::object({{"tag", "PMID 31234567"}, {"title", "SGLT2 trial"}, {"source", "NEJM"}}),
                           JValue(QStringLiteral("Guideline [PMID ３４５６７８９０] 2024"))}));
    const QString block = SOURCES_HEADING + QStringLiteral("  • [PMID 31234567] SGLT2 trial — NEJM\n"
                                                           "  • Guideline [PMID ３４５６７８９０] 2024\n");
    QCOMPARE(app->_q_out->wholeText(), block + u'\n');
    QCOMPARE(linksIn(app->_q_out), (QStringList{"[PMID 31234567]→" + pubmed("31234567"),
                                                "[PMID ３４５６７８９０]→" + pubmed("34567890")}));
    for (int pos = 0; pos < block.size(); ++pos) {
        const QTextCharFormat f = formatAt(app->_q_out, pos);
        // Whether a character must look like a link is decided by its address, so look and address
        // are checked against each other at every position of the block.
        const bool link = !link_url_at(app->_q_out, pos).isEmpty();
        QCOMPARE(f.foreground().color(), QColor(link ? LINK_BLUE : SRC_GREEN));
        QCOMPARE(f.fontUnderline(), link);
        QCOMPARE(f.font().family(), MONO_FAMILY);
    }
    // Pressing also shows that the addresses are handed to the opener in ASCII digits, the
    // full-width ones included.
    QCOMPARE(pressEveryLink(app->_q_out, *m_stubs),
             (QStringList{"xdg-open 1", pubmed("31234567"), "xdg-open 1", pubmed("34567890")}));
}

// Only the box's text is linked: the user's echoed request is not, and a
// citation the box began is not finished by what the user typed after it.
void TestWriteQuery::echoAndTypedTextStayPlain()
{
    app->_notebook->setCurrentIndex(2);
    ask(QStringLiteral("query"), QStringLiteral("[PMID 12345678] 的結論？"));
    QVERIFY(waitAsks(1));
    deliver(*app, QStringLiteral(R"({"type":"research_start","mode":"query"})"));
    deliver(*app, chunk(QStringLiteral("[PMID 1234")));
    app->_q_out->moveCursor(QTextCursor::End);
    // Splits the box's citation with a digit from the user. The view then reads "[PMID
    // 123455678]", made of "1234", the typed "5" and the box's "5678", and no part of it may
    // become a link.
    QTest::keyClick(app->_q_out, '5');
    deliver(*app, chunk(QStringLiteral("5678] 與 [PMID 23456789]")));

    QCOMPARE(app->_q_out->wholeText(),
             QStringLiteral("\n▶ [PMID 12345678] 的結論？\n\n[PMID 123455678] 與 [PMID 23456789]\n"));
    // The citation that arrived whole in the second piece is linked all the same, and the one in
    // the echoed question is not.
    QCOMPARE(linksIn(app->_q_out), QStringList{"[PMID 23456789]→" + pubmed("23456789")});
}

// The user edits a reply's view: every link left opens its own PMID.
void TestWriteQuery::editsInAReplyKeepItsLinks()
{
    app->_notebook->setCurrentIndex(1);
    deliver(*app, QStringLiteral(R"({"type":"research_start","mode":"write"})"));
    deliver(*app, chunk(QStringLiteral("甲\n[PMID 11111111] 乙 [PMID 22222222] 丙 [PMID 33333333]")));
    TextBox *view = app->_w_out;
    QTextCursor c(view->document());
    view->setTextCursor(c);
    // The cursor is at position 0, before the line break that opened the reply, so both letters
    // shift every link by two characters.
    QTest::keyClicks(view, QStringLiteral("XX"));       // before every link
    c.setPosition(5);                                   // the line break before the first link
    view->setTextCursor(c);
    // After the two letters the text starts "XX", line break, 甲, line break, and the first "[" is
    // at 5. Backspace joins the first link's line to the one above.
    QTest::keyClick(view, Qt::Key_Backspace);
    const int second = int(view->textWithoutFinalNewline().indexOf(QStringLiteral("2222")));
    c.setPosition(second);                              // inside the second link
    view->setTextCursor(c);
    // Removes one digit, leaving seven. Text and address no longer agree, so this citation must
    // stop being a link, although seven digits would do for a PMID in a fresh reply.
    QTest::keyClick(view, Qt::Key_Delete);

    QCOMPARE(view->textWithoutFinalNewline(),
             QStringLiteral("XX\n甲[PMID 11111111] 乙 [PMID 2222222] 丙 [PMID 33333333]"));
    // The first and third links keep their own addresses after moving, and nothing is linked
    // between them.
    QCOMPARE(linksIn(view), (QStringList{"[PMID 11111111]→" + pubmed("11111111"),
                                         "[PMID 33333333]→" + pubmed("33333333")}));
    QCOMPARE(pressEveryLink(view, *m_stubs),
             (QStringList{"xdg-open 1", pubmed("11111111"), "xdg-open 1", pubmed("33333333")}));
}

// Supplies main() with an application object and runs the class's test slots. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestWriteQuery)
#include "test_write_query.moc"
