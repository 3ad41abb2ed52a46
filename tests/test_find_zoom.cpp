// Find in a view (Ctrl+F) and the window's text size (Ctrl+plus, Ctrl+minus,
// Ctrl+0, Ctrl with the wheel), used with the keys as a person does: every
// key goes to the widget that has the focus.

#include "app/file_dialog.h"
#include "app/find_bar.h"
#include "app/text_zoom.h"
#include "tests/support/test_support.h"
#include "tests/support/view_links.h"

#include <QAccessible>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

using namespace vesk;
using namespace vesk::test;

namespace {

// Events queued by the change of page are handled before returning, so the caller can ask for the
// focus straight away.
void selectTab(ResearchWidget &app, int index)
{
    app._notebook->setCurrentIndex(index);
    QApplication::processEvents();
}

// Null when no widget of the application has the focus. press() and type() send to whatever this
// gives, so something must be focused before they are called.
QWidget *focused() { return QApplication::focusWidget(); }

// The target is looked up anew for each key. After Ctrl+F has moved the focus, the next key lands
// in the find field without the test naming it.
void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(focused(), Qt::Key(key), mods); }
// Characters typed one key each, Chinese and full-width ones too.
void type(const QString &text)
{
    // The event carries the character as its text, with no real key code, because Chinese and
    // full-width characters have none. One event holds one UTF-16 unit.
    for (QChar c : text) QTest::sendKeyEvent(QTest::Click, focused(), Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// The name given to assistive tools. It is empty when the object has no accessible interface, so a
// comparison with an expected name then fails instead of crashing.
QString nameOf(QObject *o)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(o);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// A long text with "SGLT2" in three forms, the last far down.
QString longText(int paragraphs = 400)
{
    // Folded, the text holds "sglt2" four times: once in this line, twice in the middle line and
    // once in the last. The filler lines must stay free of it, since tests count on 4 for any
    // number of paragraphs.
    QString t = QStringLiteral("第一段提到 SGLT2 抑制劑。\n");
    for (int i = 0; i < paragraphs; ++i)
        t += QStringLiteral("第 %1 段：心衰竭住院風險下降，HR 0.74（95%% CI 0.65-0.85）。\n").arg(i);
    t += QStringLiteral("中間也有 ＳＧＬＴ２ 與 sglt2。\n");
    for (int i = 0; i < paragraphs; ++i) t += QStringLiteral("後 %1 段：與既往研究一致。\n").arg(i);
    t += QStringLiteral("最後一行：Sglt2。");
    return t;
}

// The key goes to the focused widget, not to the view passed in. A result other than null
// therefore shows that the panel chose this view by itself; null means that the view has no bar or
// that its bar is hidden.
FindBar *openBar(TextBox *view)
{
    press(Qt::Key_F, Qt::ControlModifier);
    FindBar *bar = FindBar::of(view);
    return bar && bar->isVisible() ? bar : nullptr;
}

// The match's rectangle lies within the view's viewport.
bool inSight(TextBox *view)
{
    // cursorRect() is in viewport coordinates already, so nothing is mapped. It follows the text
    // cursor, which stands at the match because the current match is the view's selection.
    return view->viewport()->rect().contains(view->cursorRect());
}

// The starts are sorted here because the order of the extra selections is not relied on, and the
// caller looks them up with a binary search.
std::vector<int> highlighted(TextBox *view)
{
    std::vector<int> out;
    for (const QTextEdit::ExtraSelection &s : view->extraSelections()) out.push_back(s.cursor.selectionStart());
    std::sort(out.begin(), out.end());
    return out;
}

TextZoom *zoomOf(ResearchWidget &app) { return app.root->findChild<TextZoom *>(); }

double pointsAt(TextBox *view, int pos)
{
    QTextCursor c(view->document());
    // A cursor reports the format of the character before it, hence the one added: to read the
    // character at 0 it must stand at 1.
    c.setPosition(pos + 1);
    return c.charFormat().font().pointSizeF(); // resolved against the view's own font
}

} // namespace

// Every test opens a window of its own with shownApp(), so the text size and the find bars start
// afresh. Input goes in through press(), type(), wheel events or delivered messages, and the
// outcome is read from the bar, the views and the zoom object.
class TestFindZoom : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function and each data row. The clipboard belongs to the application
    // and not to a window, so a copy made by one test would still be there in the next.
    void init() { QGuiApplication::clipboard()->clear(); }

    // ---------------------------------------------------------------- find

    void ctrlFOpensTheBarUnderThePanelsView_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("view");
        QTest::newRow("digest") << 0 << "今日快報";
        QTest::newRow("writing") << 1 << "寫作輸出";
        QTest::newRow("query") << 2 << "查詢輸出";
        QTest::newRow("ocr") << 3 << "OCR 結果";
        // This panel has two views that can be searched; how it chooses between them is tested in
        // theTranscriptionPanelSearchesTheViewLastFocused().
        QTest::newRow("transcription") << 4 << "逐字稿";
    }
    void ctrlFOpensTheBarUnderThePanelsView()
    {
        QFETCH(int, tab);
        QFETCH(QString, view);
        auto app = shownApp();
        selectTab(*app, tab);
        // Kept because Escape has to return the focus to this very widget at the end.
        QWidget *before = focused();
        QVERIFY(before);
        press(Qt::Key_F, Qt::ControlModifier);
        auto *field = qobject_cast<QLineEdit *>(focused());
        QVERIFY2(field, "the focus is in the find field");
        QCOMPARE(nameOf(field), QStringLiteral("尋找"));
        // The bar is reached through the field that took the focus, not through FindBar::of(), so
        // the test does not assume beforehand which view it belongs to.
        auto *bar = qobject_cast<FindBar *>(field->parentWidget());
        QVERIFY(bar && bar->isVisible());
        QCOMPARE(nameOf(bar->view()), view);
        QCOMPARE(bar->view()->window(), app->root);
        // A matching name alone could belong to a view on another page; this ties it to the page
        // on show.
        QVERIFY(app->_notebook->currentWidget()->isAncestorOf(bar->view()));
        // Under the view, within the panel.
        const QRect viewRect(bar->view()->mapTo(app->root, QPoint()), bar->view()->size());
        // Both rectangles are mapped to the root, as coordinates relative to different parents
        // could not be compared. QRect::bottom() is the last row inside, so a bar that directly
        // adjoins the view starts at bottom() + 1 and passes.
        const QRect barRect(bar->mapTo(app->root, QPoint()), bar->size());
        QVERIFY2(barRect.top() >= viewRect.bottom(), "the bar stands under the view");
        QVERIFY(app->root->rect().contains(barRect));
        press(Qt::Key_Escape);
        QVERIFY(bar->isHidden());
        QCOMPARE(focused(), before);
    }

    void theTranscriptionPanelSearchesTheViewLastFocused()
    {
        auto app = shownApp();
        selectTab(*app, 4);
        app->_a_sum->setFocus();
        // A focus change may take effect only after events have run, so this waits for it; the key
        // pressed next would otherwise go to the old widget.
        QTRY_COMPARE(focused(), app->_a_sum);
        QVERIFY(openBar(app->_a_sum));
        press(Qt::Key_Escape);
        QCOMPARE(focused(), app->_a_sum);
        // A button in between leaves the choice with the view last focused.
        app->_a_tx->setFocus();
        // The focus passes through _a_tx on its way to the button. That makes _a_tx the view last
        // focused in place of _a_sum, although the key itself is pressed on the button.
        app->_a_btn->setFocus();
        QTRY_COMPARE(focused(), app->_a_btn);
        QVERIFY(openBar(app->_a_tx));
        press(Qt::Key_Escape);
        QCOMPARE(focused(), app->_a_btn);
    }

    void theDrawingPanelHasNothingToFind()
    {
        auto app = shownApp();
        selectTab(*app, 5);
        QWidget *before = focused();
        press(Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(focused(), before);
        // An empty box reads as a single line feed, so this shows that the key put no character
        // into the input.
        QCOMPARE(app->_d_in->wholeText(), QStringLiteral("\n"));
    }

    void typingFindsEveryFormAndTheKeysStepWithWrapping()
    {
        auto app = shownApp();
        app->_dg_out->replaceAll(longText());
        // The search begins from the reader's place. From the top the first match is the current
        // one, which the "1 / 4" below depends on.
        app->_dg_out->scrollToTop();
        FindBar *bar = openBar(app->_dg_out);
        QVERIFY(bar);
        type(QStringLiteral("ＳＧＬＴ２"));
        QCOMPARE(bar->matchCount(), 4);
        QCOMPARE(bar->countLabel()->text(), QStringLiteral("1 / 4"));
        QCOMPARE(bar->countLabel()->property("vesk_fg").toString(), SUB);
        // The selection is made in the original text: matching runs on the folded form, but the
        // letters come back as they were written.
        QCOMPARE(app->_dg_out->textCursor().selectedText(), QStringLiteral("SGLT2"));

        struct Step {
            int key;
            Qt::KeyboardModifiers mods;
            const char *count;
            const char *selected;
        };
        // Each row goes on from the one before: from 1 the count runs 2, 3, 4, wraps to 1, then
        // goes back to 4 and 3. A row cannot be moved or left out without changing those after it.
        const Step steps[] = {
            {Qt::Key_Return, Qt::NoModifier, "2 / 4", "ＳＧＬＴ２"},
            {Qt::Key_Enter, Qt::NoModifier, "3 / 4", "sglt2"},
            {Qt::Key_F3, Qt::NoModifier, "4 / 4", "Sglt2"},
            {Qt::Key_Return, Qt::NoModifier, "1 / 4", "SGLT2"},      // wraps to the first
            {Qt::Key_Return, Qt::ShiftModifier, "4 / 4", "Sglt2"},   // and back to the last
            {Qt::Key_F3, Qt::ShiftModifier, "3 / 4", "sglt2"},
        };
        for (const Step &s : steps) {
            press(s.key, s.mods);
            QCOMPARE(bar->countLabel()->text(), QString::fromUtf8(s.count));
            QCOMPARE(app->_dg_out->textCursor().selectedText(), QString::fromUtf8(s.selected));
            QVERIFY2(inSight(app->_dg_out), s.count);
            QCOMPARE(focused(), bar->field()); // the keys leave the focus in the field
        }

        // The far match, from the top: scrolled into sight.
        press(Qt::Key_Return);
        // The loop ended on 3 / 4, so a single step forward gives the last match.
        QCOMPARE(bar->countLabel()->text(), QStringLiteral("4 / 4"));
        QVERIFY(app->_dg_out->verticalScrollBar()->value() > 0);
        QVERIFY(inSight(app->_dg_out));

        // Nothing found: 0 / 0 in WARN, and nothing highlighted.
        type(QStringLiteral("x"));
        // The character was added to the search already there, so the field now holds "ＳＧＬＴ２x",
        // which the text does not contain.
        QCOMPARE(bar->countLabel()->text(), QStringLiteral("0 / 0"));
        QCOMPARE(bar->countLabel()->property("vesk_fg").toString(), WARN);
        QVERIFY(app->_dg_out->extraSelections().isEmpty());
        // Deleting it finds again.
        press(Qt::Key_Backspace);
        QCOMPARE(bar->matchCount(), 4);
        QCOMPARE(bar->countLabel()->property("vesk_fg").toString(), SUB);
    }

    void typingNarrowsTheSearchInPlace()
    {
        auto app = shownApp();
        // The starts of "s" are 0, 3, 6 and 9; those of "sb" are 3 and 9.
        app->_dg_out->replaceAll(QStringLiteral("sa sb sc sb"));
        FindBar *bar = openBar(app->_dg_out);
        type(QStringLiteral("s"));
        press(Qt::Key_Return);
        press(Qt::Key_Return); // on "sc"
        QCOMPARE(bar->countLabel()->text(), QStringLiteral("3 / 4"));
        type(QStringLiteral("b")); // "sb": the one after "sc"
        QCOMPARE(bar->countLabel()->text(), QStringLiteral("2 / 2"));
        // The longer search starts from the match at 6, where the reader was, and takes the next
        // one from there. Starting again from the top would give 3 and "1 / 2".
        QCOMPARE(app->_dg_out->textCursor().selectionStart(), 9);
    }

    void escapeClosesClearsAndGivesTheFocusBack()
    {
        auto app = shownApp();
        selectTab(*app, 1);
        app->_w_out->replaceAll(longText(20));
        // The focus is in the input, not in the output that will be searched, so closing the bar
        // has to lead back to a widget other than its view.
        QCOMPARE(focused(), app->_w_in);
        FindBar *bar = openBar(app->_w_out);
        QVERIFY(bar);
        type(QStringLiteral("sglt2"));
        QVERIFY(!app->_w_out->extraSelections().isEmpty());
        press(Qt::Key_Escape);
        // The bar is hidden, not deleted. The same pointer is used again below, and the bar keeps
        // its last search between openings.
        QVERIFY(bar->isHidden());
        QVERIFY(app->_w_out->extraSelections().isEmpty());
        QCOMPARE(focused(), app->_w_in);
        // Opened again, the field holds the last search, selected: typing replaces it.
        QVERIFY(openBar(app->_w_out));
        QCOMPARE(bar->field()->selectedText(), QStringLiteral("sglt2"));
        // Just the total behind the slash is compared, so the check does not depend on which match
        // is current after reopening.
        QCOMPARE(bar->countLabel()->text().section(u'/', 1).trimmed(), QStringLiteral("4"));
        // The close button does the same as Escape.
        QTest::mouseClick(bar->findChildren<QPushButton *>().last(), Qt::LeftButton);
        QVERIFY(bar->isHidden());
        QCOMPARE(focused(), app->_w_in);
    }

    void highlightsAreALookOnly()
    {
        auto app = shownApp();
        selectTab(*app, 1);
        TextBox *view = app->_w_out;
        view->append(QStringLiteral("▶ SGLT2?\n"), QStringLiteral("me"));
        view->append(longText(10));
        // Taken before the bar opens. Any format written into the document by a highlight would
        // make the later HTML differ from this.
        const QString html = view->document()->toHtml();
        const QString text = view->wholeText();
        // Copies the whole view by way of the clipboard and returns the plain text and the HTML.
        // It runs once before the search and once during it, and it leaves everything selected.
        const auto copyAll = [view] {
            view->selectAll();
            view->copy();
            const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
            return copied ? std::pair(copied->text(), copied->html()) : std::pair(QString(), QString());
        };
        const auto copiedBefore = copyAll();
        QVERIFY(openBar(view));
        type(QStringLiteral("sglt2"));
        // A lower bound and not the full count, because only matches near the reader's place are
        // highlighted.
        QVERIFY(view->extraSelections().size() >= 2);

        QCOMPARE(view->wholeText(), text);
        QCOMPARE(view->document()->toHtml(), html);
        // A copy of everything is the same as before, without the highlights' colours.
        const auto copiedNow = copyAll();
        QCOMPARE(copiedNow.first, copiedBefore.first);
        QCOMPARE(copiedNow.second, copiedBefore.second);
        QVERIFY(!copiedNow.second.contains(QStringLiteral("#6e5400"), Qt::CaseInsensitive));
        // wholeText() ends with a line feed that a copy does not carry, so the last character is
        // taken off before comparing. The saved file below is compared in the same way.
        QCOMPARE(QGuiApplication::clipboard()->text(), text.chopped(1));
        // Saved as it is.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("draft.md"));
        // Has to come before _save(), which takes its path from here; the file is then read back
        // from the same path.
        FileDialog::setNextFileName(path);
        app->_save(view);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), text.chopped(1));
    }

    void onlyMatchesNearTheReadersPlaceAreHighlighted()
    {
        auto app = shownApp();
        TextBox *view = app->_dg_out;
        QString t;
        // One match per line, so the number of matches equals the number of lines and match i
        // stands in line i.
        for (int i = 0; i < 3000; ++i) t += QStringLiteral("PMID %1 心衰竭\n").arg(i);
        view->replaceAll(t);
        view->scrollToTop();
        FindBar *bar = openBar(view);
        type(QStringLiteral("pmid"));
        QCOMPARE(bar->matchCount(), 3000);
        // Takes the text positions at the top and bottom edges of the viewport and requires a
        // highlight for each match that starts between them. Highlights outside the viewport are
        // allowed, as long as the total stays small.
        const auto near = [&] {
            const std::vector<int> marks = highlighted(view);
            // Every match in sight is highlighted, and far fewer than all.
            const int first = view->cursorForPosition(QPoint(0, 0)).position();
            // The last row of pixels inside the viewport is height() - 1; a point at height()
            // would already lie below it.
            const int last = view->cursorForPosition(QPoint(0, view->viewport()->height() - 1)).position();
            for (int i = 0; i < bar->matchCount(); ++i) {
                const int at = bar->matchStart(i);
                if (at >= first && at <= last && !std::binary_search(marks.begin(), marks.end(), at)) return false;
            }
            // With 3000 matches fewer than 300 may be marked. An empty list fails too, so a view
            // with no match in sight cannot pass by accident.
            return !marks.empty() && int(marks.size()) < bar->matchCount() / 10;
        };
        QVERIFY(near());
        // Scrolling by itself brings the highlights along.
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
        // No events are processed between the scrolling and this check, so the highlights have to
        // be renewed while the scroll bar's value changes.
        QVERIFY(near());
        press(Qt::Key_Return, Qt::ShiftModifier); // wraps to the last
        // current() counts from 0 while the label counts from 1, so the last of 3000 is 2999.
        QCOMPARE(bar->current(), 2999);
        QVERIFY(near());
    }

    void aStreamedReplyKeepsTheCountAndTheReadersPlace()
    {
        auto app = shownApp();
        selectTab(*app, 4);
        TextBox *view = app->_a_sum;
        view->setFocus();
        QString lines;
        // The doubled backslash leaves \n as two characters in the message, which JSON reads as a
        // line feed. A real line feed inside a JSON string would not be valid.
        for (int i = 0; i < 60; ++i) lines += QStringLiteral("第 %1 行 summary\\n").arg(i);
        // The start message comes before the chunks: it begins a new summary, and each chunk's
        // delta is added to what is there.
        deliver(*app, QStringLiteral(R"({"type":"research_asr_summary_start"})"));
        deliver(*app, QStringLiteral(R"({"type":"research_asr_summary_chunk","delta":"%1"})").arg(lines));
        QVERIFY(view->endInSight()); // the view follows the reply
        FindBar *bar = openBar(view);
        QVERIFY(bar);
        type(QStringLiteral("SUMMARY"));
        QCOMPARE(bar->matchCount(), 60);
        // On to the last, at the end, in sight.
        for (int i = 0; i < 60 && bar->current() != 59; ++i) press(Qt::Key_Return);
        QCOMPARE(bar->current(), 59);
        // The reader at the very end, the match in sight: where a view
        // would follow the reply.
        QApplication::processEvents();
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        QVERIFY(view->endInSight());
        QVERIFY(inSight(view));
        // The scroll value and the selection are noted before more text arrives. Both must be
        // unchanged afterwards, although the end was in sight and the view would normally move
        // with the reply.
        const int scroll = view->verticalScrollBar()->value();
        const QTextCursor selected = view->textCursor();

        for (int i = 0; i < 5; ++i)
            deliver(*app, QStringLiteral(R"({"type":"research_asr_summary_chunk","delta":"more summary %1\n"})").arg(i));
        // The recount may come some time after the text, so this waits for it. The checks that
        // follow are of use only once the new matches have been counted.
        QTRY_COMPARE(bar->matchCount(), 65);
        QCOMPARE(bar->countLabel()->text(), QStringLiteral("60 / 65"));
        QCOMPARE(view->verticalScrollBar()->value(), scroll);
        QCOMPARE(view->textCursor().selectionStart(), selected.selectionStart());
        QCOMPARE(view->textCursor().selectionEnd(), selected.selectionEnd());
        QCOMPARE(focused(), bar->field());
        // The next match is one of the new ones.
        press(Qt::Key_Return);
        // The new lines were added behind match 60, so stepping on needs no new search and reaches
        // the first of them.
        QCOMPARE(bar->countLabel()->text(), QStringLiteral("61 / 65"));

        // A new summary replaces the text: the count follows it.
        deliver(*app, QStringLiteral(R"({"type":"research_asr_summary_start"})"));
        deliver(*app, QStringLiteral(R"({"type":"research_asr_summary_chunk","delta":"one summary"})"));
        QTRY_COMPARE(bar->matchCount(), 1);
        // The selected match went away with the old text. One match exists but none is current,
        // hence 0; the next step forward takes the first, as step_match() does from -1.
        QCOMPARE(bar->countLabel()->text(), QStringLiteral("0 / 1"));
        press(Qt::Key_F3);
        QCOMPARE(bar->countLabel()->text(), QStringLiteral("1 / 1"));
        // Closed, the view follows the reply again.
        press(Qt::Key_Escape);
        QCOMPARE(focused(), view);
    }

    // ---------------------------------------------------------------- zoom

    void zoomKeysStepWithinTheirEnds()
    {
        auto app = shownApp();
        TextZoom *zoom = zoomOf(*app);
        QVERIFY(zoom);
        // The areas lie on different tabs, so the sizes are checked on pages that are not on show
        // as well.
        const std::vector<TextBox *> areas{app->_dg_out, app->_w_in, app->_q_out, app->_a_sum, app->_d_in};
        // Point sizes at 100 %, in the same order as the areas above. At 110 % an 11 pt area must
        // have 12.1 pt.
        const std::vector<double> designed{11, 10, 11, 11, 10};
        // True only if all the areas have their designed size times the percentage and the zoom
        // object reports that percentage too. The sizes are products of doubles, so they are
        // compared with a tolerance.
        const auto sizesAre = [&](int percent) {
            for (std::size_t i = 0; i < areas.size(); ++i)
                if (!qFuzzyCompare(areas[i]->font().pointSizeF(), designed[i] * percent / 100.0)) return false;
            return zoom->percent() == percent;
        };
        struct Step {
            int key;
            Qt::KeyboardModifiers mods;
            int percent;
        };
        // Each row starts from the size the last one left: 110, 125, 150, then back through 125
        // and 110, and Ctrl+0 to 100.
        const Step steps[] = {
            {Qt::Key_Plus, Qt::ControlModifier, 110},
            {Qt::Key_Equal, Qt::ControlModifier, 125},                       // plus without Shift
            {Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 150},   // keypad plus
            {Qt::Key_Minus, Qt::ControlModifier, 125},
            {Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, 110},
            {Qt::Key_0, Qt::ControlModifier, 100},
        };
        for (const Step &s : steps) {
            press(s.key, s.mods);
            QVERIFY2(sizesAre(s.percent), qPrintable(QString::number(s.percent)));
        }
        // From 100 to 250 there are seven steps, and from there to 70 ten. The presses beyond
        // these must change nothing.
        for (int i = 0; i < 20; ++i) press(Qt::Key_Plus, Qt::ControlModifier);
        QVERIFY(sizesAre(250));
        for (int i = 0; i < 20; ++i) press(Qt::Key_Minus, Qt::ControlModifier);
        QVERIFY(sizesAre(70));
        // From any field of the window, the Box field included.
        app->_host->setFocus();
        press(Qt::Key_0, Qt::ControlModifier);
        QVERIFY(sizesAre(100));
        // Ctrl+0 pressed in a text field must change the size and not type a 0 into it.
        QCOMPARE(app->_host->text(), DEFAULT_WS);
    }

    void runsKeepTheirSizesRelativeToTheText()
    {
        auto app = shownApp();
        selectTab(*app, 1);
        TextBox *view = app->_w_out;
        QCOMPARE(pointsAt(view, 0), 9.0); // the introduction, in `src`
        view->append(QStringLiteral("▶ before\n"), QStringLiteral("me"));
        // A position inside the word "before". Text appended later goes behind it, so the same
        // number still points at this run at the end of the test.
        const int before = view->endPosition() - 3;
        press(Qt::Key_Plus, Qt::ControlModifier);
        press(Qt::Key_Plus, Qt::ControlModifier); // 125 %
        QCOMPARE(pointsAt(view, 0), 9 * 1.25);
        QCOMPARE(pointsAt(view, before), 10 * 1.25);
        // The stored format of the run has to grow as well as the text already shown, because
        // later appends take their size from it.
        QCOMPARE(view->runFormat(QStringLiteral("me")).fontPointSize(), 10 * 1.25);
        // Just the size may change; the other properties of the run stay.
        QVERIFY(view->runFormat(QStringLiteral("me")).fontWeight() == QFont::Bold);
        // Text appended now comes in the zoomed sizes too.
        view->append(QStringLiteral("sources\n"), QStringLiteral("src"));
        view->append(QStringLiteral("plain"));
        // Counting back from the end, "plain" takes five and the line feed one, so 10 back falls
        // in "sources" and 2 back in "plain".
        QCOMPARE(pointsAt(view, view->endPosition() - 10), 9 * 1.25);
        QCOMPARE(pointsAt(view, view->endPosition() - 2), 11 * 1.25);
        // The text and its runs are otherwise as they were.
        QCOMPARE(QTextCursor(view->document()).charFormat().foreground().color().name(), QColor(SRC_GREEN).name());
        press(Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(pointsAt(view, 0), 9.0);
        QCOMPARE(pointsAt(view, before), 10.0);
        // This text was appended at 125 % and came in at 13.75 pt. Going back to 100 % must give
        // it the designed 11 pt, just like text that was there before the zoom.
        QCOMPARE(pointsAt(view, view->endPosition() - 2), 11.0);
    }

    void aDigestsLinksGrowWithItsText()
    {
        auto app = shownApp();
        deliver(*app, QStringLiteral(R"({"type":"digest_content","date":"2026-12-15","content":"心衰竭 [PMID 12345678] 研究"})"));
        TextBox *view = app->_dg_out;
        const int link = int(view->wholeText().indexOf(QStringLiteral("12345678")));
        // indexOf() gives -1 when the number is missing, which would make the position useless for
        // the checks below.
        QVERIFY(link > 0);
        QVERIFY(!test::link_url_at(view, link).isEmpty());
        // Measured and not written as a number, so the test holds for whatever size the link
        // starts with.
        const double linkBefore = pointsAt(view, link);
        for (int i = 0; i < 3; ++i) press(Qt::Key_Plus, Qt::ControlModifier); // 125, 150 ... 150 %
        QCOMPARE(zoomOf(*app)->percent(), 150);
        QCOMPARE(pointsAt(view, link), linkBefore * 1.5);
        // The size must be changed without losing the link: larger text that no longer leads
        // anywhere would fail here.
        QVERIFY(!test::link_url_at(view, link).isEmpty());
    }

    void ctrlWheelOverATextAreaZooms()
    {
        auto app = shownApp();
        TextBox *view = app->_dg_out;
        // Long enough to need scrolling, which the check without Ctrl further down depends on.
        view->replaceAll(longText(50));
        // The event goes to the viewport, as a real wheel over a scrolling area does. Delta is the
        // angle in eighths of a degree, and 120 is one notch of a common wheel.
        const auto wheel = [&](int delta, Qt::KeyboardModifiers mods) {
            const QPointF at(20, 20);
            QWheelEvent e(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                          Qt::NoScrollPhase, false);
            QApplication::sendEvent(view->viewport(), &e);
        };
        TextZoom *zoom = zoomOf(*app);
        wheel(120, Qt::ControlModifier);
        QCOMPARE(zoom->percent(), 110);
        // Two notches in one event count as two steps: 110 to 100 to 90.
        wheel(-240, Qt::ControlModifier);
        QCOMPARE(zoom->percent(), 90);
        // A fine wheel adds up to a step.
        for (int i = 0; i < 3; ++i) wheel(40, Qt::ControlModifier);
        // Three turns of 40 make 120, one full notch, so the size goes up by one step from 90.
        QCOMPARE(zoom->percent(), 100);
        QCOMPARE(view->font().pointSizeF(), 11.0);
        // Without Ctrl the wheel scrolls and leaves the size.
        wheel(-120, Qt::NoModifier);
        QCOMPARE(zoom->percent(), 100);
        QVERIFY(view->verticalScrollBar()->value() > 0);
        // Over an input too.
        selectTab(*app, 2);
        const QPointF at(10, 10);
        QWheelEvent e(at, app->_q_in->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(app->_q_in->viewport(), &e);
        QCOMPARE(zoom->percent(), 110);
        // The input is designed at 10 pt, so 110 % makes 11.
        QCOMPARE(app->_q_in->font().pointSizeF(), 11.0);
    }

    // ---------------------------------------------------------------- the smallest window

    void atTheLargestSizeTheSmallestWindowCutsNothing_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("findOpen");
        for (int i = 0; i < 6; ++i) {
            QTest::newRow(qPrintable(QStringLiteral("tab %1").arg(i))) << i << false;
            // The last tab gets no row with the bar open, because the drawing panel has nothing to
            // find. That makes eleven rows: six without the bar and five with it.
            if (i < 5) QTest::newRow(qPrintable(QStringLiteral("tab %1, find bar open").arg(i))) << i << true;
        }
    }
    void atTheLargestSizeTheSmallestWindowCutsNothing()
    {
        QFETCH(int, tab);
        QFETCH(bool, findOpen);
        auto app = shownApp();
        // Read before zooming, because larger text may raise the window's minimum. The raised one
        // must never fall below this.
        const QSize designedMinimum = app->root->minimumSize();
        selectTab(*app, tab);
        // More presses than the seven steps to 250 %, so the largest size is reached for certain.
        for (int i = 0; i < 12; ++i) press(Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(zoomOf(*app)->percent(), 250);
        if (findOpen) {
            press(Qt::Key_F, Qt::ControlModifier);
            QVERIFY(qobject_cast<QLineEdit *>(focused()));
        }
        // A request far below the minimum, made by the window system itself.
        app->root->windowHandle()->resize(400, 300);
        // The window system answers later, so this waits until the window has settled at its
        // present minimum, not at the 400 by 300 that was asked for.
        QTRY_COMPARE(app->root->size(), app->root->minimumSize());
        QVERIFY(app->root->width() >= designedMinimum.width() && app->root->height() >= designedMinimum.height());
        // Lets the layouts finish before any widget is measured.
        QApplication::processEvents();

        const QRect window = app->root->rect();
        for (QWidget *w : app->root->findChildren<QWidget *>()) {
            // Hidden widgets may have old geometry, and widgets that are windows themselves do not
            // have to lie inside this one.
            if (!w->isVisible() || w->isWindow()) continue;
            const QRect r(w->mapTo(app->root, QPoint()), w->size());
            QVERIFY2(window.contains(r), qPrintable(nameOf(w) + QStringLiteral(" lies outside the window")));
            // With this policy a widget's width hint does not count, so its layout may make it
            // narrower than its text. Such widgets are left out of the check for squeezing.
            const bool squeezable = w->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored;
            // These kinds cannot scroll, so a size below the minimum hint would cut their text.
            // Text areas are checked by lines further down.
            if (!squeezable && (qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)))
                QVERIFY2(w->width() >= w->minimumSizeHint().width() && w->height() >= w->minimumSizeHint().height(),
                         qPrintable(nameOf(w) + QStringLiteral(" is squeezed")));
            // Widgets laid out side by side or one above the other never overlap.
            QWidget *parent = w->parentWidget();
            // A box layout puts its children side by side or one above the other. Other layouts,
            // such as a stack of pages, may put them in the same place on purpose.
            if (!parent || !qobject_cast<QBoxLayout *>(parent->layout())) continue;
            for (QWidget *sibling : parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                if (sibling == w || !sibling->isVisible() || sibling->isWindow()) continue;
                // Siblings share a parent, so their geometry() can be compared without mapping.
                QVERIFY2(!w->geometry().intersects(sibling->geometry()),
                         qPrintable(nameOf(w) + QStringLiteral(" overlaps ") + nameOf(sibling)));
            }
        }
        // Every input shows all its lines; every view at least one whole line
        // of its larger text.
        for (TextBox *area : app->root->findChildren<TextBox *>()) {
            if (!area->isVisible()) continue;
            const int line = area->fontMetrics().lineSpacing();
            // An input is told from a view by its fixed height: minimum and maximum are the same.
            const bool input = area->minimumHeight() == area->maximumHeight();
            // An input of three lines with a spacing of 40 px needs 120 px of viewport, a view
            // just 40. A view can be scrolled, so one line is enough to read it.
            const int needed = input ? area->heightLines() * line : line;
            QVERIFY2(area->viewport()->height() >= needed,
                     qPrintable(nameOf(area) + QStringLiteral(" shows %1 px of %2").arg(area->viewport()->height()).arg(needed)));
        }
    }
};

// Makes a QApplication first, which widgets, focus and the clipboard need.
QTEST_MAIN(TestFindZoom)
#include "test_find_zoom.moc"
