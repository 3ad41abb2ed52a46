// The window as a person meets it: where the focus goes, what Tab and Enter
// do, what assistive technology reads, and what the window's size does.

#include "app/status_line.h"
#include "app/window_fit.h"
#include "tests/support/test_support.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <algorithm>
#include <map>
#include <set>

using namespace vesk;
using namespace vesk::test;

namespace {

void postConn(ResearchWidget &app, bool up)
{
    app._q->post(Event{Event::Kind::Conn, up, {}});
    app._drain();
}

QString accessibleText(QObject *o, QAccessible::Text t)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(o);
    return iface ? iface->text(t) : QStringLiteral("<no interface>");
}

QString whatIs(const QWidget *w)
{
    if (!w) return QStringLiteral("nothing");
    return QStringLiteral("%1 '%2'").arg(QString::fromLatin1(w->metaObject()->className()),
                                         accessibleText(const_cast<QWidget *>(w), QAccessible::Name));
}

// The widget's rectangle in the window's coordinates.
QRect inWindow(const QWidget *w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

// Reading order: a is read before b when it stands in an earlier row, or in
// the same row (their heights overlap) further left.
bool readBefore(const QWidget *a, const QWidget *b)
{
    const QRect ra = inWindow(a);
    const QRect rb = inWindow(b);
    const bool sameRow = ra.top() < rb.bottom() && rb.top() < ra.bottom();
    return sameRow ? ra.left() < rb.left() : ra.top() < rb.top();
}

// Every control that Tab may reach as the window stands (a widget that
// hands its focus on, as the notebook to its tab bar, counts as the other).
std::set<QWidget *> tabReachable(QWidget *window)
{
    std::set<QWidget *> out;
    for (QWidget *w : window->findChildren<QWidget *>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() && !w->focusProxy()) out.insert(w);
    return out;
}

// The focus widget after each of up to `limit` presses of key, until the
// focus comes back to where it started.
QList<QWidget *> walkFocus(Qt::Key key, int limit = 60)
{
    QList<QWidget *> seen{QApplication::focusWidget()};
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(QApplication::focusWidget(), key);
        QWidget *now = QApplication::focusWidget();
        if (now == seen.first()) break;
        seen.append(now);
    }
    return seen;
}

QList<TextBox *> textAreas(ResearchWidget &app) { return app.root->findChildren<TextBox *>(); }

void selectTab(ResearchWidget &app, int index)
{
    app._notebook->setCurrentIndex(index);
    QApplication::processEvents(); // the page's layout runs once it shows
}

// A face with a glyph for each pictograph of the header and the tabs and
// line metrics six em tall (tests/data/fonts/make_tall_pictograph_font.py),
// as the symbol faces that some platforms draw pictographs with.
QString tallPictographFamily()
{
    static const QString family = [] {
        const QString path = qEnvironmentVariable("VESK_TEST_DATA") + QStringLiteral("/fonts/tall-pictograph.ttf");
        return QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(path)).value(0);
    }();
    return family;
}

// The widget's font, with family as the face for what its own faces lack.
void fallBackTo(QWidget *w, const QString &family)
{
    QFont font = w->font();
    font.setFamilies(font.families() << family);
    w->setFont(font);
}

void settle(ResearchWidget &app)
{
    QApplication::processEvents();
    app.root->layout()->activate();
    QApplication::processEvents();
}

// The lowest row of w that shows anything but its background, in its
// parent's coordinates.
qreal inkBottom(QWidget *w, const QColor &background)
{
    const QImage image = w->grab().toImage();
    for (int y = image.height() - 1; y >= 0; --y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() != background.rgb()) return w->y() + y / image.devicePixelRatio();
    return -1;
}

int pixelsOf(const QImage &image, const QColor &colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb()) ++n;
    return n;
}

} // namespace

class TestWindow : public QObject {
    Q_OBJECT
private slots:
    // ---------------------------------------------------------------- size on the screen

    void firstSizeFitsTheScreen_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("room to spare") << QSize(1920, 1040) << QSize(880, 720);
        QTest::newRow("exactly the size") << QSize(880, 720) << QSize(880, 720);
        QTest::newRow("laptop at 1.5 times: 1280x900 shown as 853x600") << QSize(853, 600) << QSize(853, 600);
        QTest::newRow("narrow only") << QSize(700, 1000) << QSize(700, 720);
        QTest::newRow("smaller than the minimum: the minimum") << QSize(533, 360) << QSize(624, 392);
        QTest::newRow("no screen known") << QSize() << QSize(880, 720);
    }
    void firstSizeFitsTheScreen()
    {
        QFETCH(QSize, available);
        QFETCH(QSize, expected);
        QCOMPARE(fit_window(QSize(880, 720), QSize(624, 392), available), expected);
    }

    // The window as the program opens it: on this test screen (800x600, or
    // less at a higher scale) it is cut down to the room there is.
    void windowOpensWithinItsScreen()
    {
        AppOptions options;
        options.start_link = false;
        auto app = makeApp(QStringLiteral("ws://127.0.0.1:9"), options);
        const QSize room = app->root->screen()->availableSize();
        QVERIFY2(room.width() < 880 || room.height() < 720, "the test screen leaves room for the whole window");
        app->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(app->root));
        QCOMPARE(app->root->size(), fit_window(QSize(880, 720), app->root->minimumSize(), room));
        if (room.expandedTo(app->root->minimumSize()) == room) {
            QVERIFY(app->root->width() <= room.width());
            QVERIFY(app->root->height() <= room.height());
        }
    }

    // ---------------------------------------------------------------- focus

    void focusAtStartIsOnTheDigestView()
    {
        auto app = shownApp();
        QCOMPARE(whatIs(QApplication::focusWidget()), whatIs(app->_dg_out));
    }

    void clickOnATabBringsTheFocusToItsInput_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("takesText");
        QTest::newRow("digest (already shown)") << 0 << true;
        QTest::newRow("writing") << 1 << true;
        QTest::newRow("query") << 2 << true;
        QTest::newRow("ocr") << 3 << false;
        QTest::newRow("transcription") << 4 << false;
        QTest::newRow("drawing") << 5 << true;
    }
    void clickOnATabBringsTheFocusToItsInput()
    {
        QFETCH(int, tab);
        QFETCH(bool, takesText);
        auto app = shownApp();
        const QString url = app->_host->text();
        app->_host->setFocus(); // as after a click into the Box field
        QCOMPARE(QApplication::focusWidget(), app->_host);

        QTabBar *bar = app->_notebook->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
        QCOMPARE(app->_notebook->currentIndex(), tab);
        QWidget *main = app->_tab_keys().at(std::size_t(tab)).main;
        QCOMPARE(whatIs(QApplication::focusWidget()), whatIs(main));

        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hello"));
        QCOMPARE(app->_host->text(), url);
        if (takesText) QVERIFY(qobject_cast<TextBox *>(main)->wholeText().contains(QStringLiteral("hello")));
    }

    void everyTabChangeBringsTheFocusToTheInput()
    {
        auto app = shownApp();
        // Ctrl+Tab from the digest view to the writing tab.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(app->_notebook->currentIndex(), 1);
        QCOMPARE(whatIs(QApplication::focusWidget()), whatIs(app->_w_in));
        // A change made by the program (none makes one today) as well.
        app->_notebook->setCurrentIndex(5);
        QCOMPARE(whatIs(QApplication::focusWidget()), whatIs(app->_d_in));
    }

    void arrowKeysOnTheTabBarLeafThroughTabsKeepingTheFocus()
    {
        auto app = shownApp();
        QTabBar *bar = app->_notebook->tabBar();
        bar->setFocus(Qt::TabFocusReason);
        QTest::keyClick(bar, Qt::Key_Right);
        QTest::keyClick(bar, Qt::Key_Right);
        QCOMPARE(app->_notebook->currentIndex(), 2);
        QCOMPARE(QApplication::focusWidget(), bar);
        // A click on a tab still brings the focus to its input.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(5).center());
        QCOMPARE(whatIs(QApplication::focusWidget()), whatIs(app->_d_in));
    }

    // ---------------------------------------------------------------- Tab and Enter

    void tabVisitsEveryControlInReadingOrder_data()
    {
        QTest::addColumn<int>("tab");
        for (int i = 0; i < 6; ++i) QTest::newRow(qPrintable(QStringLiteral("tab %1").arg(i))) << i;
    }
    void tabVisitsEveryControlInReadingOrder()
    {
        QFETCH(int, tab);
        auto app = shownApp();
        selectTab(*app, tab);
        app->_host->setFocus(Qt::MouseFocusReason);

        const QList<QWidget *> forward = walkFocus(Qt::Key_Tab);
        QStringList names;
        for (QWidget *w : forward) names << whatIs(w);
        const QString seen = names.join(QStringLiteral(" → "));

        // Header, banner, tab bar, then the current tab's controls.
        QVERIFY2(forward.size() > 4, qPrintable(seen));
        QCOMPARE(forward.mid(0, 4),
                 (QList<QWidget *>{app->_host, app->_reconnect_btn, app->_mode_btn, app->_notebook->tabBar()}));
        QWidget *page = app->_notebook->currentWidget();
        const QList<QWidget *> onPage = forward.mid(4);
        for (QWidget *w : onPage) QVERIFY2(page->isAncestorOf(w), qPrintable(seen));
        for (int i = 1; i < onPage.size(); ++i)
            QVERIFY2(readBefore(onPage.at(i - 1), onPage.at(i)),
                     qPrintable(QStringLiteral("out of reading order: ") + seen));

        // Every control that can be reached is reached, once.
        const std::set<QWidget *> visited(forward.begin(), forward.end());
        QCOMPARE(int(visited.size()), forward.size());
        for (QWidget *w : tabReachable(app->root))
            QVERIFY2(visited.count(w), qPrintable(QStringLiteral("never reached: ") + whatIs(w) + QStringLiteral(" in ") + seen));

        // Shift+Tab goes the same way back.
        QCOMPARE(QApplication::focusWidget(), app->_host);
        QList<QWidget *> backward = walkFocus(Qt::Key_Backtab);
        std::reverse(backward.begin() + 1, backward.end());
        QCOMPARE(backward, forward);

        for (TextBox *area : textAreas(*app))
            QVERIFY2(!area->wholeText().contains(u'\t'), qPrintable(whatIs(area)));
    }

    void tabNeverTypesIntoATextArea()
    {
        auto app = shownApp();
        selectTab(*app, 1);
        app->_w_in->setFocus();
        app->_w_in->replaceAll(QStringLiteral("draft"));
        QTest::keyClick(app->_w_in, Qt::Key_Tab);
        QCOMPARE(app->_w_in->wholeText(), QStringLiteral("draft\n"));
        QCOMPARE(whatIs(QApplication::focusWidget()), whatIs(app->_w_btn));
        QTest::keyClick(app->_w_btn, Qt::Key_Backtab);
        QTest::keyClick(app->_w_in, Qt::Key_Backtab);
        QCOMPARE(app->_w_in->wholeText(), QStringLiteral("draft\n"));
        QCOMPARE(whatIs(QApplication::focusWidget()), whatIs(app->_w_save_btn));
    }

    void enterInTheBoxFieldReconnects_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    }
    void enterInTheBoxFieldReconnects()
    {
        QFETCH(int, key);
        FakeBox box;
        auto app = makeApp(box.url());
        QVERIFY(waitConnected(*app));
        QCOMPARE(box.connectionCount, 1);
        app->root->show();
        QVERIFY(QTest::qWaitForWindowActive(app->root));
        app->_host->setFocus();
        QTest::keyClick(app->_host, Qt::Key(key));
        QTRY_COMPARE(box.connectionCount, 2);
    }

    // ---------------------------------------------------------------- focus mark

    void everyFocusedControlShowsAMark_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("control");
        QTest::newRow("Box field") << 0 << "_host";
        QTest::newRow("reconnect") << 0 << "_reconnect_btn";
        QTest::newRow("mode button") << 0 << "_mode_btn";
        QTest::newRow("tab bar") << 0 << "tabbar";
        QTest::newRow("date menu") << 0 << "_dg_menu";
        QTest::newRow("muted button") << 0 << "_dg_copy_btn";
        QTest::newRow("digest view") << 0 << "_dg_out";
        QTest::newRow("check box") << 1 << "_w_lit_box";
        QTest::newRow("input") << 1 << "_w_in";
        QTest::newRow("send button") << 2 << "_q_btn";
        QTest::newRow("pick button") << 3 << "_o_btn";
        QTest::newRow("generate button") << 5 << "_d_btn";
    }
    void everyFocusedControlShowsAMark()
    {
        QFETCH(int, tab);
        QFETCH(QString, control);
        auto app = shownApp();
        selectTab(*app, tab);
        const std::map<QString, QWidget *> controls{
            {"_host", app->_host},         {"_reconnect_btn", app->_reconnect_btn},
            {"_mode_btn", app->_mode_btn}, {"tabbar", app->_notebook->tabBar()},
            {"_dg_menu", app->_dg_menu},   {"_dg_copy_btn", app->_dg_copy_btn},
            {"_dg_out", app->_dg_out},     {"_w_lit_box", app->_w_lit_box},
            {"_w_in", app->_w_in},         {"_q_btn", app->_q_btn},
            {"_o_btn", app->_o_btn},       {"_d_btn", app->_d_btn}};
        QWidget *w = controls.at(control);
        // The mark: the palette's INFO on the dark window, BTN2 on the light tabs.
        const QColor mark(qobject_cast<QTabBar *>(w) ? BTN2 : INFO);

        app->root->setFocus(); // somewhere else
        const int without = pixelsOf(w->grab().toImage(), mark);
        w->setFocus(Qt::TabFocusReason);
        QVERIFY(w->hasFocus());
        const QImage marked = w->grab().toImage();
        const int with = pixelsOf(marked, mark);
        // At least a line around a tab's or a control's whole edge.
        const QRect around = qobject_cast<QTabBar *>(w) ? app->_notebook->tabBar()->tabRect(tab) : w->rect();
        QVERIFY2(with - without >= around.width() + around.height(),
                 qPrintable(QStringLiteral("%1 mark pixels focused, %2 not").arg(with).arg(without)));
    }

    void anUntickedCheckBoxShowsItsEdge()
    {
        auto app = shownApp();
        selectTab(*app, 1);
        QCheckBox *box = app->_w_lit_box;
        QVERIFY(!box->isChecked());
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        const QImage grabbed = box->grab().toImage();
        const qreal dpr = grabbed.devicePixelRatio();
        const QImage image = grabbed.copy(QRectF(QPointF(indicator.topLeft()) * dpr, QSizeF(indicator.size()) * dpr).toRect());
        // The edge stands out from the dark window and the box's own fill:
        // a line of clearly lighter pixels around the box.
        const int dark = std::max(QColor(BG).lightness(), QColor(PANEL).lightness());
        int edge = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).lightness() >= dark + 60) ++edge;
        QVERIFY2(edge >= indicator.width() * 2, qPrintable(QString::number(edge)));
    }

    // ---------------------------------------------------------------- texts and size

    void aLongStatusLeavesTheWindowsSize()
    {
        auto app = shownApp();
        const QSize before = app->root->size();
        const QString longText = QStringLiteral("研究模式無法開啟：") + QString(300, u'長');
        deliver(*app, QStringLiteral(R"({"type":"edge_ai_error","msg":"%1"})").arg(QString(300, u'長')));
        QApplication::processEvents();
        QCOMPARE(app->root->size(), before);
        QCOMPARE(app->_status->text(), longText);
        QCOMPARE(accessibleText(app->_status, QAccessible::Name), longText);
        QCOMPARE(accessibleText(app->_status, QAccessible::Description), longText);
        QCOMPARE(QTextDocumentFragment::fromHtml(app->_status->toolTip()).toPlainText(), longText);
        // What shows is cut with "…" to the line's width.
        QVERIFY(app->_status->shownText().endsWith(QStringLiteral("…")));
        QVERIFY(app->_status->fontMetrics().horizontalAdvance(app->_status->shownText())
                <= app->_status->contentsRect().width());

        app->_set_status(QStringLiteral("已複製到剪貼簿。"), GOOD);
        QApplication::processEvents();
        QCOMPARE(app->root->size(), before);
        QCOMPARE(app->_status->shownText(), QStringLiteral("已複製到剪貼簿。"));
        QCOMPARE(app->_status->toolTip(), QString());
        QCOMPARE(accessibleText(app->_status, QAccessible::Description), QStringLiteral("已複製到剪貼簿。"));

        // The cut follows the line's width: a narrow window cuts a text that
        // a wide one shows whole, and the tooltip goes with the cut.
        const QString middling = QStringLiteral("送出失敗: ") + QString(120, u'x');
        app->_set_status(middling, ERR);
        app->root->resize(app->root->minimumSize());
        QApplication::processEvents();
        QVERIFY(app->_status->shownText() != middling);
        QCOMPARE(QTextDocumentFragment::fromHtml(app->_status->toolTip()).toPlainText(), middling);
        app->root->resize(1400, before.height());
        QApplication::processEvents();
        QCOMPARE(app->_status->shownText(), middling);
        QCOMPARE(app->_status->toolTip(), QString());
        QCOMPARE(accessibleText(app->_status, QAccessible::Name), middling);
    }

    // A message of megabytes: cut on screen even in a very wide window, a
    // tooltip of a readable length that says it goes on, and the whole text
    // for assistive technology.
    void aHugeMessageIsCutAndKeptWhole()
    {
        auto app = shownApp();
        const QString huge = QStringLiteral("語音轉錄失敗：") + QString(4 * 1024 * 1024, u'長');
        app->root->resize(3000, app->root->height());
        app->_set_status(huge, WARN);
        QApplication::processEvents();
        QVERIFY(app->_status->isCut());
        QVERIFY(app->_status->shownText().endsWith(QStringLiteral("…")));
        QCOMPARE(accessibleText(app->_status, QAccessible::Name), huge);
        const QString tip = QTextDocumentFragment::fromHtml(app->_status->toolTip()).toPlainText();
        QVERIFY(tip.size() < 5000);
        QVERIFY(tip.endsWith(QStringLiteral("…")));
        QVERIFY(huge.startsWith(tip.chopped(1)));
    }

    void markupFromTheBoxShowsAsWritten()
    {
        auto app = shownApp();
        const QString msg = QStringLiteral("<b>bold</b> & <img src='x'> ") + QString(200, u'z');
        app->_set_status(msg, WARN);
        QApplication::processEvents();
        QCOMPARE(QTextDocumentFragment::fromHtml(app->_status->toolTip()).toPlainText(), msg);
    }

    void aLongDateIsCutOnTheMenu()
    {
        auto app = shownApp();
        const int width = app->_dg_menu->width();
        const QString date = QStringLiteral("2026-12-15 & ") + QString(60, u'日');
        deliver(*app, QStringLiteral(R"({"type":"digest_list","dates":["%1","2026-12-14"]})").arg(date));
        QCOMPARE(app->_dg_date, date);
        QCOMPARE(app->_dg_menu->width(), width);
        QVERIFY(app->_dg_menu->text().endsWith(QStringLiteral("…")));
        QVERIFY(app->_dg_menu->text().startsWith(QStringLiteral("2026-12-15 && "))); // no mnemonic
        QCOMPARE(accessibleText(app->_dg_menu, QAccessible::Name), QStringLiteral("日期：") + date);
        QCOMPARE(accessibleText(app->_dg_menu, QAccessible::Description), date);
        QCOMPARE(QTextDocumentFragment::fromHtml(app->_dg_menu->toolTip()).toPlainText(), date);
    }

    // ---------------------------------------------------------------- assistive technology

    // Whether a change is announced is up to the platform's bridge, which is
    // not there when the window runs off screen; the names below are what
    // it reads on each announcement.
    void namesFollowWhatIsShown()
    {
        auto app = shownApp();
        QCOMPARE(accessibleText(app->_conn, QAccessible::Name), QStringLiteral("連線中…"));
        postConn(*app, true);
        QCOMPARE(accessibleText(app->_conn, QAccessible::Name), QStringLiteral("已連線"));

        enterResearchMode(*app);
        QCOMPARE(accessibleText(app->_mode_lbl, QAccessible::Name), QStringLiteral("研究模式：開（地端 AI）"));
        QCOMPARE(accessibleText(app->_mode_btn, QAccessible::Name), QStringLiteral("■ 退出研究模式"));

        // The status line: a status bar named by its message.
        postConn(*app, false);
        QCOMPARE(accessibleText(app->_conn, QAccessible::Name), QStringLiteral("離線"));
        QCOMPARE(accessibleText(app->_mode_lbl, QAccessible::Name), QStringLiteral("研究模式：關（尚未進入地端 AI）"));
        app->_q_in->replaceAll(QStringLiteral("問題"));
        app->_send_query();
        const QString refusal = QStringLiteral("未連線 VESK box。確認機器開著、網路線接好，按「重連」。");
        QCOMPARE(app->_status->text(), refusal);
        QAccessibleInterface *status = QAccessible::queryAccessibleInterface(app->_status);
        QVERIFY(status);
        QCOMPARE(status->role(), QAccessible::StatusBar);
        QCOMPARE(status->text(QAccessible::Name), refusal);
        QCOMPARE(status->text(QAccessible::Description), refusal);
        app->_set_status(QString(), SUB);
        QCOMPARE(status->text(QAccessible::Name), QString());
    }

    void sendButtonsAreNamedByTheirWordsAndTellTheirShortcut()
    {
        auto app = shownApp();
        const std::vector<std::pair<QPushButton *, QString>> buttons{
            {app->_w_btn, "✍️ 生成"}, {app->_q_btn, "🔎 查詢"}, {app->_d_btn, "🎨 生成"}};
        for (const auto &[button, name] : buttons) {
            QCOMPARE(accessibleText(button, QAccessible::Name), name);
            QCOMPARE(accessibleText(button, QAccessible::Description), QStringLiteral("Ctrl+Enter"));
        }
    }

    void theDateMenuIsNamedAsADate()
    {
        auto app = shownApp();
        QCOMPARE(accessibleText(app->_dg_menu, QAccessible::Name), QStringLiteral("日期：—"));
        deliver(*app, QStringLiteral(R"({"type":"digest_list","dates":["2026-12-15","2026-12-14"]})"));
        QCOMPARE(accessibleText(app->_dg_menu, QAccessible::Name), QStringLiteral("日期：2026-12-15"));
        // Labelled by its caption, which assistive technology can follow too.
        QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(app->_dg_menu);
        QStringList labels;
        for (const auto &labelling : menu->relations(QAccessible::Label)) labels << labelling.first->text(QAccessible::Name);
        QCOMPARE(labels, QStringList{QStringLiteral("日期：")});
    }

    void noLabelOrButtonKeepsAFixedName()
    {
        auto app = shownApp();
        // Controls whose visible text is not what they are: the dot and the
        // picture are named for what they stand for; the date menu's name
        // follows the date through its own helper; the send buttons are
        // named by their words without the shortcut below them.
        const std::set<QWidget *> named{app->_dot, app->_d_img_lbl, app->_dg_menu, app->_w_btn, app->_q_btn, app->_d_btn};
        for (QLabel *label : app->root->findChildren<QLabel *>()) {
            if (named.count(label)) continue;
            label->setText(QStringLiteral("新的文字"));
            QCOMPARE(accessibleText(label, QAccessible::Name), QStringLiteral("新的文字"));
        }
        for (QAbstractButton *button : app->root->findChildren<QAbstractButton *>()) {
            if (named.count(button) || !button->isVisibleTo(app->root) || button->text().isEmpty()) continue;
            button->setText(QStringLiteral("新的按鈕"));
            QCOMPARE(accessibleText(button, QAccessible::Name), QStringLiteral("新的按鈕"));
        }
    }

    // ---------------------------------------------------------------- rows and their heights

    // A file name with underscores among Chinese words: each face that
    // draws part of it fits in the line, and the underscores show.
    void theStatusLineIsAsTallAsItsTextsFacesNeed()
    {
        auto app = shownApp();
        const QString text = QStringLiteral("上傳中：meeting_200MB.wav（語音 gypq）");
        app->_set_status(text, INFO);
        settle(*app);
        QTextLayout layout(text, app->_status->font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        QVERIFY(runs.size() >= 2); // the Latin face and the Chinese one
        for (const QGlyphRun &run : runs) {
            const QRawFont face = run.rawFont();
            QVERIFY2(app->_status->contentsRect().height() >= face.ascent() + face.descent(),
                     qPrintable(QStringLiteral("%1 needs %2 px, the line has %3")
                                    .arg(face.familyName())
                                    .arg(face.ascent() + face.descent())
                                    .arg(app->_status->contentsRect().height())));
        }
        const QImage withUnderscores = app->_status->grab().toImage();
        app->_set_status(QString(text).replace(u'_', u' '), INFO);
        settle(*app);
        QVERIFY2(app->_status->grab().toImage() != withUnderscores, "the underscores do not show");
    }

    // The connection label is as wide as its widest text: nothing after it moves.
    void theHeaderHoldsStillAsTheConnectionComesAndGoes()
    {
        auto app = shownApp();
        const int field = inWindow(app->_host).x();
        const int button = inWindow(app->_reconnect_btn).x();
        for (bool up : {true, false, true, false}) {
            postConn(*app, up);
            settle(*app);
            QCOMPARE(inWindow(app->_host).x(), field);
            QCOMPARE(inWindow(app->_reconnect_btn).x(), button);
        }
    }

    // Whatever face the platform draws a pictograph with, the header, the
    // banner and the status line keep the height their words need, and the
    // words stay on their line.
    void aPictographsFaceChangesNoRowsHeight_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("words");
        QTest::newRow("title") << "title" << "VESK 研究站";
        QTest::newRow("connection label") << "connection" << "連線中…";
        QTest::newRow("reconnect button") << "reconnect" << "重連";
        QTest::newRow("mode label") << "mode label" << "研究模式：關（尚未進入地端 AI）";
        QTest::newRow("status line") << "status" << "已丟進寫作分頁（切到 寫作 分頁即可送出）";
    }
    void aPictographsFaceChangesNoRowsHeight()
    {
        QFETCH(QString, widget);
        QFETCH(QString, words);
        QVERIFY(!tallPictographFamily().isEmpty());
        auto app = shownApp();
        QLabel *title = nullptr;
        for (QLabel *label : app->root->findChildren<QLabel *>())
            if (label->text() == QStringLiteral("🔬 VESK 研究站")) title = label;
        QVERIFY(title);
        QWidget *header = title->parentWidget();
        QWidget *banner = app->_mode_lbl->parentWidget()->parentWidget();
        const std::map<QString, std::pair<QWidget *, QWidget *>> rows{
            {"title", {title, header}},
            {"connection", {app->_conn, header}},
            {"reconnect", {app->_reconnect_btn, header}},
            {"mode label", {app->_mode_lbl, banner}},
            {"status", {app->_status, app->_status->parentWidget()}},
        };
        auto [w, row] = rows.at(widget);
        const auto show = [&](const QString &text) {
            if (auto *label = qobject_cast<QLabel *>(w)) label->setText(text);
            if (auto *button = qobject_cast<QPushButton *>(w)) button->setText(text);
            if (w == app->_status) app->_set_status(text, SUB);
            settle(*app);
        };
        const QColor background(w->property("vesk_bg").toString());
        fallBackTo(w, tallPictographFamily());
        show(words);
        const int height = row->height();
        const qreal wordsBottom = inkBottom(w, background);
        show(QStringLiteral("🔬 ") + words);
        QCOMPARE(row->height(), height);
        if (!qobject_cast<QPushButton *>(w)) QCOMPARE(inkBottom(w, background), wordsBottom);
    }

    // ---------------------------------------------------------------- minimum size and heights

    void atTheMinimumNothingIsCutOff_data()
    {
        QTest::addColumn<int>("tab");
        for (int i = 0; i < 6; ++i) QTest::newRow(qPrintable(QStringLiteral("tab %1").arg(i))) << i;
    }
    void atTheMinimumNothingIsCutOff()
    {
        QFETCH(int, tab);
        auto app = shownApp();
        // A request far below the minimum, made by the window system itself
        // (no window manager stands in between here).
        app->root->windowHandle()->resize(400, 300);
        QTRY_COMPARE(app->root->size(), app->root->minimumSize());
        selectTab(*app, tab);

        const QRect window = app->root->rect();
        for (QWidget *w : app->root->findChildren<QWidget *>()) {
            if (!w->isVisible() || w->isWindow()) continue;
            QVERIFY2(window.contains(inWindow(w)), qPrintable(whatIs(w) + QStringLiteral(" lies outside the window")));
            // Nothing that shows a text or takes input is squeezed below what it needs.
            const bool squeezable = w->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored;
            if (!squeezable && (qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w))) {
                QVERIFY2(w->width() >= w->minimumSizeHint().width() && w->height() >= w->minimumSizeHint().height(),
                         qPrintable(whatIs(w) + QStringLiteral(" is squeezed")));
            }
        }
        // Every text area shows at least two lines of its text.
        for (TextBox *area : textAreas(*app)) {
            if (!area->isVisible()) continue;
            QVERIFY2(area->viewport()->height() >= 2 * area->fontMetrics().lineSpacing(),
                     qPrintable(whatIs(area) + QStringLiteral(" shows %1 px").arg(area->viewport()->height())));
        }
        // Every tab in sight.
        QTabBar *bar = app->_notebook->tabBar();
        for (int i = 0; i < bar->count(); ++i)
            QVERIFY2(bar->rect().contains(bar->tabRect(i)), qPrintable(bar->tabText(i)));
    }

    void viewsShareSpareHeightEvenly_data()
    {
        QTest::addColumn<int>("height");
        QTest::newRow("start") << 720;
        QTest::newRow("taller") << 900;
        QTest::newRow("tall") << 1300;
        QTest::newRow("low") << 560;
    }
    void viewsShareSpareHeightEvenly()
    {
        QFETCH(int, height);
        auto app = shownApp();
        selectTab(*app, 4);
        app->root->resize(880, height);
        QApplication::processEvents();
        QApplication::processEvents();
        const int asked = app->_a_tx->sizeHint().height() - app->_a_sum->sizeHint().height();
        QVERIFY(asked > 0); // 10 lines against 8
        QCOMPARE(app->_a_tx->height() - app->_a_sum->height(), asked);
        // Together they take the page's spare height: the page has no gap below.
        QWidget *page = app->_notebook->currentWidget();
        QCOMPARE(app->_a_sum->parentWidget()->geometry().bottom(), page->rect().bottom());
    }

    void aLoneViewTakesAllTheSpareHeight_data()
    {
        QTest::addColumn<int>("tab");
        QTest::newRow("digest") << 0;
        QTest::newRow("writing") << 1;
        QTest::newRow("query") << 2;
        QTest::newRow("ocr") << 3;
    }
    void aLoneViewTakesAllTheSpareHeight()
    {
        QFETCH(int, tab);
        auto app = shownApp();
        selectTab(*app, tab);
        const std::vector<TextBox *> views{app->_dg_out, app->_w_out, app->_q_out, app->_o_out};
        TextBox *view = views.at(std::size_t(tab));
        for (int height : {720, 1000}) {
            app->root->resize(880, height);
            QApplication::processEvents();
            QApplication::processEvents();
            // Every other row keeps its asked height; the view takes the rest.
            QWidget *page = app->_notebook->currentWidget();
            int others = 0;
            for (int i = 0; i < page->layout()->count(); ++i) {
                QWidget *row = page->layout()->itemAt(i)->widget();
                if (row && row != view->parentWidget()) others += row->height();
            }
            QCOMPARE(view->parentWidget()->height(), page->height() - others);
        }
    }
};

QTEST_MAIN(TestWindow)
#include "test_window.moc"
