// The shaping a view keeps between paints: the rows in sight and no others,
// drawn as they are now after any change, and let go of with the rows, the
// sight or the view.

#include "app/kept_shaping.h"
#include "app/tab_stops.h"
#include "app/text_area.h"
#include "tests/support/test_support.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <memory>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace vesk;

namespace {

// A view in a window of its own, shown.
struct ShownView {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    TextBox *view = nullptr;

    explicit ShownView(const QString &text = QString())
    {
        auto *layout = new QVBoxLayout(window.get());
        view = new TextBox(window.get(), 10);
        layout->addWidget(view);
        window->resize(420, 260);
        if (!text.isEmpty()) view->append(text);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) qWarning("window not exposed");
        paint();
    }

    void paint() { view->viewport()->repaint(); }
    QImage picture() const { return view->viewport()->grab().toImage(); }
    void scrollTo(int value)
    {
        view->verticalScrollBar()->setValue(value);
        paint();
    }
};

QString numberedRows(int count, int width = 30)
{
    QStringList rows;
    for (int i = 0; i < count; ++i) rows << QStringLiteral("row %1 ").arg(i).leftJustified(width, u'x');
    return rows.join(u'\n');
}

// The rows whose lines reach into the view's sight, read off the document's
// own layout.
std::vector<int> rowsInSight(const TextBox *view)
{
    const qreal top = view->verticalScrollBar()->value();
    const qreal bottom = top + view->viewport()->height();
    std::vector<int> rows;
    const QTextDocument *doc = view->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const QRectF r = doc->documentLayout()->blockBoundingRect(b);
        if (r.bottom() > top && r.top() < bottom) rows.push_back(b.blockNumber());
    }
    return rows;
}

// A document holding rows of text, laid out at a width of 300.
void layOut(QTextDocument &doc, const QString &text)
{
    doc.setPlainText(text);
    doc.setTextWidth(300);
    doc.documentLayout()->documentSize();
}

std::vector<int> keptRows(const TextBox *view)
{
    std::vector<int> rows;
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
        if (b.layout()->cacheEnabled()) rows.push_back(b.blockNumber());
    return rows;
}

#if defined(__GLIBC__)
qint64 heapInUse()
{
    malloc_trim(0);
    return qint64(mallinfo2().uordblks);
}
#endif

} // namespace

class TestKeptShaping : public QObject {
    Q_OBJECT

private slots:
    void rowsInSightAreKeptAndNoOthers()
    {
        ShownView shown(numberedRows(400));
        TextBox *view = shown.view;
        const int bottom = view->verticalScrollBar()->maximum();
        QVERIFY(bottom > 0);
        for (int at : {0, bottom / 3, bottom / 2 + 7, bottom, 0}) {
            shown.scrollTo(at);
            const std::vector<int> inSight = rowsInSight(view);
            QVERIFY(!inSight.empty());
            QCOMPARE(keptRows(view), inSight);
        }
    }

    // However a kept row changes, the view draws what it holds now: the same
    // picture as a view that shapes everything afresh.
    void keptRowsDrawWhatTheyHoldNow_data()
    {
        QTest::addColumn<std::function<void(TextBox *)>>("change");
        QTest::newRow("typed into a row") << std::function<void(TextBox *)>([](TextBox *v) {
            QTextCursor c(v->document()->findBlockByNumber(2));
            c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 4);
            v->setTextCursor(c);
            v->setFocus();
            QTest::keyClicks(v, QStringLiteral("WWW"));
        });
        QTest::newRow("rows joined") << std::function<void(TextBox *)>([](TextBox *v) {
            QTextCursor c(v->document()->findBlockByNumber(3));
            v->setTextCursor(c);
            QTest::keyClick(v, Qt::Key_Backspace);
        });
        QTest::newRow("undo") << std::function<void(TextBox *)>([](TextBox *v) {
            v->setTextCursor(QTextCursor(v->document()->findBlockByNumber(1)));
            QTest::keyClicks(v, QStringLiteral("MMMM"));
            QTest::keyClick(v, Qt::Key_Z, Qt::ControlModifier);
        });
        QTest::newRow("a run's look") << std::function<void(TextBox *)>([](TextBox *v) {
            QTextCharFormat bold;
            bold.setFontWeight(QFont::Black);
            bold.setFontPointSize(16);
            const int at = v->document()->findBlockByNumber(1).position();
            v->formatRange(at, at + 6, bold);
        });
        QTest::newRow("larger font") << std::function<void(TextBox *)>([](TextBox *v) {
            QFont f = v->font();
            f.setPointSize(f.pointSize() + 5);
            v->setFont(f);
        });
        QTest::newRow("narrower view") << std::function<void(TextBox *)>([](TextBox *v) {
            v->window()->resize(180, 260);
        });
        QTest::newRow("a row with a tab") << std::function<void(TextBox *)>([](TextBox *v) {
            set_tab_stops(v);
            QTextCursor c(v->document()->findBlockByNumber(0));
            c.insertText(QStringLiteral("63.4\t± 9.8\t"));
        });
        QTest::newRow("appended in a drain") << std::function<void(TextBox *)>([](TextBox *v) {
            TextBox::beginDrain();
            v->append(QStringLiteral(" and more text at the end\nof it"));
            TextBox::endDrain();
        });
    }

    void keptRowsDrawWhatTheyHoldNow()
    {
        QFETCH(std::function<void(TextBox *)>, change);
        ShownView shown(numberedRows(6, 24));
        QVERIFY(!keptRows(shown.view).empty());
        change(shown.view);
        QApplication::processEvents();
        shown.paint();
        const QImage kept = shown.picture();
        // Hidden, the view lets go of all it kept: shown again, it shapes anew.
        shown.view->hide();
        QVERIFY(keptRows(shown.view).empty());
        shown.view->show();
        shown.paint();
        QCOMPARE(shown.picture(), kept);
    }

    // Rows deleted with their text take themselves off the list; what is
    // left names live rows of the document only, which the next call can
    // let go of.
    void rowsGoneWithTheirTextAreForgotten_data()
    {
        QTest::addColumn<std::function<void(QTextDocument *)>>("change");
        QTest::addColumn<bool>("rowsDeleted");
        QTest::newRow("all deleted") << std::function<void(QTextDocument *)>([](QTextDocument *d) {
            QTextCursor c(d);
            c.select(QTextCursor::Document);
            c.removeSelectedText();
        }) << true;
        QTest::newRow("rows joined") << std::function<void(QTextDocument *)>([](QTextDocument *d) {
            QTextCursor c(d->findBlockByNumber(4));
            c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, 3);
            c.removeSelectedText();
        }) << true;
        QTest::newRow("cleared") << std::function<void(QTextDocument *)>([](QTextDocument *d) { d->clear(); }) << true;
        QTest::newRow("new text") << std::function<void(QTextDocument *)>(
            [](QTextDocument *d) { d->setPlainText(QStringLiteral("one\ntwo")); }) << true;
        QTest::newRow("undone") << std::function<void(QTextDocument *)>([](QTextDocument *d) {
            QTextCursor c(d->findBlockByNumber(2));
            c.insertText(QStringLiteral("a\nb\nc\n"));
            d->undo();
        }) << false;
    }

    void rowsGoneWithTheirTextAreForgotten()
    {
        QFETCH(std::function<void(QTextDocument *)>, change);
        QFETCH(bool, rowsDeleted);
        QTextDocument doc;
        layOut(doc, numberedRows(60));
        const qreal height = doc.documentLayout()->documentSize().height();
        KeptShaping kept;
        kept.keepRowsInSight(&doc, 0, height / 4);
        const std::size_t before = kept.keptRows().size();
        QVERIFY(before > 3);
        change(&doc);
        doc.documentLayout()->documentSize();
        for (const QTextBlock &row : kept.keptRows())
            QCOMPARE(doc.findBlockByNumber(row.blockNumber()), row);
        if (rowsDeleted) QVERIFY(kept.keptRows().size() < before);
        const QRectF first = doc.documentLayout()->blockBoundingRect(doc.firstBlock());
        kept.keepRowsInSight(&doc, first.top(), first.height() / 2);
        QCOMPARE(int(kept.keptRows().size()), 1);
        QVERIFY(doc.firstBlock().layout()->cacheEnabled());
        kept.letGoOfAll();
        QVERIFY(kept.keptRows().empty());
        QVERIFY(!doc.firstBlock().layout()->cacheEnabled());
    }

    // The list and the document may end in either order.
    void documentGoneFirst()
    {
        KeptShaping kept;
        {
            QTextDocument doc;
            layOut(doc, numberedRows(10));
            kept.keepRowsInSight(&doc, 0, 1000);
            QCOMPARE(int(kept.keptRows().size()), 10);
        }
        QVERIFY(kept.keptRows().empty());
        QTextDocument doc;
        layOut(doc, numberedRows(10));
        {
            KeptShaping shortLived;
            shortLived.keepRowsInSight(&doc, 0, 1000);
        }
        doc.clear();
    }

    // A row kept before whose cache was turned off meanwhile (a measure of
    // its own) is kept again.
    void aRowKeptAgainAfterItsCacheWasTurnedOff()
    {
        QTextDocument doc;
        layOut(doc, numberedRows(3));
        KeptShaping kept;
        kept.keepRowsInSight(&doc, 0, 1000);
        doc.firstBlock().layout()->setCacheEnabled(false);
        kept.keepRowsInSight(&doc, 0, 1000);
        QVERIFY(doc.firstBlock().layout()->cacheEnabled());
        QCOMPARE(int(kept.keptRows().size()), 3);
    }

    // Another user of a row's data keeps it; the row is simply not kept.
    void aRowWithDataOfItsOwnIsLeftAlone()
    {
        QTextDocument doc;
        layOut(doc, numberedRows(3));
        auto *own = new QTextBlockUserData;
        doc.firstBlock().setUserData(own);
        KeptShaping kept;
        kept.keepRowsInSight(&doc, 0, 1000);
        QCOMPARE(int(kept.keptRows().size()), 2);
        QCOMPARE(doc.firstBlock().userData(), own);
        QVERIFY(!doc.firstBlock().layout()->cacheEnabled());
    }

    void aViewOutOfSightKeepsNothing()
    {
        QTabWidget tabs;
        auto *first = new TextBox(nullptr, 10);
        first->append(numberedRows(50));
        tabs.addTab(first, QStringLiteral("one"));
        tabs.addTab(new QWidget, QStringLiteral("two"));
        tabs.resize(420, 300);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        first->viewport()->repaint();
        QVERIFY(!keptRows(first).empty());
        tabs.setCurrentIndex(1);
        QVERIFY(keptRows(first).empty());
        // Nor does a drain keep rows for a view that is not shown.
        TextBox::beginDrain();
        first->append(QStringLiteral("\nstreamed while hidden"));
        TextBox::endDrain();
        QVERIFY(keptRows(first).empty());
    }

    // A drain's rows at the end of a view that follows it are kept before
    // their layout, so they are shaped once; a reader who scrolled up gets
    // nothing kept down there.
    void aDrainKeepsTheRowsItShows_data()
    {
        QTest::addColumn<bool>("atEnd");
        QTest::newRow("following the end") << true;
        QTest::newRow("reading above") << false;
    }

    void aDrainKeepsTheRowsItShows()
    {
        QFETCH(bool, atEnd);
        ShownView shown(numberedRows(80));
        TextBox *view = shown.view;
        set_tab_stops(view);
        shown.scrollTo(atEnd ? view->verticalScrollBar()->maximum() : 0);
        const int before = view->document()->blockCount();
        TextBox::beginDrain();
        view->append(QStringLiteral("\nnew row\twith a tab\nand one more"));
        view->followEnd();
        TextBox::endDrain();
        const QTextBlock last = view->document()->lastBlock();
        QCOMPARE(last.blockNumber(), before + 1);
        QCOMPARE(last.layout()->cacheEnabled(), atEnd);
        QCOMPARE(last.previous().layout()->cacheEnabled(), atEnd);
        shown.paint();
        QCOMPARE(keptRows(view), rowsInSight(view));
    }

    // The tab stops measure a row with a tab on its own layout: a row in
    // sight stays kept through that measure.
    void aRowMeasuredForItsTabsStaysKept()
    {
        ShownView shown(numberedRows(8));
        set_tab_stops(shown.view);
        const QTextBlock row = shown.view->document()->findBlockByNumber(1);
        QVERIFY(row.layout()->cacheEnabled());
        QTextCursor(row).insertText(QStringLiteral("63.4\t± 9.8\t"));
        QVERIFY(row.layout()->cacheEnabled());
    }

    void aRowTooLongIsNotKept()
    {
        ShownView shown(QString(KeptShaping::LONGEST_KEPT_ROW + 10, u'w'));
        QVERIFY(!rowsInSight(shown.view).empty());
        QVERIFY(keptRows(shown.view).empty());
    }

#if defined(__GLIBC__)
    // Scrolled through from top to bottom, the view ends up holding the
    // shaping of one screen, not of everything it showed on the way.
    void shapingLetGoOfIsFreed()
    {
        ShownView shown(numberedRows(3000, 600));
        TextBox *view = shown.view;
        const qint64 start = heapInUse();
        const int page = view->verticalScrollBar()->pageStep();
        for (int at = 0; at <= view->verticalScrollBar()->maximum(); at += page) shown.scrollTo(at);
        const qint64 grown = heapInUse() - start;
        // 1.8 million characters kept would hold over 30 MB.
        QVERIFY2(grown < 8 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes more").arg(grown)));
        QCOMPARE(keptRows(view), rowsInSight(view));
    }
#endif
};

QTEST_MAIN(TestKeptShaping)
#include "test_kept_shaping.moc"
