// The digest panel: its widgets, the date menu, the box's digest messages,
// and the PMID links in the digest view (look, runs, pointer, press).
// Every launcher on PATH is a recording stub for the whole run.

#include "app/url_opener.h"
#include "panels/pmid_links.h"
#include "tests/support/test_support.h"
#include "tests/support/view_links.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QGlyphRun>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

using namespace vesk;
using namespace vesk::test;

namespace {

const QString INTRO = QStringLiteral(
    "每天 PubMed 頂尖期刊新文 → Gemma-4 整理的繁中早報（附 PMID，引用前自行核對）。連上 box 會自動載入最新一天。");

QString getFrame(const QString &date)
{
    return QStringLiteral(R"({"type": "digest_get", "date": "%1"})").arg(date);
}

// The view's text cut where the runs change: "plain:<text>" or
// "<runs>|<address>:<text>". A block break counts as a "\n" of the piece before it.
QStringList viewPieces(const TextBox *view)
{
    const QString raw = view->document()->toRawText();
    QStringList out;
    QString key, text;
    bool open = false;
    auto flush = [&] {
        if (open) out.append((key.isEmpty() ? QStringLiteral("plain") : key) + u':' + text);
        open = false;
        text.clear();
    };
    for (int pos = 0; pos < raw.size(); ++pos) {
        if (raw.at(pos) == QChar::ParagraphSeparator) {
            if (!open) key.clear(), open = true;
            text += u'\n';
            continue;
        }
        const QStringList runs = runs_at(view, pos);
        const QString k = runs.isEmpty() ? QString() : runs.join(u',') + u'|' + link_url_at(view, pos);
        if (!open || k != key) {
            flush();
            key = k;
            open = true;
        }
        text += raw.at(pos);
    }
    flush();
    return out;
}

QString linkPiece(const QString &pmid, const QString &text)
{
    return QStringLiteral("pmid,pmid_%1|%2:%3").arg(pmid, pubmed_url(pmid), text);
}

// Every link of the view pressed once, left to right, in its middle.
void pressEveryLink(TextBox *view);

// Links look like links and nothing else does: blue and underlined in the
// view's font; the text around them, typed text included, has no look of its own.
bool looksAreRight(const TextBox *view)
{
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            const bool link = f.hasProperty(ResearchWidget::RUN_NAMES_PROPERTY);
            if (f.fontUnderline() != link) return false;
            if (link && (f.foreground().color() != QColor(LINK_BLUE) || f.hasProperty(QTextFormat::FontFamilies)
                         || f.hasProperty(QTextFormat::FontPointSize) || f.hasProperty(QTextFormat::BackgroundBrush)))
                return false;
            if (!link && f.hasProperty(QTextFormat::ForegroundBrush)) return false;
        }
    }
    return true;
}

QStringList entryLabels(const ResearchWidget &app)
{
    QStringList labels;
    for (QAction *a : app._dg_menu_list->actions()) labels.append(a->data().toString());
    return labels;
}

// A point inside the character at pos: fraction 0 is its left edge, 1 its right edge.
QPoint pointIn(const TextBox *view, int pos, qreal fraction = 0.5)
{
    QTextCursor c(view->document());
    c.setPosition(pos);
    const QRect left = view->cursorRect(c);
    c.setPosition(pos + 1);
    const QRect right = view->cursorRect(c);
    return QPoint(qRound(left.x() + (right.x() - left.x()) * fraction), left.center().y());
}

void moveTo(TextBox *view, QPoint p)
{
    QMouseEvent e(QEvent::MouseMove, p, view->viewport()->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &e);
}

void press(TextBox *view, QPoint p, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mousePress(view->viewport(), button, Qt::NoModifier, p);
    QTest::mouseRelease(view->viewport(), button, Qt::NoModifier, p);
}

void pressEveryLink(TextBox *view)
{
    const int length = int(view->textWithoutFinalNewline().size());
    for (int pos = 0; pos < length;) {
        const QString url = link_url_at(view, pos);
        if (url.isEmpty()) {
            ++pos;
            continue;
        }
        int end = pos;
        while (end < length && link_url_at(view, end) == url) ++end;
        press(view, pointIn(view, (pos + end) / 2));
        pos = end;
    }
}

Qt::CursorShape pointer(const TextBox *view) { return view->viewport()->cursor().shape(); }

// An application on a box peer in this process, past the greeting.
struct Connected {
    FakeBox box;
    std::unique_ptr<ResearchWidget> app;

    bool start()
    {
        AppOptions options;
        options.timings = fastTimings();
        app = makeApp(box.url(), options);
        return waitConnected(*app) && QTest::qWaitFor([this] { return !box.framesOfType("digest_list").isEmpty(); });
    }

    // Every digest_get the client has sent so far: a list request sent now
    // arrives after all of them, so once it is in they are in too.
    QStringList digestGets()
    {
        const qsizetype lists = box.framesOfType("digest_list").size();
        app->_refresh_digests();
        if (!QTest::qWaitFor([&] { return box.framesOfType("digest_list").size() > lists; }))
            return {QStringLiteral("(the list request never arrived)")};
        return box.framesOfType("digest_get");
    }
};

std::unique_ptr<ResearchWidget> offlineApp()
{
    AppOptions options;
    options.start_link = false;
    return makeApp(QStringLiteral("ws://127.0.0.1:%1").arg(unusedPort()), options);
}

} // namespace

class TestDigest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void panelAsBuilt();
    void initialEntrySendsNothing();
    void listWithoutDates_data();
    void listWithoutDates();
    void listSelectsAndLoadsFirstDate();
    void emptyOrDashDateNeverRequested_data();
    void emptyOrDashDateNeverRequested();
    void refreshIsSilentOfflineWhileChoosingReportsTheSend();
    void everyConnectionShowsTheNewestDigest();
    void simulatorDigestWithWorkingLinks();

    void contentReplacesViewAndScrollsToTop();
    void contentMissing_data();
    void contentMissing();
    void linksInTheView_data();
    void linksInTheView();
    void samePmidInTwoDigestsOneAction();
    void linksFollowTheNewDigest();
    void shapingOnlyWhereTheTextNeedsIt();
    void pointerOverLinks();
    void pressOpensPageAndReachesTheView();
    void addressCarriesAsciiDigits();
    void editsKeepEachLinkOnItsOwnPmid_data();
    void editsKeepEachLinkOnItsOwnPmid();
    void tabGapsLeaveLinksAlone();
    void aRowTheUserAddsAfterADrainKeepsItsGap();
    void layoutOnlyChangesGoThroughTheAreasGuard();

private:
    std::unique_ptr<LauncherStubs> m_stubs;
};

void TestDigest::initTestCase()
{
    m_stubs = std::make_unique<LauncherStubs>();
    QVERIFY(m_stubs->ready());
    m_stubs->add(QStringLiteral("xdg-open"));
}

void TestDigest::init() { m_stubs->clearLog(); }

void TestDigest::panelAsBuilt()
{
    auto app = offlineApp();
    app->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app->root));

    QCOMPARE(app->_notebook->tabText(0), QStringLiteral("  📰 今日快報  "));
    QCOMPARE(app->_notebook->currentIndex(), 0);
    QWidget *page = app->_notebook->widget(0);

    QLabel *caption = nullptr;
    for (QLabel *l : page->findChildren<QLabel *>())
        if (l->text() == QStringLiteral("日期：")) caption = l;
    QVERIFY(caption);
    QPushButton *menu = app->_dg_menu, *refresh = app->_dg_refresh_btn, *copy = app->_dg_copy_btn;
    QCOMPARE(refresh->text(), QStringLiteral("↻ 更新清單"));
    QCOMPARE(copy->text(), QStringLiteral("複製"));

    // Colours and fonts as the panel's table gives them.
    QCOMPARE(caption->property("vesk_fg").toString(), FG);
    QCOMPARE(caption->property("vesk_bg").toString(), BG);
    QCOMPARE(menu->property("vesk_bg").toString(), PANEL);
    QCOMPARE(menu->property("vesk_fg").toString(), FG);
    for (QPushButton *b : {refresh, copy}) {
        QCOMPARE(b->property("vesk_bg").toString(), MUT);
        QCOMPARE(b->property("vesk_fg").toString(), FG);
        QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
    }
    for (QWidget *w : std::initializer_list<QWidget *>{caption, menu, refresh, copy}) {
        QCOMPARE(w->font().family(), QStringLiteral("Segoe UI"));
        QCOMPARE(w->font().pointSize(), 9);
    }
    const QFontMetrics fm(menu->font());
    QVERIFY(menu->width() >= 14 * fm.horizontalAdvance(QLatin1Char('0')));
    QCOMPARE(menu->minimumWidth(), menu->maximumWidth()); // 14 characters, whatever the window's width

    // Left to right along one bar, the copy button at its right end, the view below.
    const auto x = [page](QWidget *w) { return w->mapTo(page, QPoint(0, 0)).x(); };
    QVERIFY(x(caption) < x(menu) && x(menu) < x(refresh) && x(refresh) < x(copy));
    QCOMPARE(x(copy) + copy->width(), page->width() - 8);
    QVERIFY(app->_dg_out->mapTo(page, QPoint(0, 0)).y() > menu->mapTo(page, QPoint(0, menu->height())).y());
    QCOMPARE(app->_dg_out->heightLines(), 22);

    // Start state: "—" with its one entry, no dates, the introductory text in `src`.
    QCOMPARE(app->_dg_date, QStringLiteral("—"));
    QCOMPARE(menu->text(), QStringLiteral("—"));
    QCOMPARE(entryLabels(*app), QStringList{QStringLiteral("—")});
    QVERIFY(app->_dg_dates.isEmpty());
    QCOMPARE(app->_dg_out->wholeText(), INTRO + QStringLiteral("\n\n\n"));
    const QTextCharFormat introFormat = app->_dg_out->document()->begin().begin().fragment().charFormat();
    QCOMPARE(introFormat.foreground().color(), QColor(SRC_GREEN));

    // The copy button copies the view, introductory text included.
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), INTRO + QStringLiteral("\n\n"));
    QCOMPARE(app->_status->text(), QStringLiteral("已複製到剪貼簿。"));
}

void TestDigest::initialEntrySendsNothing()
{
    Connected c;
    QVERIFY(c.start());
    const QString viewBefore = c.app->_dg_out->wholeText();
    c.app->_dg_menu_list->actions().at(0)->trigger();
    QCOMPARE(c.app->_dg_date, QStringLiteral("—"));
    QCOMPARE(c.digestGets(), QStringList{});
    QCOMPARE(c.app->_dg_out->wholeText(), viewBefore);
}

void TestDigest::listWithoutDates_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("no dates member") << R"({"type":"digest_list"})";
    QTest::newRow("null") << R"({"type":"digest_list","dates":null})";
    QTest::newRow("empty list") << R"({"type":"digest_list","dates":[]})";
    QTest::newRow("false") << R"({"type":"digest_list","dates":false})";
    QTest::newRow("zero") << R"({"type":"digest_list","dates":0})";
    QTest::newRow("empty text") << R"({"type":"digest_list","dates":""})";
    QTest::newRow("a text, not a list") << R"({"type":"digest_list","dates":"2026-12-15"})";
    QTest::newRow("a list without texts") << R"({"type":"digest_list","dates":[20261215,null]})";
}

void TestDigest::listWithoutDates()
{
    QFETCH(QString, message);
    Connected c;
    QVERIFY(c.start());
    const QString noDigests = QStringLiteral("（尚無快報）");

    // An earlier list and digest: the list goes, the digest stays.
    deliver(*c.app, QStringLiteral(R"({"type":"digest_list","dates":["2026-12-14"]})"));
    deliver(*c.app, QStringLiteral(R"({"type":"digest_content","content":"舊的快報"})"));
    deliver(*c.app, message);

    QCOMPARE(c.app->_dg_date, noDigests);
    QCOMPARE(c.app->_dg_menu->text(), noDigests);
    QCOMPARE(entryLabels(*c.app), QStringList{noDigests});
    QVERIFY(c.app->_dg_dates.isEmpty());
    QCOMPARE(c.app->_dg_out->wholeText(), QStringLiteral("舊的快報\n"));

    c.app->_dg_menu_list->actions().at(0)->trigger();
    QCOMPARE(c.app->_dg_date, noDigests);
    // Only the earlier list's date was ever asked for.
    QCOMPARE(c.digestGets(), QStringList{getFrame(QStringLiteral("2026-12-14"))});
}

void TestDigest::listSelectsAndLoadsFirstDate()
{
    Connected c;
    QVERIFY(c.start());
    const QString list = QStringLiteral(R"({"type":"digest_list","dates":["2026-12-15","2026-12-14","A&B"]})");
    deliver(*c.app, list);

    QCOMPARE(entryLabels(*c.app), (QStringList{"2026-12-15", "2026-12-14", "A&B"}));
    QCOMPARE(c.app->_dg_dates, (QStringList{"2026-12-15", "2026-12-14", "A&B"}));
    QCOMPARE(c.app->_dg_date, QStringLiteral("2026-12-15"));
    QCOMPARE(c.app->_dg_menu->text(), QStringLiteral("2026-12-15"));
    QTRY_COMPARE(c.box.framesOfType("digest_get"), QStringList{getFrame("2026-12-15")});

    // Choosing an entry shows and loads its date, unchanged; the view waits for the box.
    const QString viewBefore = c.app->_dg_out->wholeText();
    c.app->_dg_menu_list->actions().at(1)->trigger();
    QCOMPARE(c.app->_dg_date, QStringLiteral("2026-12-14"));
    c.app->_dg_menu_list->actions().at(2)->trigger();
    QCOMPARE(c.app->_dg_date, QStringLiteral("A&B"));
    QCOMPARE(c.app->_dg_menu->text(), QStringLiteral("A&&B")); // shown as "A&B", not as a mnemonic
    QTRY_COMPARE(c.box.framesOfType("digest_get"),
                 (QStringList{getFrame("2026-12-15"), getFrame("2026-12-14"), getFrame("A&B")}));
    QCOMPARE(c.app->_dg_out->wholeText(), viewBefore);

    // Refresh asks again, and the answer selects and loads the first date anew.
    c.app->_refresh_digests();
    QTRY_COMPARE(c.box.framesOfType("digest_list").size(), 2);
    deliver(*c.app, list);
    QCOMPARE(c.app->_dg_date, QStringLiteral("2026-12-15"));
    QCOMPARE(c.app->_dg_menu_list->actions().size(), 3);
    QTRY_COMPARE(c.box.framesOfType("digest_get").size(), 4);
    QCOMPARE(c.box.framesOfType("digest_get").last(), getFrame("2026-12-15"));
}

void TestDigest::emptyOrDashDateNeverRequested_data()
{
    QTest::addColumn<QString>("first");
    QTest::newRow("em dash") << QStringLiteral("—");
    QTest::newRow("empty text") << QString("");
}

void TestDigest::emptyOrDashDateNeverRequested()
{
    QFETCH(QString, first);
    Connected c;
    QVERIFY(c.start());
    deliver(*c.app, QStringLiteral(R"({"type":"digest_list","dates":["%1","2026-12-14"]})").arg(first));
    QCOMPARE(c.app->_dg_date, first);
    QCOMPARE(entryLabels(*c.app), (QStringList{first, "2026-12-14"}));
    c.app->_dg_menu_list->actions().at(0)->trigger();
    QCOMPARE(c.digestGets(), QStringList{});

    c.app->_dg_menu_list->actions().at(1)->trigger();
    QCOMPARE(c.digestGets(), QStringList{getFrame("2026-12-14")});
}

void TestDigest::refreshIsSilentOfflineWhileChoosingReportsTheSend()
{
    // The shipped pause between attempts keeps the status still between the
    // first failed attempt and the next one.
    auto app = makeApp(QStringLiteral("ws://127.0.0.1:%1").arg(unusedPort()));
    QTRY_COMPARE(app->_conn->text(), QStringLiteral("離線"));
    QVERIFY(!app->connected());

    app->_set_status(QStringLiteral("之前的狀態"), SUB);
    app->_refresh_digests();
    QCoreApplication::processEvents(); // a failed send reports through a posted call
    QCOMPARE(app->_status->text(), QStringLiteral("之前的狀態"));

    // The same path does show a send that fails: loading a date goes through it.
    const QString viewBefore = app->_dg_out->wholeText();
    deliver(*app, QStringLiteral(R"({"type":"digest_list","dates":["2026-12-15"]})"));
    QTRY_VERIFY(app->_status->text().startsWith(QStringLiteral("送出失敗: ")));
    QCOMPARE(app->_status_color, ERR);
    QCOMPARE(app->_dg_date, QStringLiteral("2026-12-15"));
    QCOMPARE(app->_dg_out->wholeText(), viewBefore);
}

void TestDigest::everyConnectionShowsTheNewestDigest()
{
    FakeBox box;
    connect(&box, &FakeBox::frameReceived, &box, [&box](const QString &frame) {
        JValue m;
        if (!parse_json(frame, m)) return;
        if (m["type"].toString() == QStringLiteral("digest_list"))
            box.sendText(QStringLiteral(R"({"type":"digest_list","dates":["2026-12-15","2026-12-14"]})"));
        else if (m["type"].toString() == QStringLiteral("digest_get"))
            box.sendText(QStringLiteral(R"({"type":"digest_content","content":"%1 快報 [PMID 12345678]"})")
                             .arg(m["date"].toString()));
    });
    AppOptions options;
    options.timings = fastTimings();
    auto app = makeApp(box.url(), options);

    QTRY_COMPARE(box.framesOfType("digest_get"), QStringList{getFrame("2026-12-15")});
    QTRY_COMPARE(app->_dg_out->wholeText(), QStringLiteral("2026-12-15 快報 [PMID 12345678]\n"));
    QCOMPARE(app->_dg_date, QStringLiteral("2026-12-15"));
    QCOMPARE(viewPieces(app->_dg_out),
             (QStringList{"plain:2026-12-15 快報 ", linkPiece("12345678", "[PMID 12345678]")}));

    // A new connection asks for the newest date again, with no click.
    box.dropAll();
    QTRY_COMPARE(box.connectionCount, 2);
    QTRY_COMPARE(box.framesOfType("digest_get"), (QStringList{getFrame("2026-12-15"), getFrame("2026-12-15")}));
}

// The independent box peer: its greeting reply, its junk frames, a dropped
// connection, and its newest digest with every form of citation it writes.
void TestDigest::simulatorDigestWithWorkingLinks()
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("box.log"));
    SimProcess sim({"--timing-scale", "0.01", "--junk", "--drop-after-ms", "1500", "--log", logPath});
    if (!sim.started()) QSKIP("the box simulator is not built");
    AppOptions options;
    options.timings = fastTimings();
    auto app = makeApp(sim.url(), options);
    app->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app->root));

    QTRY_VERIFY(app->_dg_out->wholeText().startsWith(QStringLiteral("【每日文獻快報】2026-12-15（週二）\n")));
    QCOMPARE(app->_dg_date, QStringLiteral("2026-12-15"));
    QCOMPARE(entryLabels(*app), (QStringList{"2026-12-15", "2026-12-14", "2026-12-13", "2026-12-12"}));
    QStringList links;
    for (const QString &piece : viewPieces(app->_dg_out))
        if (piece.startsWith(QStringLiteral("pmid,"))) links.append(piece.section(u'|', 0, 0));
    QCOMPARE(links.size(), 11);
    QCOMPARE(links.count(QStringLiteral("pmid,pmid_38123456")), 2);
    QVERIFY(links.contains(QStringLiteral("pmid,pmid_３４５６７８９０")));
    QCOMPARE(pmid_bound(app->_dg_out).size(), 10);

    // The box drops the connection; every new one loads the newest date again, and only it.
    const auto digestGets = [&logPath] {
        QFile log(logPath);
        QStringList gets;
        if (log.open(QIODevice::ReadOnly))
            for (const QString &line : QString::fromUtf8(log.readAll()).split(u'\n'))
                if (line.contains(QStringLiteral("digest_get"))) gets.append(line);
        return gets;
    };
    QTRY_VERIFY_WITH_TIMEOUT(digestGets().size() >= 2, 15000);
    for (const QString &line : digestGets()) QCOMPARE(line, getFrame(QStringLiteral("2026-12-15")));

    const int at = int(app->_dg_out->textWithoutFinalNewline().indexOf(QStringLiteral("[PMID 38123456]")));
    QVERIFY(at > 0);
    press(app->_dg_out, pointIn(app->_dg_out, at + 3));
    QCOMPARE(m_stubs->settledLog(), (QStringList{"xdg-open 1", "https://pubmed.ncbi.nlm.nih.gov/38123456/"}));
}

void TestDigest::contentReplacesViewAndScrollsToTop()
{
    auto app = offlineApp();
    app->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app->root));
    QString longDigest;
    for (int i = 0; i < 300; ++i) longDigest += QStringLiteral("第 %1 行 [PMID %2]\\n").arg(i).arg(1000000 + i);

    deliver(*app, QStringLiteral(R"({"type":"digest_content","content":"%1"})").arg(longDigest));
    QScrollBar *bar = app->_dg_out->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());

    // While the menu shows that there is no digest, a digest still shows.
    deliver(*app, QStringLiteral(R"({"type":"digest_list","dates":[]})"));
    deliver(*app, QStringLiteral(R"({"type":"digest_content","content":"新的一天 [PMID 7654321]\n%1"})").arg(longDigest));
    QVERIFY(app->_dg_out->wholeText().startsWith(QStringLiteral("新的一天 [PMID 7654321]\n第 0 行")));
    QVERIFY(!app->_dg_out->wholeText().contains(INTRO));
    QCOMPARE(bar->value(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), 0);
}

void TestDigest::contentMissing_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("no content member") << R"({"type":"digest_content"})";
    QTest::newRow("null") << R"({"type":"digest_content","content":null})";
    QTest::newRow("empty text") << R"({"type":"digest_content","content":""})";
    QTest::newRow("not a text") << R"({"type":"digest_content","content":5})";
}

void TestDigest::contentMissing()
{
    QFETCH(QString, message);
    auto app = offlineApp();
    deliver(*app, message);
    QCOMPARE(viewPieces(app->_dg_out), QStringList{QStringLiteral("plain:（此日無快報內容）")});
    QCOMPARE(app->_dg_out->wholeText(), QStringLiteral("（此日無快報內容）\n"));
}

void TestDigest::linksInTheView_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QStringList>("pieces");

    QTest::newRow("empty content adds nothing") << QString() << QStringList{};
    QTest::newRow("no citation") << "只有文字 [PMID 12345]" << QStringList{"plain:只有文字 [PMID 12345]"};
    QTest::newRow("adjacent, at both ends")
        << "[PMID 123456][PMID 654321]"
        << QStringList{linkPiece("123456", "[PMID 123456]"), linkPiece("654321", "[PMID 654321]")};
    QTest::newRow("white space kept inside the link")
        << "a [PMID  123456] b [PMID\t234567] c [PMID\n345678] d"
        << QStringList{"plain:a ", linkPiece("123456", "[PMID  123456]"), "plain: b ",
                       linkPiece("234567", "[PMID\t234567]"), "plain: c ", linkPiece("345678", "[PMID\n345678]"),
                       "plain: d"};
    QTest::newRow("full-width digits in run name and address")
        << "見[PMID １２３４５６７]" << QStringList{"plain:見", linkPiece("１２３４５６７", "[PMID １２３４５６７]")};
    QTest::newRow("Arabic-Indic digits in run name and address")
        << "[PMID ١٢٣٤٥٦٧]。" << QStringList{linkPiece("١٢٣٤٥٦٧", "[PMID ١٢٣٤٥٦٧]"), "plain:。"};
}

void TestDigest::linksInTheView()
{
    QFETCH(QString, content);
    QFETCH(QStringList, pieces);
    auto app = offlineApp();
    TextBox *view = app->_dg_out;
    view->empty();
    app->_insert_pmid_links(view, content);

    QCOMPARE(viewPieces(view), pieces);
    QCOMPARE(view->wholeText(), content + u'\n');
    QCOMPARE(view->verticalScrollBar()->value(), 0);

    // Links are blue and underlined in the view's font; plain text has no look of its own.
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            const bool link = f.hasProperty(ResearchWidget::RUN_NAMES_PROPERTY);
            QCOMPARE(f.fontUnderline(), link);
            if (link) {
                QCOMPARE(f.foreground().color(), QColor(LINK_BLUE));
                // The view's own font: none of the link's own.
                QVERIFY(!f.hasProperty(QTextFormat::FontFamilies) && !f.hasProperty(QTextFormat::FontPointSize));
                QVERIFY(!f.hasProperty(QTextFormat::BackgroundBrush));
            } else {
                QVERIFY(!f.hasProperty(QTextFormat::ForegroundBrush));
            }
        }
    }
}

void TestDigest::samePmidInTwoDigestsOneAction()
{
    auto app = offlineApp();
    app->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app->root));
    TextBox *view = app->_dg_out;
    const QString url = pubmed_url(QStringLiteral("123456"));

    deliver(*app, QStringLiteral(R"({"type":"digest_content","content":"甲 [PMID 123456] 乙 [PMID 222222]"})"));
    press(view, pointIn(view, 5));
    QCOMPARE(m_stubs->settledLog(), (QStringList{"xdg-open 1", url}));

    deliver(*app, QStringLiteral(R"({"type":"digest_content","content":"[PMID 123456] 丙 [PMID 123456]"})"));
    press(view, pointIn(view, 5));
    press(view, pointIn(view, 20));
    QCOMPARE(m_stubs->settledLog(), (QStringList{"xdg-open 1", url, "xdg-open 1", url, "xdg-open 1", url}));
    QCOMPARE(pmid_bound(app->_dg_out), (QStringList{"123456", "222222"}));
}

// A new digest's links cite its own PMIDs, never those that stood at the
// same places in the one before.
void TestDigest::linksFollowTheNewDigest()
{
    auto app = offlineApp();
    app->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app->root));
    TextBox *view = app->_dg_out;

    deliver(*app, QStringLiteral(R"({"type":"digest_content","content":"甲 [PMID 123456] 乙 [PMID 222222]"})"));
    deliver(*app, QStringLiteral(R"({"type":"digest_content","content":"[PMID 222222] 丙 [PMID 333333]\n丁"})"));
    QCOMPARE(viewPieces(view), (QStringList{linkPiece("222222", "[PMID 222222]"), "plain: 丙 ",
                                            linkPiece("333333", "[PMID 333333]\n"), "plain:丁"}));
    press(view, pointIn(view, 5));
    press(view, pointIn(view, 20));
    const QStringList opened{"xdg-open 1", pubmed_url(QStringLiteral("222222")), "xdg-open 1",
                             pubmed_url(QStringLiteral("333333"))};
    QCOMPARE(m_stubs->settledLog(), opened);

    // Plain text where a link stood opens nothing.
    deliver(*app, QStringLiteral(R"({"type":"digest_content","content":"沒有引用的一段很長的文字，沒有任何連結。"})"));
    QCOMPARE(runs_at(view, 5), QStringList{});
    press(view, pointIn(view, 5));
    QCOMPARE(m_stubs->settledLog(), opened);
}

// Prose drawn glyph by glyph skips the fonts' shaping rules; a digest with a
// combining accent (e and U+0301: one glyph once shaped) keeps them, and so
// does a view that already holds text.
void TestDigest::shapingOnlyWhereTheTextNeedsIt()
{
    auto app = offlineApp();
    app->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app->root));
    TextBox *view = app->_dg_out;
    const auto glyphsOfFirstBlock = [view] {
        view->document()->documentLayout()->documentSize(); // laid out
        qsizetype glyphs = 0;
        const QTextBlock block = view->document()->begin();
        for (const QGlyphRun &run : block.layout()->glyphRuns(0, block.length() - 1))
            glyphs += run.glyphIndexes().size();
        return glyphs;
    };
    const auto shaping = [view] { return !(view->document()->defaultFont().styleStrategy() & QFont::PreferNoShaping); };

    deliver(*app, QStringLiteral(R"({"type":"digest_content","content":"心衰竭 HR 0.74 [PMID 123456]"})"));
    QVERIFY(!shaping());
    QCOMPARE(viewPieces(view), (QStringList{"plain:心衰竭 HR 0.74 ", linkPiece("123456", "[PMID 123456]")}));

    deliver(*app, QStringLiteral(R"({"type":"digest_content","content":"Sjo\u0308gren"})"));
    QVERIFY(shaping());
    QCOMPARE(glyphsOfFirstBlock(), 7);

    deliver(*app, QStringLiteral(R"({"type":"digest_content","content":"AB"})"));
    QVERIFY(!shaping());
    app->_insert_pmid_links(view, QStringLiteral("CD"));
    QVERIFY(shaping());
}

void TestDigest::pointerOverLinks()
{
    auto app = offlineApp();
    app->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app->root));
    TextBox *view = app->_dg_out;
    // "前文 " is 0..2, the link 3..15, " 後文" 16..18; the next line's link is 20..32.
    deliver(*app, QStringLiteral(R"({"type":"digest_content","content":"前文 [PMID 123456] 後文\n[PMID 234567]"})"));

    QCOMPARE(pointer(view), Qt::IBeamCursor);
    moveTo(view, pointIn(view, 1));
    QCOMPARE(pointer(view), Qt::IBeamCursor); // no link has been left yet
    moveTo(view, pointIn(view, 8));
    QCOMPARE(pointer(view), Qt::PointingHandCursor);
    moveTo(view, pointIn(view, 15, 0.85)); // the right part of "]" is still the link
    QCOMPARE(pointer(view), Qt::PointingHandCursor);
    moveTo(view, pointIn(view, 16, 0.3));
    QCOMPARE(pointer(view), Qt::ArrowCursor);
    moveTo(view, pointIn(view, 0));
    QCOMPARE(pointer(view), Qt::ArrowCursor); // the plain arrow over the whole view
    moveTo(view, pointIn(view, 2, 0.85)); // the right part of the blank before "[" is not
    QCOMPARE(pointer(view), Qt::ArrowCursor);
    moveTo(view, pointIn(view, 3, 0.15));
    QCOMPARE(pointer(view), Qt::PointingHandCursor);
    moveTo(view, pointIn(view, 25));
    QCOMPARE(pointer(view), Qt::PointingHandCursor);
    moveTo(view, pointIn(view, 32) + QPoint(60, 0)); // past the end of a line that ends in a link
    QCOMPARE(pointer(view), Qt::ArrowCursor);
    moveTo(view, pointIn(view, 25));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view->viewport(), &leave);
    QCOMPARE(pointer(view), Qt::ArrowCursor);
}

void TestDigest::pressOpensPageAndReachesTheView()
{
    auto app = offlineApp();
    app->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app->root));
    TextBox *view = app->_dg_out;
    deliver(*app, QStringLiteral(R"({"type":"digest_content","content":"前文 [PMID 0012345] 後文"})"));

    press(view, pointIn(view, 1));                     // plain text
    press(view, pointIn(view, 8), Qt::RightButton);    // not the primary button
    QCOMPARE(m_stubs->settledLog(), QStringList{});

    QTextCursor start(view->document());
    view->setTextCursor(start);
    press(view, pointIn(view, 8));
    QCOMPARE(m_stubs->settledLog(), (QStringList{"xdg-open 1", "https://pubmed.ncbi.nlm.nih.gov/0012345/"}));
    // The view handled the press as well: its insertion cursor went to the link.
    QVERIFY(view->textCursor().position() >= 8 && view->textCursor().position() <= 9);
}

// The view shows the digits as the box wrote them; the address has them in ASCII.
void TestDigest::addressCarriesAsciiDigits()
{
    auto app = offlineApp();
    app->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app->root));
    TextBox *view = app->_dg_out;
    deliver(*app, QStringLiteral(R"({"type":"digest_content","content":"[PMID １２３４５６７] [PMID ١٢٣٤٥٦٧٨]"})"));
    QCOMPARE(view->wholeText(), QStringLiteral("[PMID １２３４５６７] [PMID ١٢٣٤٥٦٧٨]\n"));
    QCOMPARE(runs_at(view, 8), (QStringList{"pmid", "pmid_１２３４５６７"}));
    press(view, pointIn(view, 8));
    press(view, pointIn(view, 24));
    QCOMPARE(m_stubs->settledLog(), (QStringList{"xdg-open 1", "https://pubmed.ncbi.nlm.nih.gov/1234567/", "xdg-open 1",
                                                 "https://pubmed.ncbi.nlm.nih.gov/12345678/"}));
}

// The user edits the digest with the keyboard or a paste; every link that
// is left opens its own PMID, an edit inside a link ends it (its text goes
// back to the view's look), and text added at a link's edge is plain text.
void TestDigest::editsKeepEachLinkOnItsOwnPmid_data()
{
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("position");
    // "<backspace>", "<delete>", "paste:<text>", "ime:<text>" (an input method's
    // composition, then its commit), "composing:<text>" (a composition, then
    // cancelled), or text typed.
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QStringList>("pieces");

    // "前言\n" 0..2; A = [PMID 123456789] 3..18; B = [PMID 11111111] 19..33;
    // " 與 " 34..36; C = [PMID 22222222] 37..51; "\n結語" 52..54.
    const QString a = QStringLiteral("[PMID 123456789]"), b = QStringLiteral("[PMID 11111111]"),
                  c = QStringLiteral("[PMID 22222222]");
    const QString linkA = linkPiece("123456789", a), linkB = linkPiece("11111111", b),
                  linkC = linkPiece("22222222", c + "\n");

    QTest::newRow("line break before a row of links deleted")
        << 3 << 3 << "<backspace>" << QStringList{"plain:前言", linkA, linkB, "plain: 與 ", linkC, "plain:結語"};
    QTest::newRow("XX typed at the start")
        << 0 << 0 << "XX" << QStringList{"plain:XX前言\n", linkA, linkB, "plain: 與 ", linkC, "plain:結語"};
    QTest::newRow("a paste before the last link")
        << 37 << 37 << "paste:貼上\n的文字" << QStringList{"plain:前言\n", linkA, linkB, "plain: 與 貼上\n的文字", linkC, "plain:結語"};
    QTest::newRow("typed between two links: outside both")
        << 19 << 19 << "ab" << QStringList{"plain:前言\n", linkA, "plain:ab", linkB, "plain: 與 ", linkC, "plain:結語"};
    QTest::newRow("typed at a link's end: outside it")
        << 34 << 34 << "cd" << QStringList{"plain:前言\n", linkA, linkB, "plain:cd 與 ", linkC, "plain:結語"};
    QTest::newRow("typed at the last link's end, before a line break")
        << 52 << 52 << "ef" << QStringList{"plain:前言\n", linkA, linkB, "plain: 與 ", linkC.chopped(1), "plain:ef\n結語"};
    QTest::newRow("a digit typed inside a link ends it")
        << 10 << 10 << "9" << QStringList{"plain:前言\n[PMID 1923456789]", linkB, "plain: 與 ", linkC, "plain:結語"};
    // What is left still reads as a citation, of another paper: it must not open one.
    QTest::newRow("a digit deleted inside a link ends it")
        << 12 << 12 << "<delete>" << QStringList{"plain:前言\n[PMID 12356789]", linkB, "plain: 與 ", linkC, "plain:結語"};
    QTest::newRow("a line break typed inside a link ends it")
        << 8 << 8 << "\n" << QStringList{"plain:前言\n[PMID\n 123456789]", linkB, "plain: 與 ", linkC, "plain:結語"};
    QTest::newRow("a selection across two links replaced")
        << 15 << 25 << "Z" << QStringList{"plain:前言\n[PMID 123456Z11111111] 與 ", linkC, "plain:結語"};
    QTest::newRow("a whole link deleted with what follows")
        << 19 << 37 << "<backspace>" << QStringList{"plain:前言\n", linkA, linkC, "plain:結語"};
    // An input method reports its change as one of the whole line.
    QTest::newRow("an input method's word before a link")
        << 37 << 37 << "ime:貼上" << QStringList{"plain:前言\n", linkA, linkB, "plain: 與 貼上", linkC, "plain:結語"};
    QTest::newRow("an input method's [ right before a link's [")
        << 37 << 37 << "ime:[" << QStringList{"plain:前言\n", linkA, linkB, "plain: 與 [", linkC, "plain:結語"};
    QTest::newRow("an input method's ] right after a link's ]")
        << 34 << 34 << "ime:]" << QStringList{"plain:前言\n", linkA, linkB, "plain:] 與 ", linkC, "plain:結語"};
    QTest::newRow("an input method's word inside a link ends it")
        << 10 << 10 << "ime:九" << QStringList{"plain:前言\n[PMID 1九23456789]", linkB, "plain: 與 ", linkC, "plain:結語"};
    QTest::newRow("an input method's word over a whole link")
        << 19 << 34 << "ime:略" << QStringList{"plain:前言\n", linkA, "plain:略 與 ", linkC, "plain:結語"};
    QTest::newRow("a composition inside a link, cancelled")
        << 10 << 10 << "composing:九" << QStringList{"plain:前言\n", linkA, linkB, "plain: 與 ", linkC, "plain:結語"};
    QTest::newRow("a digit typed over the same digit: still ended")
        << 12 << 13 << "4" << QStringList{"plain:前言\n[PMID 123456789]", linkB, "plain: 與 ", linkC, "plain:結語"};
}

void TestDigest::editsKeepEachLinkOnItsOwnPmid()
{
    QFETCH(int, anchor);
    QFETCH(int, position);
    QFETCH(QString, edit);
    QFETCH(QStringList, pieces);

    auto app = offlineApp();
    app->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app->root));
    TextBox *view = app->_dg_out;
    deliver(*app, QStringLiteral(R"({"type":"digest_content","content":"前言\n[PMID 123456789][PMID 11111111] 與 [PMID 22222222]\n結語"})"));

    QTextCursor cursor(view->document());
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    if (edit == QLatin1String("<backspace>")) {
        QTest::keyClick(view, Qt::Key_Backspace);
    } else if (edit == QLatin1String("<delete>")) {
        QTest::keyClick(view, Qt::Key_Delete);
    } else if (edit.startsWith(QLatin1String("paste:"))) {
        QGuiApplication::clipboard()->setText(edit.mid(6));
        view->paste();
    } else if (edit.startsWith(QLatin1String("ime:")) || edit.startsWith(QLatin1String("composing:"))) {
        const QString text = edit.section(u':', 1);
        QInputMethodEvent composing(text, {});
        QApplication::sendEvent(view, &composing);
        QInputMethodEvent done;
        if (edit.startsWith(QLatin1String("ime:"))) done.setCommitString(text);
        QApplication::sendEvent(view, &done);
    } else {
        for (QChar ch : edit) {
            if (ch == u'\n') QTest::keyClick(view, Qt::Key_Return);
            else QTest::keyClick(view, ch.toLatin1());
        }
    }

    QCOMPARE(viewPieces(view), pieces);
    QVERIFY(looksAreRight(view));

    QStringList opened;
    for (const QString &piece : pieces)
        if (piece.startsWith(QLatin1String("pmid,"))) opened << "xdg-open 1" << piece.section(u'|', 1).section(u':', 0, 1);
    pressEveryLink(view);
    QCOMPARE(m_stubs->settledLog(), opened);
}

// A table row whose tab would leave too small a gap gets tab positions of its
// own; that change of the row's layout is no edit of its text, and its links
// stay links.
void TestDigest::tabGapsLeaveLinksAlone()
{
    auto app = offlineApp();
    app->root->resize(880, 720);
    app->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app->root));
    TextBox *view = app->_dg_out;
    // Cells of many widths, so that some tab comes close to a stop.
    QString content;
    QStringList opened;
    const QString words = QStringLiteral("Mortality in the ICU (Wilcoxon) 年齡");
    for (int i = 0; i < 30; ++i) {
        const QString pmid = QString::number(30000000 + i);
        content += words.left(1 + i % words.size()) + QStringLiteral("\\t[PMID %1]\\n").arg(pmid);
        opened << "xdg-open 1" << pubmed_url(pmid);
    }
    deliver(*app, QStringLiteral(R"({"type":"digest_content","content":"%1"})").arg(content));
    auto ownTabRows = [view] {
        int rows = 0;
        for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
            rows += !b.blockFormat().tabPositions().isEmpty();
        return rows;
    };
    QTRY_VERIFY(ownTabRows() > 0);
    QVERIFY(looksAreRight(view));
    pressEveryLink(view);
    QCOMPARE(m_stubs->settledLog(), opened);
}

QTEST_MAIN(TestDigest)
// The rows a drain brings get their tab positions in its edit block and are
// not measured again when the document reports that change; a row the user
// adds afterwards is still measured, after a drain that changed nothing too.
void TestDigest::aRowTheUserAddsAfterADrainKeepsItsGap()
{
    auto app = offlineApp();
    app->root->resize(880, 720);
    app->root->show();
    QVERIFY(QTest::qWaitForWindowExposed(app->root));
    TextBox *view = app->_dg_out;
    QString content;
    const QString words = QStringLiteral("Mortality in the ICU (Wilcoxon) 年齡");
    for (int i = 0; i < 30; ++i)
        content += words.left(1 + i % words.size()) + QStringLiteral("\\t[PMID %1]\\n").arg(30000000 + i);
    deliver(*app, QStringLiteral(R"({"type":"digest_content","content":"%1"})").arg(content));
    QTextBlock kept;
    QTRY_VERIFY([&] {
        for (kept = view->document()->begin(); kept.isValid(); kept = kept.next())
            if (!kept.blockFormat().tabPositions().isEmpty()) return true;
        return false;
    }());
    const QString row = kept.text();
    const QList<QTextOption::Tab> positions = kept.blockFormat().tabPositions();

    for (const bool drainChangedNothing : {false, true}) {
        if (drainChangedNothing) emit view->batchClosing(view->endPosition());
        // A row of its own, not one that inherits the positions of the row above.
        QTextCursor cursor(view->document());
        cursor.movePosition(QTextCursor::End);
        cursor.beginEditBlock();
        cursor.insertBlock(QTextBlockFormat());
        cursor.insertText(row);
        cursor.endEditBlock();
        const QTextBlock added = view->document()->findBlock(cursor.position());
        QCOMPARE(added.text(), row);
        QCOMPARE(added.blockFormat().tabPositions(), positions);
    }
}

// A change of a row's layout alone, through the area's guard, is no edit:
// the link in the row keeps its PMID and look. The same change made bare
// is read as the user's edit of the row, which ends the link: what the
// guard is there to prevent.
void TestDigest::layoutOnlyChangesGoThroughTheAreasGuard()
{
    auto app = offlineApp();
    TextBox *view = app->_dg_out;
    deliver(*app, QStringLiteral(R"({"type":"digest_content","content":"see [PMID 31234567] here"})"));
    PmidLinks *links = PmidLinks::of(view);
    QVERIFY(links);
    const int inLink = int(view->wholeText().indexOf(u'[')) + 2;
    QCOMPARE(links->pmidAt(inLink), QStringLiteral("31234567"));
    QSignalSpy edits(view, &TextBox::userEdited);
    const QTextBlock row = view->document()->findBlock(inLink);
    QTextBlockFormat format = row.blockFormat();
    format.setLeftMargin(12);

    {
        TextBox::LayoutOnlyChange change(view);
        change.setBlockFormat(row, format);
    }
    QCOMPARE(view->document()->findBlock(inLink).blockFormat().leftMargin(), 12.0);
    QCOMPARE(edits.count(), 0);
    QCOMPARE(links->pmidAt(inLink), QStringLiteral("31234567"));
    QVERIFY(looksAreRight(view));

    format.setLeftMargin(24);
    QTextCursor(row).setBlockFormat(format);
    QCOMPARE(edits.count(), 1);
    QCOMPARE(links->pmidAt(inLink), QString());
}

#include "test_digest.moc"
