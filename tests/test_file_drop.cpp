// Files dragged onto the window, as a file manager drags them: a file dropped
// anywhere on the OCR or the transcription page (its views included) goes the
// way a picked one does, with the same gate, busy rule, size limit and texts;
// a page that will take the file shows it while the file is over it; what it
// refuses leaves no trace but the reason; every other tab ignores file drops.

#include "app/file_dialog.h"
#include "tests/support/drag_drop.h"
#include "tests/support/test_support.h"
#include "tests/support/upload_collector.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace vesk;
using namespace vesk::test;

namespace {

const QString OFFLINE_GATE = QStringLiteral("未連線 VESK box。確認機器開著、網路線接好，按「重連」。");
const QString MODE_GATE = QStringLiteral("研究功能需先進入研究模式（右上「進入研究模式」）— 避免看診中誤用。");
const QString MORE_THAN_ONE = QStringLiteral("一次只能放入一個檔案。");
const QString A_FOLDER = QStringLiteral("資料夾無法上傳，請放入單一檔案。");

QWidget *ocrPage(ResearchWidget &app) { return app._notebook->widget(3); }
QWidget *asrPage(ResearchWidget &app) { return app._notebook->widget(4); }

// The overlay that shows a page will take the file being dragged over it.
bool highlighted(QWidget *page)
{
    for (QWidget *w : page->findChildren<QWidget *>(QStringLiteral("drophighlight")))
        if (w->isVisible()) return true;
    return false;
}

} // namespace

class TestFileDrop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void init() { FileDialog::resetRecord(); }

    // A file dropped on the page, on a view inside it or on one of its
    // buttons starts the same upload as a pick, with the pick's texts, and
    // opens no dialog.
    void dropStartsTheUpload_data()
    {
        QTest::addColumn<bool>("asr");
        QTest::addColumn<QString>("where");
        for (const bool asr : {false, true})
            for (const char *where : {"page", "view", "button"})
                QTest::addRow("%s on the %s", asr ? "recording" : "image", where) << asr << QString::fromLatin1(where);
    }
    void dropStartsTheUpload()
    {
        QFETCH(bool, asr);
        QFETCH(QString, where);
        const QString path = m_dir.filePath(asr ? QStringLiteral("門診 錄音.m4a") : QStringLiteral("掃描 頁.png"));
        QVERIFY(make_test_file(path, 3 * CHUNK_SIZE + 11, false));
        FakeBox box;
        UploadCollector got(box, asr ? asr_upload() : ocr_upload());
        auto app = researchApp(box);
        app->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app->root));
        app->_notebook->setCurrentIndex(asr ? 4 : 3);
        QWidget *page = asr ? asrPage(*app) : ocrPage(*app);
        QWidget *target = where == u"page"   ? page
                          : where == u"view" ? (asr ? app->_a_sum : app->_o_out)->viewport()
                                             : static_cast<QWidget *>(asr ? app->_a_to_write_btn : app->_o_copy_btn);
        const QString before = (asr ? app->_a_sum : app->_o_out)->wholeText();

        const auto mime = filesMime({path});
        const DragOutcome drag = dragAndDrop(target, *mime);
        QVERIFY(drag.entered && drag.moved && drag.dropped);
        QCOMPARE(drag.action, Qt::CopyAction);
        QCOMPARE(FileDialog::requestCount(), 0);
        QVERIFY((asr ? app->_asr_busy : app->_ocr_busy)->load());
        QCOMPARE(app->_status_color, INFO);
        if (asr) {
            QCOMPARE(app->_status->text(), QStringLiteral("上傳中：門診 錄音.m4a"));
            QCOMPARE(app->_a_tx->wholeText(), QStringLiteral("\n"));
            QCOMPARE(app->_a_sum->wholeText(), QStringLiteral("\n"));
        } else {
            QCOMPARE(app->_status->text(), QStringLiteral("OCR 中：掃描 頁.png（讀圖，稍候）"));
            QCOMPARE(app->_o_out->wholeText(), before); // the path is not inserted as text
        }
        QTRY_VERIFY(got.finished());
        QCOMPARE(got.starts, 1);
        QCOMPARE(got.name, QFileInfo(path).fileName());
        QCOMPARE(got.size, 3 * CHUNK_SIZE + 11);
        QCOMPARE(got.sha256(), file_sha256(path));
        QVERIFY(!highlighted(page));
    }

    // While a file the page will take is over it, the page shows a border;
    // leaving takes it away. Nothing is sent by dragging alone.
    void highlightWhileAFileItTakesIsOver()
    {
        const QString path = m_dir.filePath(QStringLiteral("page.png"));
        QVERIFY(make_test_file(path, 100, false));
        FakeBox box;
        auto app = researchApp(box);
        app->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app->root));
        app->_notebook->setCurrentIndex(3);
        QWidget *page = ocrPage(*app);
        QVERIFY(!highlighted(page));

        const auto mime = filesMime({path});
        const QPoint at = page->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        enter.ignore();
        QApplication::sendEvent(app->_o_out->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QVERIFY(highlighted(page));
        QWidget *overlay = page->findChild<QWidget *>(QStringLiteral("drophighlight"));
        QVERIFY(overlay);
        QCOMPARE(overlay->geometry(), page->rect());
        QVERIFY(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));

        QDragLeaveEvent leave;
        QApplication::sendEvent(app->_o_out->viewport(), &leave);
        QVERIFY(!highlighted(page));
        endDrag(page);
        QVERIFY(markerArrives(*app, box));
        QCOMPARE(box.framesOfType(QStringLiteral("doc_ocr_start")).size(), 0);
        QVERIFY(!app->_ocr_busy->load());
    }

    // What the page will not take: no border while it is over the page, and on
    // the drop no upload, no flag changed, no dialog, and the reason as the
    // pick would give it (or silence where the pick is silent).
    void refusals_data()
    {
        QTest::addColumn<bool>("asr");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("color");
        for (const bool asr : {false, true}) {
            const char *k = asr ? "recording" : "image";
            QTest::addRow("%s, offline", k) << asr << "offline" << OFFLINE_GATE << ERR;
            QTest::addRow("%s, research mode off", k) << asr << "mode off" << MODE_GATE << WARN;
            QTest::addRow("%s, busy", k) << asr << "busy" << QStringLiteral("before") << SUB;
            QTest::addRow("%s, two files", k) << asr << "two files" << MORE_THAN_ONE << WARN;
            QTest::addRow("%s, a folder", k) << asr << "folder" << A_FOLDER << WARN;
            QTest::addRow("%s, too large", k) << asr << "too large"
                                              << (asr ? QStringLiteral("音檔過大（>300MB）。")
                                                      : QStringLiteral("影像過大（>30MB）。"))
                                              << WARN;
        }
    }
    void refusals()
    {
        QFETCH(bool, asr);
        QFETCH(QString, situation);
        QFETCH(QString, status);
        QFETCH(QString, color);
        const QString one = m_dir.filePath(QStringLiteral("one.wav"));
        const QString two = m_dir.filePath(QStringLiteral("two.wav"));
        const QString big = m_dir.filePath(QStringLiteral("big.wav"));
        const QString folder = m_dir.filePath(QStringLiteral("a folder"));
        QVERIFY(make_test_file(one, 10, false));
        QVERIFY(make_test_file(two, 10, false));
        QVERIFY(make_test_file(big, (asr ? 314572800 : 31457280) + 1, true));
        QVERIFY(QDir().mkpath(folder));

        FakeBox box;
        std::unique_ptr<ResearchWidget> app;
        if (situation == u"offline") app = makeApp(QStringLiteral("ws://127.0.0.1:%1").arg(unusedPort()));
        else if (situation == u"mode off") {
            app = makeApp(box.url());
            QVERIFY(waitConnected(*app));
        } else app = researchApp(box);
        std::atomic<bool> &busy = asr ? *app->_asr_busy : *app->_ocr_busy;
        if (situation == u"busy") busy = true;
        const bool wasBusy = busy.load();
        QStringList paths{one};
        if (situation == u"two files") paths = {one, two};
        if (situation == u"folder") paths = {folder};
        if (situation == u"too large") paths = {big};
        app->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app->root));
        app->_notebook->setCurrentIndex(asr ? 4 : 3);
        QWidget *page = asr ? asrPage(*app) : ocrPage(*app);
        deliver(*app, QStringLiteral(R"({"type":"research_asr_summary_chunk","delta":"S"})"));
        const QString tx = app->_a_tx->wholeText(), sum = app->_a_sum->wholeText(), ocr = app->_o_out->wholeText();
        app->_set_status(QStringLiteral("before"), SUB);

        const auto mime = filesMime(paths);
        const QPoint at = page->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        enter.ignore();
        QApplication::sendEvent(page, &enter);
        QVERIFY(!highlighted(page));
        QDropEvent drop(QPointF(at), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        drop.ignore();
        QApplication::sendEvent(page, &drop);
        QVERIFY(drop.dropAction() == Qt::IgnoreAction || !drop.isAccepted());

        QCOMPARE(app->_status->text(), status);
        QCOMPARE(app->_status_color, color);
        QCOMPARE(busy.load(), wasBusy);
        QCOMPARE(FileDialog::requestCount(), 0);
        QCOMPARE(app->_a_tx->wholeText(), tx);
        QCOMPARE(app->_a_sum->wholeText(), sum);
        QCOMPARE(app->_o_out->wholeText(), ocr);
        QVERIFY(!highlighted(page));
        if (app->connected()) {
            QVERIFY(markerArrives(*app, box));
            QCOMPARE(framesOfTypes(box, {QStringLiteral("doc_ocr_start"), QStringLiteral("research_asr_start")}), 0);
        }
    }

    // Every other tab, and the header's Box field, ignore a file dragged onto
    // them: nothing is inserted as text, nothing is sent, nothing is said.
    void otherTabsIgnoreFileDrops_data()
    {
        QTest::addColumn<QString>("where");
        for (const char *w : {"digest view", "writing input", "writing view", "query input", "query view",
                              "drawing input", "box field"})
            QTest::newRow(w) << QString::fromLatin1(w);
    }
    void otherTabsIgnoreFileDrops()
    {
        QFETCH(QString, where);
        const QString path = m_dir.filePath(QStringLiteral("page.png"));
        QVERIFY(make_test_file(path, 100, false));
        FakeBox box;
        auto app = researchApp(box);
        app->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app->root));
        struct Place { int tab; QWidget *widget; };
        const std::map<QString, Place> places{
            {QStringLiteral("digest view"), {0, app->_dg_out->viewport()}},
            {QStringLiteral("writing input"), {1, app->_w_in->viewport()}},
            {QStringLiteral("writing view"), {1, app->_w_out->viewport()}},
            {QStringLiteral("query input"), {2, app->_q_in->viewport()}},
            {QStringLiteral("query view"), {2, app->_q_out->viewport()}},
            {QStringLiteral("drawing input"), {5, app->_d_in->viewport()}},
            {QStringLiteral("box field"), {0, app->_host}},
        };
        const Place place = places.at(where);
        app->_notebook->setCurrentIndex(place.tab);
        auto texts = [&] {
            return QStringList{app->_dg_out->wholeText(), app->_w_in->wholeText(), app->_w_out->wholeText(),
                               app->_q_in->wholeText(),   app->_q_out->wholeText(), app->_d_in->wholeText(),
                               app->_host->text()};
        };
        const QStringList before = texts();
        app->_set_status(QStringLiteral("before"), SUB);

        const auto mime = filesMime({path});
        const DragOutcome drag = dragAndDrop(place.widget, *mime);
        QVERIFY(!drag.entered);
        QVERIFY(!drag.moved);
        QVERIFY(!drag.dropped || drag.action == Qt::IgnoreAction);
        QCOMPARE(texts(), before);
        QCOMPARE(app->_status->text(), QStringLiteral("before"));
        QVERIFY(!app->_ocr_busy->load() && !app->_asr_busy->load());
        QCOMPARE(FileDialog::requestCount(), 0);
        QVERIFY(markerArrives(*app, box));
        QCOMPARE(framesOfTypes(box, {QStringLiteral("doc_ocr_start"), QStringLiteral("research_asr_start")}), 0);
    }

    // Text dragged between the views and inputs is no file drop: it still
    // goes where it is dropped.
    void textDropsStillWork()
    {
        FakeBox box;
        auto app = researchApp(box);
        app->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app->root));
        app->_notebook->setCurrentIndex(1);
        QMimeData mime;
        mime.setText(QStringLiteral("拖進來的字"));
        const DragOutcome drag = dragAndDrop(app->_w_in->viewport(), mime);
        QVERIFY(drag.entered && drag.dropped);
        QVERIFY(app->_w_in->wholeText().contains(QStringLiteral("拖進來的字")));
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestFileDrop)
#include "test_file_drop.moc"
