// The OCR panel against a box peer in the test's own process: the page, the
// pick action with its gate, flag, dialog and size limit, the box's replies,
// and passing the text into the Writing and Query inputs.

#include "app/file_dialog.h"
#include "app/ui_helpers.h"
#include "tests/support/test_support.h"
#include "tests/support/upload_collector.h"

#include <QDir>
#include <QLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <thread>

using namespace vesk;
using namespace vesk::test;

namespace {

// Every file, one without an extension too: "*.*" hides those in Qt's own
// dialog on Linux and macOS.
#ifdef Q_OS_WIN
const QString ALL_FILES = QStringLiteral("所有檔案 (*.*)");
#else
const QString ALL_FILES = QStringLiteral("所有檔案 (*)");
#endif

// Also what the pass-on buttons send before any result has come: the view then holds this text
// plus two newlines, and trimming leaves exactly this string.
const QString INTRO = QStringLiteral("選參考文獻掃描頁 / 圖表 / 表格 → 機上視覺 OCR（翻拍會自動裁切）→ 文字。可複製或丟進寫作/查詢。");
const QString DONE = QStringLiteral("OCR 完成。可複製或丟進寫作/查詢。");
const QString TOO_LARGE = QStringLiteral("影像過大（>30MB）。");
const QString OFFLINE_GATE = QStringLiteral("未連線 VESK box。確認機器開著、網路線接好，按「重連」。");
const QString MODE_GATE = QStringLiteral("研究功能需先進入研究模式（右上「進入研究模式」）— 避免看診中誤用。");
// Counted by the tests that expect no upload at all; a single message of one of these types makes
// them fail.
const QStringList OCR_TYPES{QStringLiteral("doc_ocr_start"), QStringLiteral("doc_ocr_chunk"),
                            QStringLiteral("doc_ocr_end")};

// A message written as UTF-8 JSON source.
void feed(ResearchWidget &app, const char *json) { deliver(app, QString::fromUtf8(json)); }
// Dereferences the pointer at once, so m_app must already hold a widget when a test calls this.
void feed(std::unique_ptr<ResearchWidget> &app, const char *json) { feed(*app, json); }

// The view's text holds the introduction plus its two newlines until a result.
QString introView() { return INTRO + QStringLiteral("\n\n"); }

} // namespace

// Each test builds its own widget against a new box peer. Tests of the upload use a live link and
// count what reaches the box; tests of replies and passing text on switch the link off and deliver
// messages by hand. Tests that raise _ocr_busy themselves stand in for an upload already under
// way.
class TestOcr : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before everything else, and a failure here stops all the tests, which
    // need the folder for their files.
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    // Runs before every test and again before every data row. The widget goes before the box is
    // replaced, so a client never outlives the peer it was connected to.
    void init()
    {
        // The tests compare the number of dialogs with fixed values such as 0, 1 and 2, so the
        // count must not carry over from an earlier test.
        FileDialog::resetRecord();
        m_app.reset();
        m_box = std::make_unique<FakeBox>();
    }
    // Runs after a failed test too, where a failed check has returned early, so a test needs no
    // tidying of its own. The client again goes before its peer.
    void cleanup()
    {
        m_app.reset();
        m_box.reset();
    }

    void pageIsBuiltAsTabled_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("bg");
        QTest::addColumn<QString>("fg");
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QList<int>>("pad");
        // Colours are compared as text, not as colours: "#ffffff" would fail here although it is
        // the same white.
        QTest::newRow("pick") << "pick" << QStringLiteral("📁 選圖檔 OCR") << BTN << QStringLiteral("#fff") << 10 << true
                              << QList<int>{12, 6, 12, 6};
        QTest::newRow("to writing") << "write" << QStringLiteral("→ 丟進寫作") << MUT << FG << 9 << false
                                    << QList<int>{8, 0, 8, 0};
        QTest::newRow("to query") << "query" << QStringLiteral("→ 當查詢") << MUT << FG << 9 << false
                                  << QList<int>{8, 0, 8, 0};
        QTest::newRow("copy") << "copy" << QStringLiteral("複製") << MUT << FG << 9 << false << QList<int>{8, 0, 8, 0};
    }
    void pageIsBuiltAsTabled()
    {
        QFETCH(QString, button);
        QFETCH(QString, text);
        QFETCH(QString, bg);
        QFETCH(QString, fg);
        QFETCH(int, points);
        QFETCH(bool, bold);
        QFETCH(QList<int>, pad);
        m_app = makeApp(m_box->url());
        ResearchWidget &app = *m_app;
        // Any name other than the first three selects the copy button, so a mistyped row name
        // fails on the text comparison rather than being reported as unknown.
        QPushButton *b = button == u"pick"    ? app._o_btn
                         : button == u"write" ? app._o_to_write_btn
                         : button == u"query" ? app._o_to_query_btn
                                              : app._o_copy_btn;
        QCOMPARE(app._notebook->tabText(3), QStringLiteral("  🖼️ 文件 OCR  "));
        QVERIFY(app._notebook->widget(3)->isAncestorOf(b));
        QCOMPARE(b->text(), text);
        QCOMPARE(b->property("vesk_bg").toString(), bg);
        QCOMPARE(b->property("vesk_fg").toString(), fg);
        QCOMPARE(b->font().family(), QStringLiteral("Segoe UI"));
        QCOMPARE(b->font().pointSize(), points);
        QCOMPARE(b->font().bold(), bold);
        QCOMPARE(b->property("vesk_pad").value<QList<int>>(), pad);
        QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
        // The buttons are enabled from the start, with no connection awaited and no result
        // present. Whether a pick may go ahead is decided when it is made, not by greying out the
        // button.
        QVERIFY(b->isEnabled());
    }

    // Left to right: pick, free space, to writing, 6 px, to query, 6 px, copy;
    // the view below with its introduction in the `src` run.
    void barAndView()
    {
        m_app = makeApp(m_box->url());
        ResearchWidget &app = *m_app;
        // A page that is not the current tab is not laid out, so its geometry means nothing until
        // the tab is selected and the window is exposed.
        app._notebook->setCurrentIndex(3);
        app.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.root));
        QWidget *bar = app._o_btn->parentWidget();
        QCOMPARE(bar->layout()->contentsMargins(), QMargins(8, 8, 8, 2));
        const QRect pick = app._o_btn->geometry(), write = app._o_to_write_btn->geometry(),
                    query = app._o_to_query_btn->geometry(), copy = app._o_copy_btn->geometry();
        QCOMPARE(pick.left(), 8);
        // More than the usual 6 px gap must lie between the two, which shows that the free space
        // sits here and not at the end of the bar.
        QVERIFY(pick.right() < write.left() - 6);
        // QRect::right() is the last pixel inside the rectangle, hence the extra 1. With write
        // ending at pixel 149 and query starting at 156, the gap is 156 - 149 - 1 = 6.
        QCOMPARE(query.left() - write.right() - 1, 6);
        QCOMPARE(copy.left() - query.right() - 1, 6);
        // The same off-by-one at the right edge: a bar 400 px wide ends at pixel 399, and with the
        // margin of 8 the copy button must end at 391.
        QCOMPARE(copy.right(), bar->width() - 1 - 8);

        QCOMPARE(app._o_out->heightLines(), 20);
        // Both positions are mapped to the root first, since y values relative to different
        // parents could not be compared.
        QVERIFY(app._o_out->mapTo(app.root, QPoint()).y() > bar->mapTo(app.root, QPoint()).y());
        QCOMPARE(app._o_out->textWithoutFinalNewline(), introView());
        QTextCursor c(app._o_out->document());
        // charFormat() describes the character before the cursor, so position 1 gives the format
        // of the first character.
        c.setPosition(1);
        QCOMPARE(c.charFormat().foreground().color(), QColor(SRC_GREEN));
    }

    void pickOpensTheDialog()
    {
        m_app = researchApp(*m_box);
        // The answer must be queued before the pick, because the dialog is asked for inside
        // _pick_ocr(). An empty name plays the part of a cancelled dialog.
        FileDialog::setNextFileName(QString()); // cancel
        m_app->_set_status(QStringLiteral("before"), SUB);
        m_app->_pick_ocr();
        QCOMPARE(FileDialog::requestCount(), 1);
        const auto request = FileDialog::lastRequest();
        QVERIFY(request);
        QCOMPARE(int(request->kind), int(FileDialog::Request::Kind::Open));
        QCOMPARE(request->title, QStringLiteral("選要 OCR 的圖/掃描頁"));
        QCOMPARE(request->filters, (QStringList{QStringLiteral("影像 (*.jpg *.jpeg *.png *.bmp *.tif *.tiff *.webp)"),
                                                ALL_FILES}));
        // A cancelled dialog: nothing at all.
        QCOMPARE(m_app->_status->text(), QStringLiteral("before"));
        QVERIFY(!m_app->_ocr_busy->load());
        // Waiting for the marker gives a wrongly sent upload time to show up; a count of zero
        // taken straight after the pick would prove little.
        QVERIFY(markerArrives(*m_app, *m_box));
        QCOMPARE(framesOfTypes(*m_box, OCR_TYPES), 0);
    }

    // The gate is asked before the flag: a busy panel offline still says why.
    void gateBeforeBusy_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("color");
        QTest::newRow("offline") << "offline" << OFFLINE_GATE << ERR;
        QTest::newRow("research mode off") << "mode off" << MODE_GATE << WARN;
        QTest::newRow("ready but busy") << "ready" << QStringLiteral("before") << SUB;
    }
    void gateBeforeBusy()
    {
        QFETCH(QString, state);
        QFETCH(QString, status);
        QFETCH(QString, color);
        // Nothing listens on that port, so the widget cannot connect and the offline gate must
        // answer.
        if (state == u"offline") m_app = makeApp(QStringLiteral("ws://127.0.0.1:%1").arg(unusedPort()));
        else if (state == u"mode off") {
            m_app = makeApp(m_box->url());
            QVERIFY(waitConnected(*m_app));
        } else m_app = researchApp(*m_box);
        // Raised by hand in all three states. In the first two the gate's message must still
        // appear; in the third the gate passes and the flag alone stops the pick without a word.
        m_app->_ocr_busy->store(true);
        m_app->_set_status(QStringLiteral("before"), SUB);
        // A name is queued although no dialog may open, so a pick that wrongly got through would
        // have an answer to work with and would raise the request count.
        FileDialog::setNextFileName(m_dir.filePath(QStringLiteral("never.png")));
        m_app->_pick_ocr();
        QCOMPARE(FileDialog::requestCount(), 0);
        QCOMPARE(m_app->_status->text(), status);
        QCOMPARE(m_app->_status_color, color);
        // A refused pick must leave the flag alone, as it belongs to the upload already running.
        // Clearing it would let a second one start beside the first.
        QVERIFY(m_app->_ocr_busy->load());
    }

    // The limit is 30 MiB exactly: that size is sent whole, one byte more is not.
    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        // 30 * 1024 * 1024 = 31457280. The column is qint64, and QFETCH must name that same type.
        QTest::newRow("exactly 30 MiB") << qint64(31457280);
        QTest::newRow("one byte more") << qint64(31457281);
    }
    void sizeLimit()
    {
        QFETCH(qint64, size);
        const bool accepted = size <= 31457280;
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("掃描 檔")));
        // Blanks and letters outside ASCII in both folder and file name check that the path
        // survives opening, hashing and the name sent to the box.
        const QString path = m_dir.filePath(QStringLiteral("掃描 檔/第 1 頁.png"));
        QVERIFY(make_test_file(path, size, true));
        // The box is told not to keep the frames of an upload this large, so the checks below read
        // the collector's counts instead of the box's frame list.
        m_box->keepFrames = false;
        // Attached before the widget exists, so that it is listening before the first frame can be
        // sent.
        UploadCollector got(*m_box, ocr_upload());
        m_app = researchApp(*m_box);
        m_app->_set_status(QStringLiteral("before"), SUB);

        FileDialog::setNextFileName(path);
        m_app->_pick_ocr();
        // Read directly after the call, with no waiting: an accepted pick must have raised the
        // flag by the time _pick_ocr() returns, or a second click could start another upload.
        QCOMPARE(m_app->_ocr_busy->load(), accepted);
        if (!accepted) {
            QCOMPARE(m_app->_status->text(), TOO_LARGE);
            QCOMPARE(m_app->_status_color, WARN);
            QCOMPARE(m_app->_o_out->textWithoutFinalNewline(), introView());
            QVERIFY(markerArrives(*m_app, *m_box));
            QCOMPARE(got.starts, 0);
            QCOMPARE(got.dataLengths.size(), 0);
            return;
        }
        // Only the base name, never the folders.
        QCOMPARE(m_app->_status->text(), QStringLiteral("OCR 中：第 1 頁.png（讀圖，稍候）"));
        QCOMPARE(m_app->_status_color, INFO);
        QTRY_VERIFY_WITH_TIMEOUT(got.finished(), 60000);
        QCOMPARE(got.name, QStringLiteral("第 1 頁.png"));
        QCOMPARE(got.size, size);
        // 31457280 bytes in 120 data messages is 262144 bytes each on average. A size that divides
        // evenly must not be followed by an empty extra chunk.
        QCOMPARE(got.dataLengths.size(), 120);
        QCOMPARE(got.fullChunksWithoutPadding, 0);
        QCOMPARE(got.outOfOrder, 0);
        // Comparing the hash of the received bytes with that of the file on disk catches lost,
        // repeated or altered data that the counts alone would miss.
        QCOMPARE(got.sha256(), file_sha256(path));
        // The OCR variant says nothing after its last message; the view waits for the result.
        QVERIFY(markerArrives(*m_app, *m_box));
        QCOMPARE(m_app->_status->text(), QStringLiteral("OCR 中：第 1 頁.png（讀圖，稍候）"));
        QCOMPARE(m_app->_o_out->textWithoutFinalNewline(), introView());
        // The end of the upload does not free the panel; it stays busy until the result arrives or
        // the link is lost.
        QVERIFY(m_app->_ocr_busy->load());
    }

    // A path whose size cannot be had: nothing starts, and the status says why.
    void unreadableSize_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("removed after the dialog") << "removed";
        QTest::newRow("a folder") << "folder";
    }
    void unreadableSize()
    {
        QFETCH(QString, kind);
        // The file for the "removed" row is never created, which looks the same to the code as one
        // deleted after the dialog. The kind in the name keeps the two rows apart in the shared
        // folder.
        const QString path = m_dir.filePath(QStringLiteral("unreadable-") + kind);
        if (kind == u"folder") QVERIFY(QDir().mkpath(path));
        m_app = researchApp(*m_box);
        FileDialog::setNextFileName(path);
        m_app->_pick_ocr();
        QVERIFY2(m_app->_status->text().startsWith(QStringLiteral("讀檔失敗: ")), qPrintable(m_app->_status->text()));
        // Longer than the prefix, so a reason must follow it.
        QVERIFY(m_app->_status->text().size() > QStringLiteral("讀檔失敗: ").size());
        QCOMPARE(m_app->_status_color, ERR);
        QVERIFY(!m_app->_ocr_busy->load());
        QVERIFY(markerArrives(*m_app, *m_box));
        QCOMPARE(framesOfTypes(*m_box, OCR_TYPES), 0);
    }

    // The worker itself cannot read the file: it clears the flag and reports.
    void uploadThatCannotRead()
    {
        m_app = researchApp(*m_box);
        // Calling the upload directly skips the size check in _pick_ocr(), which would already
        // refuse a missing file. The flag is therefore raised here, as a pick would have done.
        m_app->_ocr_busy->store(true);
        const QString path = m_dir.filePath(QStringLiteral("vanished.png"));
        m_app->_do_ocr_upload(path); // starts the worker and returns at once
        QTRY_VERIFY(m_app->_status->text().startsWith(QStringLiteral("上傳失敗: ")));
        QCOMPARE(m_app->_status_color, ERR);
        // Checked without waiting once the report is visible, so the flag must be down no later
        // than the message appears.
        QVERIFY(!m_app->_ocr_busy->load());
        QVERIFY(markerArrives(*m_app, *m_box));
        QCOMPARE(framesOfTypes(*m_box, OCR_TYPES), 0);
    }

    void results_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("view");   // "<intro>": left as it was
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("color");
        const QString intro = QStringLiteral("<intro>");
        const QString failed = QStringLiteral("OCR 失敗：");
        QTest::newRow("ok with text") << R"({"type":"doc_ocr_result","ok":true,"text":"第一行\n第二行","msg":"x"})"
                                      << QStringLiteral("第一行\n第二行") << DONE << GOOD;
        // Success without usable text still empties the view: the introduction goes, and nothing
        // takes its place.
        QTest::newRow("ok without text") << R"({"type":"doc_ocr_result","ok":true})" << QString() << DONE << GOOD;
        QTest::newRow("ok, text null") << R"({"type":"doc_ocr_result","ok":true,"text":null})" << QString() << DONE
                                       << GOOD;
        // A number is not turned into text; the view ends up empty and does not show "5".
        QTest::newRow("ok, text a number") << R"({"type":"doc_ocr_result","ok":true,"text":5})" << QString() << DONE
                                           << GOOD;
        // Any non-empty text counts as success, whatever it says, so even "no" shows the result.
        QTest::newRow("ok a non-empty text") << R"({"type":"doc_ocr_result","ok":"no","text":"T"})" << QStringLiteral("T")
                                             << DONE << GOOD;
        // On failure the text is ignored even when present, and only the msg reaches the user.
        QTest::newRow("failure with msg") << R"({"type":"doc_ocr_result","ok":false,"text":"T","msg":"看不清楚"})"
                                          << intro << failed + QStringLiteral("看不清楚") << WARN;
        QTest::newRow("ok absent") << R"({"type":"doc_ocr_result","msg":"m"})" << intro << failed + QStringLiteral("m")
                                   << WARN;
        // Zero, an empty text and an empty list all count as failure, just like false or an absent
        // field. With no msg the status is the bare prefix.
        QTest::newRow("ok zero") << R"({"type":"doc_ocr_result","ok":0,"text":"T"})" << intro << failed << WARN;
        QTest::newRow("ok empty text") << R"({"type":"doc_ocr_result","ok":"","text":"T"})" << intro << failed << WARN;
        QTest::newRow("ok empty list") << R"({"type":"doc_ocr_result","ok":[],"text":"T"})" << intro << failed << WARN;
        QTest::newRow("msg null") << R"({"type":"doc_ocr_result","ok":false,"msg":null})" << intro << failed << WARN;
        QTest::newRow("msg an object") << R"({"type":"doc_ocr_result","ok":false,"msg":{"a":1}})" << intro << failed
                                       << WARN;
    }
    void results()
    {
        QFETCH(QString, message);
        QFETCH(QString, view);
        QFETCH(QString, status);
        QFETCH(QString, color);
        m_app = makeApp(m_box->url(), noLink());
        // Raised first so that each row, success or failure, proves that a result takes it down.
        m_app->_ocr_busy->store(true);
        deliver(*m_app, message);
        QVERIFY(!m_app->_ocr_busy->load());
        QCOMPARE(m_app->_status->text(), status);
        QCOMPARE(m_app->_status_color, color);
        // The marker keeps "unchanged" apart from "empty", since an empty view is a real
        // expectation in some rows.
        QCOMPARE(m_app->_o_out->textWithoutFinalNewline(), view == u"<intro>" ? introView() : view);
        // An empty view has no first character whose format could be read.
        if (!view.isEmpty() && view != u"<intro>") {
            // Plain text, not the introduction's run.
            QTextCursor c(m_app->_o_out->document());
            c.setPosition(1);
            QVERIFY(c.charFormat().foreground().color() != QColor(SRC_GREEN));
        }
    }

    // A failure after a success keeps the earlier result; a ready note changes nothing.
    void failureKeepsEarlierResultAndReadyIsIgnored()
    {
        m_app = makeApp(m_box->url(), noLink());
        feed(m_app, R"({"type":"doc_ocr_result","ok":true,"text":"earlier"})");
        m_app->_ocr_busy->store(true);
        m_app->_set_status(QStringLiteral("before"), SUB);
        // The note carries a false ok and a msg on purpose: if it were handled like a result, it
        // would change the status and clear the flag.
        feed(m_app, R"({"type":"doc_ocr_ready","ok":false,"msg":"m"})");
        QCOMPARE(m_app->_status->text(), QStringLiteral("before"));
        QVERIFY(m_app->_ocr_busy->load());
        feed(m_app, R"({"type":"doc_ocr_result","ok":false,"msg":"m"})");
        QCOMPARE(m_app->_o_out->textWithoutFinalNewline(), QStringLiteral("earlier"));
        QVERIFY(!m_app->_ocr_busy->load());
    }

    // Appending into an input: a newline only after content that is not blank.
    void route_data()
    {
        QTest::addColumn<QString>("dest");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("empty writing input") << "write" << QString() << QStringLiteral("結果");
        QTest::newRow("writing input with text") << "write" << QStringLiteral("草稿") << QStringLiteral("草稿\n結果");
        // The newline is added even when the content already ends in one, so a blank line appears
        // between the draft and the result.
        QTest::newRow("ending in a newline") << "write" << QStringLiteral("草稿\n") << QStringLiteral("草稿\n\n結果");
        // Blank content is kept as it stands but earns no separator, so the result follows
        // directly after the existing newline.
        QTest::newRow("white space only") << "query" << QStringLiteral(" \u3000\n") << QStringLiteral(" \u3000\n結果");
        QTest::newRow("query input with text") << "query" << QStringLiteral("問題") << QStringLiteral("問題\n結果");
        QTest::newRow("any other dest is query") << "other" << QString() << QStringLiteral("結果");
    }
    void route()
    {
        QFETCH(QString, dest);
        QFETCH(QString, before);
        QFETCH(QString, after);
        m_app = makeApp(m_box->url(), noLink());
        ResearchWidget &app = *m_app;
        feed(app, R"({"type":"doc_ocr_result","ok":true,"text":"\n  結果 \u3000\n"})");
        TextBox *target = dest == u"write" ? app._w_in : app._q_in;
        TextBox *other = dest == u"write" ? app._q_in : app._w_in;
        target->replaceAll(before);
        other->replaceAll(QStringLiteral("untouched"));
        const int tab = app._notebook->currentIndex();

        app._route_ocr(dest);
        QCOMPARE(target->textWithoutFinalNewline(), after);
        QCOMPARE(other->textWithoutFinalNewline(), QStringLiteral("untouched"));
        QCOMPARE(app._status->text(), QStringLiteral("已把 OCR 文字丟進%1輸入框。")
                                          .arg(dest == u"write" ? QStringLiteral("寫作") : QStringLiteral("查詢")));
        QCOMPARE(app._status_color, GOOD);
        // Passing text on must not switch to the tab that receives it.
        QCOMPARE(app._notebook->currentIndex(), tab);
    }

    void routeTwiceAndBeforeAnyResult()
    {
        m_app = makeApp(m_box->url(), noLink());
        ResearchWidget &app = *m_app;
        app._w_in->replaceAll(QString());
        app._o_to_write_btn->click();
        app._o_to_write_btn->click();
        // The first click finds an empty input and adds no newline; the second finds text and puts
        // one in between. The two newlines that end the view are trimmed both times.
        QCOMPARE(app._w_in->textWithoutFinalNewline(), INTRO + u'\n' + INTRO);
        app._q_in->replaceAll(QString());
        app._o_to_query_btn->click();
        QCOMPARE(app._q_in->textWithoutFinalNewline(), INTRO);
    }

    // A view emptied by a result without text passes nothing on, silently.
    void routeFromABlankView()
    {
        m_app = makeApp(m_box->url(), noLink());
        ResearchWidget &app = *m_app;
        // Blank but not empty: the view holds three characters, and trimming leaves nothing to
        // pass on.
        feed(app, R"({"type":"doc_ocr_result","ok":true,"text":" \n\t"})");
        app._w_in->replaceAll(QStringLiteral("keep"));
        app._set_status(QStringLiteral("before"), SUB);
        app._route_ocr(QStringLiteral("write"));
        QCOMPARE(app._w_in->textWithoutFinalNewline(), QStringLiteral("keep"));
        QCOMPARE(app._status->text(), QStringLiteral("before"));
    }

    // A lost link can never bring the result: the pick works again afterwards.
    void linkLossFreesThePanel()
    {
        const QString path = m_dir.filePath(QStringLiteral("again.png"));
        QVERIFY(make_test_file(path, 1000, false));
        UploadCollector got(*m_box, ocr_upload());
        m_app = researchApp(*m_box);
        FileDialog::setNextFileName(path);
        m_app->_pick_ocr();
        QVERIFY(m_app->_ocr_busy->load());
        // The box never answers with a result here, so after the upload only the loss of the link
        // can clear the flag.
        QTRY_VERIFY(got.finished());

        m_box->dropAll();
        QTRY_VERIFY(!m_app->_ocr_busy->load());
        QTRY_VERIFY_WITH_TIMEOUT(m_app->connected(), 5000);
        // Research mode does not survive a lost link, and without it the gate would refuse the
        // next pick.
        enterResearchMode(*m_app);
        FileDialog::setNextFileName(path);
        m_app->_pick_ocr();
        // A second dialog proves that both the gate and the flag let the pick through; the second
        // end message below proves that its upload ran to completion.
        QCOMPARE(FileDialog::requestCount(), 2);
        QTRY_COMPARE(got.ends, 2);
        QCOMPARE(got.outOfOrder, 0);
    }

private:
    // Without a link, only delivered messages reach the widget, and no connection message can
    // overwrite a status before it is compared.
    static AppOptions noLink()
    {
        AppOptions o;
        o.start_link = false;
        return o;
    }

    // Shared by all tests and removed with its contents at the end. Files stay from one test to
    // the next, so names meant to be missing, such as vanished.png, must not be created elsewhere.
    QTemporaryDir m_dir;
    std::unique_ptr<FakeBox> m_box;
    // Declared after m_box, and so destroyed before it, in the same order that init() and
    // cleanup() keep.
    std::unique_ptr<ResearchWidget> m_app;
};

QTEST_MAIN(TestOcr)
#include "test_ocr.moc"
