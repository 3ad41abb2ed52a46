// The user's edits in text areas: a paste with nothing to paste, text moved
// inside a view, and undo and redo of the user's own edits.

#include "app/palette.h"
#include "tests/support/drag_drop.h"
#include "tests/support/test_support.h"
#include "tests/support/view_links.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

using namespace vesk;
using namespace vesk::test;

namespace {

std::unique_ptr<ResearchWidget> offlineApp()
{
    AppOptions o;
    o.start_link = false;
    return makeApp(QStringLiteral("ws://127.0.0.1:%1").arg(unusedPort()), o);
}

// What a clipboard offers when nothing was copied on a fresh display, or when
// the program that copied has quit: a source without any format.
void emptyTheClipboard() { QGuiApplication::clipboard()->setMimeData(new QMimeData); }

void dropOnto(QTextEdit *area, const QMimeData *mime)
{
    QWidget *target = area->viewport();
    const QPoint at = target->rect().center();
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, offered, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, offered, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), offered, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

// The links of a view, left to right, each as its text and the page a press
// on it opens; and every character that looks like a link and opens nothing,
// or opens a page and does not look like one, as "broken <pos>".
QStringList linksOf(const TextBox *view)
{
    const QString text = view->textWithoutFinalNewline();
    QStringList out;
    QString url, run;
    auto flush = [&] {
        if (!url.isEmpty()) out << run + u'|' + url;
        run.clear();
    };
    for (int pos = 0; pos < text.size(); ++pos) {
        const QString here = link_url_at(view, pos);
        const bool looksLikeLink = PmidLinks::formatRunsAt(view->document(), pos).contains(QStringLiteral("pmid"));
        if (looksLikeLink != !here.isEmpty()) out << QStringLiteral("broken %1").arg(pos);
        if (here != url) flush();
        url = here;
        if (!url.isEmpty()) run += text.at(pos);
    }
    flush();
    return out;
}

QString link(const QString &pmid) { return QStringLiteral("[PMID %1]|%2").arg(pmid, pubmed_url(pmid)); }

// The look of every character, one line per stretch of the same look (Qt
// may cut a stretch into fragments differently after an undo).
QStringList looksOf(const TextBox *view)
{
    QStringList out;
    QString last;
    int count = 0;
    auto flush = [&] {
        if (count) out << QStringLiteral("%1 x%2").arg(last).arg(count);
    };
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            const QString look = QStringLiteral("%1 %2 %3 %4 %5")
                                     .arg(f.foreground().color().name(), f.font().family())
                                     .arg(f.font().pointSizeF())
                                     .arg(f.fontUnderline() ? u'U' : u'-')
                                     .arg(f.fontWeight());
            if (look != last) {
                flush();
                last = look;
                count = 0;
            }
            count += it.fragment().length();
        }
    flush();
    return out;
}

QString lookAt(const TextBox *view, int pos)
{
    QTextCursor c(view->document());
    c.setPosition(pos + 1);
    const QTextCharFormat f = c.charFormat();
    QStringList own;
    if (f.hasProperty(QTextFormat::ForegroundBrush)) own << QStringLiteral("colour ") + f.foreground().color().name();
    if (f.hasProperty(QTextFormat::FontFamilies) || f.hasProperty(QTextFormat::FontPointSize)) own << QStringLiteral("font");
    if (f.fontUnderline()) own << QStringLiteral("underline");
    if (f.fontWeight() != QFont::Normal) own << QStringLiteral("weight");
    return own.join(u' ');
}

void select(TextBox *view, int start, int end)
{
    QTextCursor c(view->document());
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    view->setTextCursor(c);
}

void placeCursor(TextBox *view, int pos) { select(view, pos, pos); }

void typeText(TextBox *view, const QString &text)
{
    for (QChar c : text) QTest::sendKeyEvent(QTest::Click, view, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void undoKey(QWidget *w) { QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier); }
void redoKey(QWidget *w) { QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }
void redoKeyY(QWidget *w) { QTest::keyClick(w, Qt::Key_Y, Qt::ControlModifier); }

const QString DIGEST = QStringLiteral("Opening words cite [PMID 111111] and [PMID 222222].\n"
                                      "A second line cites [PMID 333333] at the end.");

void showDigest(ResearchWidget &app, const QString &content = DIGEST)
{
    deliver(app, JValue::object({{"type", "digest_content"}, {"content", content}}));
}

// The Writing view after one exchange: introduction (`src`), the echoed
// request (`me`), the box's reply with a citation, the footer.
void showExchange(ResearchWidget &app)
{
    app._w_out->append(QStringLiteral("\n▶ Draft the methods\n"), QStringLiteral("me"));
    deliver(app, JValue::object({{"type", "research_start"}, {"mode", "write"}}));
    deliver(app, JValue::object({{"type", "research_chunk"}, {"delta", QStringLiteral("Patients were enrolled [PMID 444444] in 2020.")}}));
    deliver(app, JValue::object({{"type", "research_end"}, {"seconds", 3}}));
}

} // namespace

class TestEdits : public QObject {
    Q_OBJECT
private slots:
    // Ctrl+V, Shift+Insert, the context menu and a drop with nothing in them
    // once ended the program (Qt 6.4 reads the first format of a source that
    // has none). Every multi-line area of the window is a text area of ours.
    void pasteWithNothingToPasteDoesNothing()
    {
        auto app = offlineApp();
        showDigest(*app);
        const QList<QTextEdit *> areas = app->root->findChildren<QTextEdit *>();
        QVERIFY(areas.size() >= 9);
        for (QTextEdit *area : areas) QVERIFY2(qobject_cast<TextBox *>(area), qPrintable(area->accessibleName()));
        for (TextBox *area : {app->_w_in, app->_q_in, app->_d_in, app->_w_out, app->_q_out, app->_dg_out, app->_o_out,
                              app->_a_tx, app->_a_sum})
            QVERIFY(areas.contains(area));

        for (QTextEdit *area : areas) {
            auto *box = static_cast<TextBox *>(area);
            const QString before = box->wholeText();
            box->moveCursor(QTextCursor::End);

            emptyTheClipboard();
            QVERIFY(QGuiApplication::clipboard()->mimeData()->formats().isEmpty());
            QTest::keyClick(area, Qt::Key_V, Qt::ControlModifier);
            QTest::keyClick(area, Qt::Key_Insert, Qt::ShiftModifier);
            std::unique_ptr<QMenu> menu(area->createStandardContextMenu());
            QAction *paste = menu->findChild<QAction *>(QStringLiteral("edit-paste"));
            QVERIFY(paste);
            QVERIFY(!paste->isEnabled());
            paste->trigger();
            QMimeData nothing;
            dropOnto(area, &nothing);
            dropOnto(area, nullptr);

            QCOMPARE(box->wholeText(), before);
        }
        // A paste with something in it still pastes.
        QGuiApplication::clipboard()->setText(QStringLiteral("貼上"));
        app->_w_in->setFocus();
        QTest::keyClick(app->_w_in, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(app->_w_in->wholeText(), QStringLiteral("貼上\n"));
    }

    // Ctrl on its way to Ctrl+C or Ctrl+F, or Shift alone, changes nothing
    // and leaves the reader where they read, wherever the cursor was left;
    // a typed character still brings the cursor into sight.
    void keysThatChangeNothingKeepTheReadersPlace()
    {
        auto app = offlineApp();
        app->root->resize(700, 500);
        app->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app->root));
        TextBox *view = app->_dg_out;
        QString text;
        for (int i = 0; i < 400; ++i) text += QStringLiteral("第 %1 行 [PMID %2]\n").arg(i).arg(100000 + i);
        showDigest(*app, text);
        placeCursor(view, view->endPosition());
        view->verticalScrollBar()->setValue(0);
        view->setFocus();
        for (int key : {int(Qt::Key_Control), int(Qt::Key_Shift), int(Qt::Key_Alt)}) {
            QTest::keyClick(view, Qt::Key(key));
            QCOMPARE(view->verticalScrollBar()->value(), 0);
        }
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(view->verticalScrollBar()->value(), 0);
        typeText(view, QStringLiteral("x"));
        QVERIFY(view->verticalScrollBar()->value() > 0);
    }

    // A word moved from the start of the digest to its end: every link in
    // between keeps its number and its look; the moved word is plain text.
    // Qt reports such a move as one change over everything in between.
    void movedTextLeavesLinksBetweenAlone()
    {
        auto app = offlineApp();
        showDigest(*app);
        TextBox *view = app->_dg_out;
        const QStringList links{link("111111"), link("222222"), link("333333")};
        QCOMPARE(linksOf(view), links);

        select(view, 0, 7); // "Opening"
        view->moveSelection(view->endPosition());
        QCOMPARE(view->textWithoutFinalNewline(), DIGEST.mid(7) + QStringLiteral("Opening"));
        QCOMPARE(linksOf(view), links);
        const int moved = int(DIGEST.size()) - 7;
        for (int pos = moved; pos < moved + 7; ++pos) QCOMPARE(lookAt(view, pos), QString());

        // A link moved is text the user placed: plain, opening nothing.
        const int second = int(view->textWithoutFinalNewline().indexOf(QStringLiteral("[PMID 222222]")));
        select(view, second, second + 13);
        view->moveSelection(0);
        QVERIFY(view->textWithoutFinalNewline().startsWith(QStringLiteral("[PMID 222222] words")));
        QCOMPARE(linksOf(view), (QStringList{link("111111"), link("333333")}));
        for (int pos = 0; pos < 13; ++pos) QCOMPARE(lookAt(view, pos), QString());
    }

    // In the Writing view the echoed request and the footer keep their look
    // when a word of the reply moves past them.
    void movedTextLeavesRunsBetweenAlone()
    {
        auto app = offlineApp();
        showExchange(*app);
        TextBox *view = app->_w_out;
        const QString text = view->textWithoutFinalNewline();
        const int echo = int(text.indexOf(QStringLiteral("▶ Draft")));
        const int footer = int(text.indexOf(QStringLiteral("— 3s —")));
        QVERIFY(echo > 0 && footer > 0);
        const QString echoLook = lookAt(view, echo + 2);
        QVERIFY(echoLook.contains(QStringLiteral("weight")));
        const QString introLook = lookAt(view, 0);
        QVERIFY(!introLook.isEmpty());
        QCOMPARE(linksOf(view), QStringList{link("444444")});

        const int word = int(text.indexOf(QStringLiteral("Patients")));
        select(view, word, word + 8);
        view->moveSelection(view->endPosition());
        const QString after = view->textWithoutFinalNewline();
        QVERIFY(after.endsWith(QStringLiteral("Patients")));
        QCOMPARE(lookAt(view, 0), introLook);
        for (int pos = echo; pos < echo + 18; ++pos) QCOMPARE(lookAt(view, pos), echoLook);
        const int footerNow = int(after.indexOf(QStringLiteral("— 3s —")));
        QCOMPARE(footerNow, footer - 8);
        QCOMPARE(lookAt(view, footerNow), QString());
        QCOMPARE(linksOf(view), QStringList{link("444444")});
        for (int pos = int(after.size()) - 8; pos < after.size(); ++pos) QCOMPARE(lookAt(view, pos), QString());
    }

    // Whatever the user does to a view, Ctrl+Z takes it back in one step, text,
    // looks and links as they were; Ctrl+Shift+Z does it again.
    void undoAndRedoTheUsersEdit_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::newRow("typing") << "type";
        QTest::newRow("typing inside a link") << "type in link";
        QTest::newRow("a paste over part of a link") << "paste";
        QTest::newRow("a cut of a whole link") << "cut";
        QTest::newRow("a move") << "move";
        QTest::newRow("select all and one key") << "replace all";
        QTest::newRow("deleting back into a link") << "backspace";
    }
    void undoAndRedoTheUsersEdit()
    {
        QFETCH(QString, edit);
        auto app = offlineApp();
        showDigest(*app);
        TextBox *view = app->_dg_out;
        view->setFocus();
        const int link1 = int(DIGEST.indexOf(QStringLiteral("[PMID 111111]")));
        const QString text = view->wholeText();
        const QStringList looks = looksOf(view), links = linksOf(view);
        QCOMPARE(links, (QStringList{link("111111"), link("222222"), link("333333")}));

        if (edit == QLatin1String("type")) {
            placeCursor(view, 8);
            typeText(view, QStringLiteral("new "));
        } else if (edit == QLatin1String("type in link")) {
            placeCursor(view, link1 + 8);
            typeText(view, QStringLiteral("99"));
        } else if (edit == QLatin1String("paste")) {
            select(view, link1 + 2, link1 + 9);
            QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
            QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
        } else if (edit == QLatin1String("cut")) {
            select(view, link1, link1 + 13);
            QTest::keyClick(view, Qt::Key_X, Qt::ControlModifier);
        } else if (edit == QLatin1String("move")) {
            select(view, 0, 7);
            view->moveSelection(view->endPosition());
        } else if (edit == QLatin1String("replace all")) {
            QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
            typeText(view, QStringLiteral("x"));
        } else {
            placeCursor(view, link1 + 14);
            QTest::keyClick(view, Qt::Key_Backspace);
            QTest::keyClick(view, Qt::Key_Backspace);
        }
        const QString editedText = view->wholeText();
        const QStringList editedLooks = looksOf(view), editedLinks = linksOf(view);
        QVERIFY(editedText != text);
        for (const QString &l : editedLinks) QVERIFY2(!l.startsWith(QStringLiteral("broken")), qPrintable(l));

        for (int round = 0; round < 2; ++round) {
            undoKey(view);
            QCOMPARE(view->wholeText(), text);
            QCOMPARE(looksOf(view), looks);
            QCOMPARE(linksOf(view), links);
            redoKey(view);
            QCOMPARE(view->wholeText(), editedText);
            QCOMPARE(looksOf(view), editedLooks);
            QCOMPARE(linksOf(view), editedLinks);
        }
    }

    // The same, step by step: an edit, its undo, its redo.
    void undoRestoresAndRedoRepeats_data()
    {
        QTest::addColumn<int>("redoKeys"); // 0: Ctrl+Shift+Z, 1: Ctrl+Y
        QTest::newRow("Ctrl+Shift+Z") << 0;
        QTest::newRow("Ctrl+Y") << 1;
    }
    void undoRestoresAndRedoRepeats()
    {
        QFETCH(int, redoKeys);
        auto app = offlineApp();
        showDigest(*app);
        TextBox *view = app->_dg_out;
        view->setFocus();
        const QStringList looks = looksOf(view), links = linksOf(view);
        const int link1 = int(DIGEST.indexOf(QStringLiteral("[PMID 111111]")));

        placeCursor(view, link1 + 8);
        typeText(view, QStringLiteral("99"));
        const QString edited = view->wholeText();
        const QStringList editedLooks = looksOf(view), editedLinks = linksOf(view);
        QCOMPARE(editedLinks, (QStringList{link("222222"), link("333333")}));

        for (int round = 0; round < 2; ++round) {
            undoKey(view);
            QCOMPARE(view->wholeText(), DIGEST + u'\n');
            QCOMPARE(looksOf(view), looks);
            QCOMPARE(linksOf(view), links);
            if (redoKeys == 0) redoKey(view);
            else redoKeyY(view);
            QCOMPARE(view->wholeText(), edited);
            QCOMPARE(looksOf(view), editedLooks);
            QCOMPARE(linksOf(view), editedLinks);
        }
    }

    // Undo never takes back the box's text: each write of the program
    // (appends, emptying, link formats, tab positions) forgets the history.
    void theBoxsTextIsNeverUndone()
    {
        auto app = offlineApp();
        TextBox *view = app->_w_out;
        view->setFocus();
        const QString intro = view->wholeText();
        QVERIFY(view->document()->isUndoRedoEnabled());
        QCOMPARE(view->document()->availableUndoSteps(), 0);

        // Typed, then the box writes: the typing is the box's text's past.
        view->moveCursor(QTextCursor::End);
        typeText(view, QStringLiteral("typed"));
        QVERIFY(view->document()->availableUndoSteps() > 0);
        showExchange(*app);
        QCOMPARE(view->document()->availableUndoSteps(), 0);
        const QString exchange = view->wholeText();
        undoKey(view);
        QCOMPARE(view->wholeText(), exchange);

        // Tab positions the view sets for a row are no edit of the user's either.
        app->_notebook->setCurrentIndex(1);
        view->setLineWrapMode(QTextEdit::NoWrap);
        app->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app->root));
        QString table;
        for (int i = 1; i < 40; ++i) table += QStringLiteral("x").repeated(i) + QStringLiteral("\t%1\n").arg(i);
        view->append(table);
        auto setStops = [&] {
            QList<QList<QTextOption::Tab>> all;
            for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
                if (!b.blockFormat().tabPositions().isEmpty()) all << b.blockFormat().tabPositions();
            return all;
        };
        QTRY_VERIFY(!setStops().isEmpty());
        QCOMPARE(view->document()->availableUndoSteps(), 0);
        const auto stops = setStops();
        undoKey(view);
        QCOMPARE(setStops(), stops);

        // Emptying: nothing to bring back.
        view->empty();
        undoKey(view);
        QCOMPARE(view->wholeText(), QStringLiteral("\n"));
        QVERIFY(intro != QStringLiteral("\n"));
    }

    // A long stream keeps no history: the history is empty after every drain.
    void aLongStreamKeepsNoHistory()
    {
        auto app = offlineApp();
        TextBox *view = app->_q_out;
        deliver(*app, JValue::object({{"type", "research_start"}, {"mode", "query"}}));
        int most = 0;
        for (int i = 0; i < 500; ++i) {
            for (int j = 0; j < 4; ++j)
                app->_q->post(Event{Event::Kind::Msg, false,
                                    JValue::object({{"type", "research_chunk"},
                                                    {"delta", QStringLiteral("piece %1 [PMID %2] ").arg(i).arg(100000 + i)}})});
            app->_drain();
            most = std::max(most, view->document()->availableUndoSteps() + view->document()->availableRedoSteps());
        }
        QCOMPARE(most, 0);
        QVERIFY(view->document()->isUndoRedoEnabled());
        QCOMPARE(linksOf(view).size(), 2000);
    }

    // The inputs keep what the user typed undoable, a run of typing as one step.
    void inputsUndoTheUsersTyping()
    {
        auto app = offlineApp();
        TextBox *input = app->_q_in;
        input->setFocus();
        typeText(input, QStringLiteral("first question"));
        QTest::keyClick(input, Qt::Key_Left);
        typeText(input, QStringLiteral("!"));
        undoKey(input);
        QCOMPARE(input->wholeText(), QStringLiteral("first question\n"));
        undoKey(input);
        QCOMPARE(input->wholeText(), QStringLiteral("\n"));
        redoKeyY(input);
        QCOMPARE(input->wholeText(), QStringLiteral("first question\n"));
    }
};

QTEST_MAIN(TestEdits)
#include "test_edits.moc"
