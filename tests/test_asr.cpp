// The transcription panel against a box peer in the test's own process: the
// page, the pick action, the box's replies, passing the text into the Writing
// input, and an OCR and a transcription upload running at once.

#include "app/file_dialog.h"
#include "app/ui_helpers.h"
#include "tests/support/test_support.h"
#include "tests/support/upload_collector.h"

#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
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

// These texts are compared in full with what the panel shows, so rewording one in the application
// needs the same change here.
const QString INTRO = QStringLiteral("選本機錄音檔（wav/mp3/m4a…，演講／會議／訪談／口述）→ 機上Breeze 轉逐字稿 → 自動出摘要。"
                                     "音訊不出這台機器。");
const QString UPLOADED = QStringLiteral("已上傳，轉錄中…");
const QString DONE = QStringLiteral("完成：逐字稿 + 摘要。可複製或丟進寫作。");
const QString ROUTED = QStringLiteral("已丟進寫作分頁（切到 ✍️ 寫作）。");
const QString TOO_LARGE = QStringLiteral("音檔過大（>300MB）。");
const QString OFFLINE_GATE = QStringLiteral("未連線 VESK box。確認機器開著、網路線接好，按「重連」。");
const QString MODE_GATE = QStringLiteral("研究功能需先進入研究模式（右上「進入研究模式」）— 避免看診中誤用。");
// The three frame types of one transcription stream. A count of 0 for them through framesOfTypes
// shows that a refused pick sent nothing. This needs a box that keeps its frames; with keepFrames
// off, the tests look at an UploadCollector's counters instead.
const QStringList ASR_TYPES{QStringLiteral("research_asr_start"), QStringLiteral("research_asr_chunk"),
                            QStringLiteral("research_asr_end")};

// Stands in for a reply from the box: the message goes straight into the event queue, which is
// drained before the call returns. Checks can therefore follow at once, and no connection is
// needed.
void feed(ResearchWidget &app, const QString &json) { deliver(app, json); }

// For tests of layout and replies: the application is built with the box's URL but never connects,
// so no link event can change the status or the flags between two checks.
AppOptions noLink()
{
    AppOptions o;
    o.start_link = false;
    return o;
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and for a data-driven one
// around each row, so no row sees another's box or application. The temporary folder is shared by
// the whole run.
class TestAsr : public QObject {
    Q_OBJECT
private slots:
    // A failure here makes Qt Test skip the test functions, which could not write their audio
    // files without the folder.
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void init()
    {
        // The tests compare requestCount() with absolute numbers (0, 1 or 2), so the count has to
        // start from nothing for each row.
        FileDialog::resetRecord();
        m_app.reset();
        // A new box also starts with connectionCount at 0, which linkDropsDuringAnUpload relies on
        // to tell the first connection from the one after the drop.
        m_box = std::make_unique<FakeBox>();
    }
    void cleanup()
    {
        // The application goes before the box, so it never sees its peer vanish and begins no
        // reconnecting during teardown. An UploadCollector local to a test is gone by now: it
        // disconnected itself while the box still existed.
        m_app.reset();
        m_box.reset();
    }

    void buttons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("bg");
        QTest::addColumn<QString>("fg");
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("bold");
        // The colours and the padding are compared as the values stored in the button's
        // properties, not as rendered. A colour is matched as text, so "#ffffff" would not pass
        // for "#fff".
        QTest::addColumn<QList<int>>("pad");
        QTest::newRow("pick") << "pick" << QStringLiteral("🎙️ 選音檔轉逐字稿") << BTN << QStringLiteral("#fff") << 10
                              << true << QList<int>{12, 6, 12, 6};
        QTest::newRow("to writing") << "write" << QStringLiteral("→ 丟進寫作") << MUT << FG << 9 << false
                                    << QList<int>{8, 0, 8, 0};
        QTest::newRow("copy transcript") << "tx" << QStringLiteral("複製逐字稿") << MUT << FG << 9 << false
                                         << QList<int>{8, 0, 8, 0};
        QTest::newRow("copy summary") << "sum" << QStringLiteral("複製摘要") << MUT << FG << 9 << false
                                      << QList<int>{8, 0, 8, 0};
    }
    void buttons()
    {
        QFETCH(QString, button);
        QFETCH(QString, text);
        QFETCH(QString, bg);
        QFETCH(QString, fg);
        QFETCH(int, points);
        QFETCH(bool, bold);
        QFETCH(QList<int>, pad);
        m_app = makeApp(m_box->url(), noLink());
        ResearchWidget &app = *m_app;
        // A key other than the first three ends at the copy-summary button, so a row for a new
        // button needs its own branch here.
        QPushButton *b = button == u"pick"    ? app._a_btn
                         : button == u"write" ? app._a_to_write_btn
                         : button == u"tx"    ? app._a_copy_tx_btn
                                              : app._a_copy_sum_btn;
        // The spaces around the title are part of the tab's text. The ancestor check ties the
        // button to this page, since a button of the right look on another tab would pass the
        // remaining checks.
        QCOMPARE(app._notebook->tabText(4), QStringLiteral("  🎙️ 語音轉逐字稿  "));
        QVERIFY(app._notebook->widget(4)->isAncestorOf(b));
        QCOMPARE(b->text(), text);
        QCOMPARE(b->property("vesk_bg").toString(), bg);
        QCOMPARE(b->property("vesk_fg").toString(), fg);
        QCOMPARE(b->font().family(), QStringLiteral("Segoe UI"));
        QCOMPARE(b->font().pointSize(), points);
        QCOMPARE(b->font().bold(), bold);
        QCOMPARE(b->property("vesk_pad").value<QList<int>>(), pad);
        QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
    }

    // Top to bottom: the bar, the transcript label and view (10 lines, with
    // the introduction), the summary label and view (8 lines, empty).
    void page()
    {
        m_app = makeApp(m_box->url(), noLink());
        ResearchWidget &app = *m_app;
        // The page must be the current one and the window exposed before geometry is read: widgets
        // on a hidden tab have not been laid out at their final size.
        app._notebook->setCurrentIndex(4);
        app.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.root));
        QWidget *bar = app._a_btn->parentWidget();
        QCOMPARE(bar->layout()->contentsMargins(), QMargins(8, 8, 8, 2));
        const QRect pick = app._a_btn->geometry(), write = app._a_to_write_btn->geometry(),
                    tx = app._a_copy_tx_btn->geometry(), sum = app._a_copy_sum_btn->geometry();
        QCOMPARE(pick.left(), 8);
        // QRect::right() is the last pixel inside the rectangle, so the gap between neighbours is
        // left - right - 1. This line asks for a gap of at least 6, because the pick button stands
        // at the left and the other three are pushed to the right; the next two ask for exactly 6.
        QVERIFY(pick.right() < write.left() - 6);
        QCOMPARE(tx.left() - write.right() - 1, 6);
        QCOMPARE(sum.left() - tx.right() - 1, 6);
        // Eight free pixels at the right edge: in a bar 600 wide the last pixel of the button is
        // 591, leaving 592 to 599.
        QCOMPARE(sum.right(), bar->width() - 1 - 8);

        QWidget *page = app._notebook->widget(4);
        // The labels are looked up by their text. If a wording changes, its pointer stays null and
        // the QVERIFY below ends the test before anything is dereferenced.
        const QList<QLabel *> labels = page->findChildren<QLabel *>();
        QLabel *txLabel = nullptr, *sumLabel = nullptr;
        for (QLabel *l : labels) {
            if (l->text() == u"逐字稿（Breeze 本機辨識）") txLabel = l;
            if (l->text() == u"重點摘要（Gemma-4）") sumLabel = l;
        }
        QVERIFY(txLabel && sumLabel);
        for (QLabel *l : {txLabel, sumLabel}) {
            QCOMPARE(l->property("vesk_fg").toString(), SUB);
            QCOMPARE(l->property("vesk_bg").toString(), BG);
            QCOMPARE(l->font().pointSize(), 9);
            QVERIFY(l->font().bold());
            QCOMPARE(l->mapTo(page, QPoint()).x(), 12);
            // 12 pixels are left free on both sides, so on a page 600 wide the label is 576 wide:
            // it fills the row instead of shrinking to its text.
            QCOMPARE(l->width(), page->width() - 24);
        }
        QCOMPARE(txLabel->parentWidget()->layout()->contentsMargins(), QMargins(12, 4, 12, 0));
        QCOMPARE(sumLabel->parentWidget()->layout()->contentsMargins(), QMargins(12, 2, 12, 0));
        // The widgets have different parents, so their own y() values cannot be compared; mapping
        // each to the page gives one common scale.
        auto y = [page](QWidget *w) { return w->mapTo(page, QPoint()).y(); };
        QVERIFY(y(bar) < y(txLabel));
        QVERIFY(y(txLabel) < y(app._a_tx));
        QVERIFY(y(app._a_tx) < y(sumLabel));
        QVERIFY(y(sumLabel) < y(app._a_sum));

        QCOMPARE(app._a_tx->heightLines(), 10);
        QCOMPARE(app._a_sum->heightLines(), 8);
        QCOMPARE(app._a_tx->textWithoutFinalNewline(), INTRO + QStringLiteral("\n\n"));
        QTextCursor c(app._a_tx->document());
        // QTextCursor::charFormat() describes the character before the cursor. Position 1
        // therefore reads the colour of the first character of the introduction.
        c.setPosition(1);
        QCOMPARE(c.charFormat().foreground().color(), QColor(SRC_GREEN));
        // A view's whole text keeps a final newline even when nothing is in it, so an empty view
        // reads as one newline and not as an empty string.
        QCOMPARE(app._a_sum->wholeText(), QStringLiteral("\n"));
        QVERIFY(!app._asr_busy->load());
    }

    // An accepted pick: flag, both views emptied, the base name, the stream,
    // then the worker's closing note.
    void pickAndUpload()
    {
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("錄音/2024 春")));
        // A folder and a file name with spaces and Chinese characters: the name has to reach the
        // box unharmed and without its folders.
        const QString path = m_dir.filePath(QStringLiteral("錄音/2024 春/門診 討論.m4a"));
        // Three full chunks and a rest of 17 bytes, hence the four data lengths expected below.
        // The pseudo-random content makes the hash notice a chunk that is lost, repeated or out of
        // place.
        QVERIFY(make_test_file(path, 3 * CHUNK_SIZE + 17, false));
        UploadCollector got(*m_box, asr_upload());
        m_app = researchApp(*m_box);
        ResearchWidget &app = *m_app;
        // Puts text into the summary view first; otherwise finding it empty after the pick would
        // prove nothing. The transcript view already holds the introduction.
        feed(app, QStringLiteral(R"({"type":"research_asr_summary_chunk","delta":"old summary"})"));

        // Decides what the next file dialog returns, so _pick_asr() runs through without a user.
        // An empty name, as in cancelledDialog, stands for a dialog closed without a choice.
        FileDialog::setNextFileName(path);
        app._pick_asr();
        const auto request = FileDialog::lastRequest();
        QVERIFY(request);
        QCOMPARE(request->title, QStringLiteral("選要轉逐字稿的音檔"));
        QCOMPARE(request->filters, (QStringList{QStringLiteral("音訊 (*.wav *.mp3 *.m4a *.aac *.flac *.ogg *.opus *.wma)"),
                                                ALL_FILES}));
        // The test runs no event loop between the pick and these checks, so they show what
        // _pick_asr() leaves behind on return: flag set, views emptied, file named in the status.
        // The worker's closing note is waited for afterwards.
        QVERIFY(app._asr_busy->load());
        QCOMPARE(app._a_tx->wholeText(), QStringLiteral("\n"));
        QCOMPARE(app._a_sum->wholeText(), QStringLiteral("\n"));
        QCOMPARE(app._status->text(), QStringLiteral("上傳中：門診 討論.m4a"));
        QCOMPARE(app._status_color, INFO);

        QTRY_COMPARE(app._status->text(), UPLOADED);
        QCOMPARE(app._status_color, INFO);
        // Waited for separately from the status: the note tells that the worker has handed over
        // its messages, while the collector finishes when the box has received the end frame.
        QTRY_VERIFY(got.finished());
        QCOMPARE(got.name, QStringLiteral("門診 討論.m4a"));
        QCOMPARE(got.dataLengths.size(), 4);
        QCOMPARE(got.sha256(), file_sha256(path));
        QVERIFY(app._asr_busy->load()); // until the box's final reply
    }

    void cancelledDialog()
    {
        m_app = researchApp(*m_box);
        feed(*m_app, QStringLiteral(R"({"type":"research_asr_summary_chunk","delta":"S"})"));
        // A marker text and colour. Finding both, or just the text, unchanged later shows that the
        // action reported nothing.
        m_app->_set_status(QStringLiteral("before"), SUB);
        FileDialog::setNextFileName(QString());
        m_app->_pick_asr();
        QCOMPARE(FileDialog::requestCount(), 1);
        QCOMPARE(m_app->_status->text(), QStringLiteral("before"));
        QCOMPARE(m_app->_a_sum->textWithoutFinalNewline(), QStringLiteral("S"));
        QCOMPARE(m_app->_a_tx->textWithoutFinalNewline(), INTRO + QStringLiteral("\n\n"));
        QVERIFY(!m_app->_asr_busy->load());
        // A count of zero means little while frames may still be under way. Once the marker has
        // arrived, whatever the GUI thread sent before it would have arrived too.
        QVERIFY(markerArrives(*m_app, *m_box));
        QCOMPARE(framesOfTypes(*m_box, ASR_TYPES), 0);
    }

    // The panel is busy in each row, so the rows fix the order of the checks: the connection
    // first, then research mode, then the flag. The first two explain themselves in the status; a
    // pick that meets only the busy flag is ignored without a word.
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
        // Connections to this port are refused, so the application stays offline and there is no
        // connection to wait for. The second case connects but never enters research mode.
        if (state == u"offline") m_app = makeApp(QStringLiteral("ws://127.0.0.1:%1").arg(unusedPort()));
        else if (state == u"mode off") {
            m_app = makeApp(m_box->url());
            QVERIFY(waitConnected(*m_app));
        } else m_app = researchApp(*m_box);
        m_app->_asr_busy->store(true);
        m_app->_set_status(QStringLiteral("before"), SUB);
        // The dialog would have an answer ready, so a request count of 0 means that the dialog was
        // not opened, not that it was cancelled.
        FileDialog::setNextFileName(m_dir.filePath(QStringLiteral("never.wav")));
        m_app->_pick_asr();
        QCOMPARE(FileDialog::requestCount(), 0);
        QCOMPARE(m_app->_status->text(), status);
        QCOMPARE(m_app->_status_color, color);
        QVERIFY(m_app->_asr_busy->load());
        QCOMPARE(m_app->_a_tx->textWithoutFinalNewline(), INTRO + QStringLiteral("\n\n"));
    }

    // 300 MiB exactly goes whole, as full chunks only; one byte more does not
    // go at all and leaves both views as they were.
    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        // 300 × 1024 × 1024 = 314572800. The pair pins the limit as inclusive: a comparison with
        // >= instead of > would fail the first row.
        QTest::newRow("exactly 300 MiB") << qint64(314572800);
        QTest::newRow("one byte more") << qint64(314572801);
    }
    void sizeLimit()
    {
        QFETCH(qint64, size);
        const bool accepted = size <= 314572800;
        const QString path = m_dir.filePath(QStringLiteral("long lecture.wav"));
        // Sparse, so that 300 MiB need not be written. Each full chunk starts with its own number,
        // which keeps the hash sensitive to chunks swapped, lost or sent twice although the rest
        // is zeros.
        QVERIFY(make_test_file(path, size, true));
        // The frames of the accepted upload come to roughly 419 million characters of Base64. The
        // collector checks each one as it arrives, so the box need not hold them.
        m_box->keepFrames = false;
        UploadCollector got(*m_box, asr_upload());
        m_app = researchApp(*m_box);
        feed(*m_app, QStringLiteral(R"({"type":"research_asr_summary_chunk","delta":"S"})"));
        m_app->_set_status(QStringLiteral("before"), SUB);

        FileDialog::setNextFileName(path);
        m_app->_pick_asr();
        // The flag is read straight after the pick: an accepted file has claimed the panel by
        // then, a refused one must not have touched it.
        QCOMPARE(m_app->_asr_busy->load(), accepted);
        if (!accepted) {
            QCOMPARE(m_app->_status->text(), TOO_LARGE);
            QCOMPARE(m_app->_status_color, WARN);
            QCOMPARE(m_app->_a_sum->textWithoutFinalNewline(), QStringLiteral("S"));
            QCOMPARE(m_app->_a_tx->textWithoutFinalNewline(), INTRO + QStringLiteral("\n\n"));
            QVERIFY(markerArrives(*m_app, *m_box));
            QCOMPARE(got.starts, 0);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(got.finished(), 120000);
            QCOMPARE(got.size, size);
            // 314572800 / 1200 = 262144 bytes a chunk, with no shorter one at the end.
            QCOMPARE(got.dataLengths.size(), 1200);
            // 262144 = 3 × 87381 + 1, so a full chunk encoded by itself leaves one byte over and
            // ends in "==". Data without that ending would mean the stream had been encoded in one
            // piece and then cut.
            QCOMPARE(got.fullChunksWithoutPadding, 0);
            QCOMPARE(got.bytes, size);
            QCOMPARE(got.sha256(), file_sha256(path));
            QTRY_COMPARE(m_app->_status->text(), UPLOADED);
        }
        // Frees the space before the next row. If a check above fails, this line is not reached,
        // but the file does no harm: the next row truncates it on opening, and the temporary
        // folder is removed at the end.
        QFile::remove(path);
    }

    void unreadableSize()
    {
        m_app = researchApp(*m_box);
        // This file was never created, so the pick fails while it looks at the file, before the
        // flag is set or a view is emptied. Just the start of the message is compared, since what
        // follows is the reason for the error.
        FileDialog::setNextFileName(m_dir.filePath(QStringLiteral("removed after the dialog.wav")));
        m_app->_pick_asr();
        QVERIFY2(m_app->_status->text().startsWith(QStringLiteral("讀檔失敗: ")), qPrintable(m_app->_status->text()));
        QCOMPARE(m_app->_status_color, ERR);
        QVERIFY(!m_app->_asr_busy->load());
        QCOMPARE(m_app->_a_tx->textWithoutFinalNewline(), INTRO + QStringLiteral("\n\n"));
        QVERIFY(markerArrives(*m_app, *m_box));
        QCOMPARE(framesOfTypes(*m_box, ASR_TYPES), 0);
    }

    void uploadThatCannotRead()
    {
        m_app = researchApp(*m_box);
        // _do_asr_upload() is called without _pick_asr(), so the test sets the flag the pick would
        // have set. That leads to the worker's own failure path, with a message different from
        // that of a file that fails at the pick.
        m_app->_asr_busy->store(true);
        const QString path = m_dir.filePath(QStringLiteral("vanished.wav"));
        m_app->_do_asr_upload(path); // starts the worker and returns at once
        QTRY_VERIFY(m_app->_status->text().startsWith(QStringLiteral("上傳失敗: ")));
        QCOMPARE(m_app->_status_color, ERR);
        // Checked without waiting: by the time the failure is shown, the panel has to be free for
        // another pick.
        QVERIFY(!m_app->_asr_busy->load());
        QVERIFY(markerArrives(*m_app, *m_box));
        QCOMPARE(framesOfTypes(*m_box, ASR_TYPES), 0);
    }

    // Each reply by itself, from a busy panel whose views hold "T" and "S".
    void replies_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("status"); // "<before>": unchanged
        QTest::addColumn<QString>("color");
        const QString before = QStringLiteral("<before>");
        QTest::newRow("ready") << R"({"type":"research_asr_ready","msg":"x"})" << "T" << "S" << true << before << SUB;
        QTest::newRow("status") << R"({"type":"research_asr_status","msg":"切段中 3/9"})" << "T" << "S" << true
                                << QStringLiteral("切段中 3/9") << INFO;
        // A missing msg gets the default text, whereas an empty or null one, in the next two rows,
        // clears the status. "Absent" and "null" must stay distinct when the field is read.
        QTest::newRow("status without msg") << R"({"type":"research_asr_status"})" << "T" << "S" << true
                                            << QStringLiteral("轉錄中…") << INFO;
        QTest::newRow("status with empty msg") << R"({"type":"research_asr_status","msg":""})" << "T" << "S" << true
                                               << QString() << INFO;
        QTest::newRow("status with null msg") << R"({"type":"research_asr_status","msg":null})" << "T" << "S" << true
                                              << QString() << INFO;
        QTest::newRow("transcript") << R"({"type":"research_asr_transcript","text":"逐字\n稿","seconds":12})"
                                    << QStringLiteral("逐字\n稿") << "S" << true
                                    << QStringLiteral("逐字稿完成（12s），摘要生成中…") << INFO;
        // The number is shown as it was written in the message: 8.0 stays "8.0" and does not
        // become "8". Converting it to a double and back would lose that. Text, null or a missing
        // field shows "?".
        QTest::newRow("seconds written 8.0") << R"({"type":"research_asr_transcript","text":"X","seconds":8.0})" << "X"
                                             << "S" << true << QStringLiteral("逐字稿完成（8.0s），摘要生成中…") << INFO;
        QTest::newRow("seconds 12.5") << R"({"type":"research_asr_transcript","text":"X","seconds":12.5})" << "X" << "S"
                                      << true << QStringLiteral("逐字稿完成（12.5s），摘要生成中…") << INFO;
        QTest::newRow("without seconds") << R"({"type":"research_asr_transcript","text":"X"})" << "X" << "S" << true
                                         << QStringLiteral("逐字稿完成（?s），摘要生成中…") << INFO;
        QTest::newRow("seconds as text") << R"({"type":"research_asr_transcript","text":"X","seconds":"12"})" << "X"
                                         << "S" << true << QStringLiteral("逐字稿完成（?s），摘要生成中…") << INFO;
        QTest::newRow("seconds null") << R"({"type":"research_asr_transcript","text":"X","seconds":null})" << "X" << "S"
                                      << true << QStringLiteral("逐字稿完成（?s），摘要生成中…") << INFO;
        // A missing text counts as empty and still replaces the old transcript, unlike a summary
        // piece without delta, which adds nothing.
        QTest::newRow("transcript without text") << R"({"type":"research_asr_transcript","seconds":3})" << "" << "S"
                                                 << true << QStringLiteral("逐字稿完成（3s），摘要生成中…") << INFO;
        QTest::newRow("summary start") << R"({"type":"research_asr_summary_start"})" << "T" << "" << true << before
                                       << SUB;
        QTest::newRow("summary piece") << R"({"type":"research_asr_summary_chunk","delta":"+1"})" << "T" << "S+1"
                                       << true << before << SUB;
        QTest::newRow("summary piece without delta") << R"({"type":"research_asr_summary_chunk"})" << "T" << "S"
                                                     << true << before << SUB;
        // This reply and the error are the two that free the panel; the other rows leave it busy.
        // Neither of the two touches the views.
        QTest::newRow("summary end") << R"({"type":"research_asr_summary_end"})" << "T" << "S" << false << DONE << GOOD;
        QTest::newRow("error") << R"({"type":"research_asr_error","msg":"格式不支援"})" << "T" << "S" << false
                               << QStringLiteral("語音轉錄失敗：格式不支援") << WARN;
        QTest::newRow("error without msg") << R"({"type":"research_asr_error"})" << "T" << "S" << false
                                           << QStringLiteral("語音轉錄失敗：") << WARN;
    }
    void replies()
    {
        QFETCH(QString, message);
        QFETCH(QString, transcript);
        QFETCH(QString, summary);
        QFETCH(bool, busy);
        QFETCH(QString, status);
        QFETCH(QString, color);
        m_app = makeApp(m_box->url(), noLink());
        ResearchWidget &app = *m_app;
        // The views are filled through the same replies a box would send. The status is set last
        // because the transcript reply writes its own.
        feed(app, QStringLiteral(R"({"type":"research_asr_transcript","text":"T"})"));
        feed(app, QStringLiteral(R"({"type":"research_asr_summary_chunk","delta":"S"})"));
        app._asr_busy->store(true);
        app._set_status(QStringLiteral("before"), SUB);

        feed(app, message);
        QCOMPARE(app._a_tx->textWithoutFinalNewline(), transcript);
        QCOMPARE(app._a_sum->textWithoutFinalNewline(), summary);
        QCOMPARE(app._asr_busy->load(), busy);
        // The placeholder is needed because an empty status is a real expected value in two rows,
        // so an empty string cannot mean "unchanged".
        QCOMPARE(app._status->text(), status == u"<before>" ? QStringLiteral("before") : status);
        QCOMPARE(app._status_color, color);
    }

    // The usual course: a transcript, a second one replacing it, the summary
    // in pieces scrolled to its end; an error after some pieces keeps them.
    void courseOfATranscription()
    {
        m_app = makeApp(m_box->url(), noLink());
        ResearchWidget &app = *m_app;
        // Small enough for both texts to overflow their views; without a scroll range the scroll
        // checks would prove nothing.
        app.root->resize(600, 500);
        app._notebook->setCurrentIndex(4);
        app.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.root));
        app._asr_busy->store(true);
        QString longText;
        // The doubled backslash puts the two characters \n into the JSON text, where a bare line
        // break would not be allowed inside a string. The parser turns them into the line break
        // looked for below.
        for (int i = 0; i < 200; ++i) longText += QStringLiteral("第 %1 句。\\n").arg(i);
        feed(app, QStringLiteral(R"({"type":"research_asr_transcript","text":"first"})"));
        feed(app, QStringLiteral(R"({"type":"research_asr_transcript","text":"%1","seconds":42})").arg(longText));
        QVERIFY(app._a_tx->textWithoutFinalNewline().startsWith(QStringLiteral("第 0 句。\n")));
        QTRY_VERIFY(app._a_tx->verticalScrollBar()->maximum() > 0);
        // A new transcript is shown from its beginning, whereas the streamed summary below is
        // followed to its end.
        QCOMPARE(app._a_tx->verticalScrollBar()->value(), 0);
        feed(app, QStringLiteral(R"({"type":"research_asr_summary_start"})"));
        for (int i = 0; i < 60; ++i)
            feed(app, QStringLiteral(R"({"type":"research_asr_summary_chunk","delta":"重點 %1\n"})").arg(i));
        QTRY_VERIFY(app._a_sum->verticalScrollBar()->maximum() > 0);
        QTRY_COMPARE(app._a_sum->verticalScrollBar()->value(), app._a_sum->verticalScrollBar()->maximum());
        QVERIFY(app._asr_busy->load());
        feed(app, QStringLiteral(R"({"type":"research_asr_error","msg":"中斷"})"));
        QVERIFY(app._a_sum->textWithoutFinalNewline().endsWith(QStringLiteral("重點 59\n")));
        QVERIFY(!app._asr_busy->load());
        app._w_in->replaceAll(QStringLiteral("old"));
        app._route_asr();
        // The summary pieces kept after the error are passed on in place of the old input and in
        // preference to the transcript. The line break after the last piece is trimmed, so the
        // text ends in 59.
        QVERIFY(app._w_in->textWithoutFinalNewline().startsWith(QStringLiteral("重點 0\n")));
        QVERIFY(app._w_in->textWithoutFinalNewline().endsWith(QStringLiteral("重點 59")));
    }

    // A reader who scrolls up in the streaming summary stays where they are;
    // back at the end, the view follows the summary again.
    void summaryFollowsTheEndOnlyWhileTheReaderIsThere()
    {
        m_app = makeApp(m_box->url(), noLink());
        ResearchWidget &app = *m_app;
        app.root->resize(700, 600);
        app._notebook->setCurrentIndex(4);
        app.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.root));
        QScrollBar *bar = app._a_sum->verticalScrollBar();
        auto piece = [&](int i) {
            feed(app, QStringLiteral(R"({"type":"research_asr_summary_chunk","delta":"重點 %1\n"})").arg(i));
            // Lets pending layout and scrolling happen after each piece, so the scroll bar is up
            // to date before the next piece or check.
            QCoreApplication::processEvents();
        };
        feed(app, QStringLiteral(R"({"type":"research_asr_summary_start"})"));
        for (int i = 0; i < 60; ++i) piece(i);
        QTRY_VERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());

        // triggerAction() emits actionTriggered as a real page step does, which setValue() would
        // not.
        bar->triggerAction(QAbstractSlider::SliderPageStepSub); // the reader pages up
        const int readingAt = bar->value();
        QVERIFY(readingAt < bar->maximum());
        for (int i = 60; i < 80; ++i) piece(i);
        // The position is the same to the pixel after 20 more pieces, although the text below it
        // has grown.
        QCOMPARE(bar->value(), readingAt);

        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        for (int i = 80; i < 100; ++i) {
            piece(i);
            // Checked after each piece, so following has to resume with the first one and not
            // merely catch up by the last.
            QCOMPARE(bar->value(), bar->maximum());
        }

        // A new summary starts in an emptied view: it is followed from its start.
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        feed(app, QStringLiteral(R"({"type":"research_asr_summary_start"})"));
        for (int i = 0; i < 60; ++i) piece(i);
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
    }

    // Passing on replaces the Writing input: the summary, else the transcript.
    void route_data()
    {
        QTest::addColumn<QString>("transcript"); // "<intro>": as built
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("passed");     // empty: nothing happens
        // With no summary, the transcript view is the source, and before any transcription it
        // holds the introduction. That text is passed on without its two trailing line breaks.
        QTest::newRow("before any transcription") << "<intro>" << QString() << INTRO;
        QTest::newRow("summary first") << "T" << QStringLiteral("\n 摘要 \n") << QStringLiteral("摘要");
        // No-break and ideographic spaces count as blank, both for trimming and for deciding that
        // the summary is empty.
        QTest::newRow("blank summary: transcript") << QStringLiteral(" 逐字稿\u00a0") << QStringLiteral(" \u3000\n\t")
                                                   << QStringLiteral("逐字稿");
        // U+001C counts as blank too, although QString::trimmed() would keep it, so that function
        // alone is no replacement for the trimming used here.
        QTest::newRow("both blank") << QStringLiteral("\u2028 ") << QStringLiteral("\u001c") << QString();
    }
    void route()
    {
        QFETCH(QString, transcript);
        QFETCH(QString, summary);
        QFETCH(QString, passed);
        m_app = makeApp(m_box->url(), noLink());
        ResearchWidget &app = *m_app;
        if (transcript != u"<intro>") app._a_tx->replaceAll(transcript);
        app._a_sum->replaceAll(summary);
        app._w_in->replaceAll(QStringLiteral("whatever was\nthere"));
        app._set_status(QStringLiteral("before"), SUB);
        const int tab = app._notebook->currentIndex();

        app._a_to_write_btn->click();
        app._a_to_write_btn->click(); // twice: the same text once
        if (passed.isEmpty()) {
            QCOMPARE(app._w_in->textWithoutFinalNewline(), QStringLiteral("whatever was\nthere"));
            QCOMPARE(app._status->text(), QStringLiteral("before"));
        } else {
            QCOMPARE(app._w_in->textWithoutFinalNewline(), passed);
            QCOMPARE(app._status->text(), ROUTED);
            QCOMPARE(app._status_color, GOOD);
        }
        // Passing the text on leaves the current tab alone; the status merely tells the user where
        // to look.
        QCOMPARE(app._notebook->currentIndex(), tab);
    }

    // Both kinds at once: two workers, two flags, two complete streams.
    void ocrAndTranscriptionAtOnce()
    {
        const QString image = m_dir.filePath(QStringLiteral("page.png"));
        const QString audio = m_dir.filePath(QStringLiteral("talk.wav"));
        // 21 and 31 chunks, each stream with a short last one, give the two workers time to
        // overlap.
        QVERIFY(make_test_file(image, 20 * CHUNK_SIZE + 3, false));
        QVERIFY(make_test_file(audio, 30 * CHUNK_SIZE + 5, false));
        // Both collectors listen to the same box, and each ignores frames of the other kind.
        // Interleaved streams are therefore fine; just a wrong order within one kind would raise
        // outOfOrder.
        UploadCollector ocr(*m_box, ocr_upload());
        UploadCollector asr(*m_box, asr_upload());
        m_app = researchApp(*m_box);
        FileDialog::setNextFileName(image);
        m_app->_pick_ocr();
        FileDialog::setNextFileName(audio);
        m_app->_pick_asr();
        QVERIFY(m_app->_ocr_busy->load());
        QVERIFY(m_app->_asr_busy->load());
        QTRY_VERIFY_WITH_TIMEOUT(ocr.finished() && asr.finished(), 30000);
        for (UploadCollector *c : {&ocr, &asr}) {
            QCOMPARE(c->starts, 1);
            QCOMPARE(c->outOfOrder, 0);
            QCOMPARE(c->undecodable, 0);
        }
        QCOMPARE(ocr.sha256(), file_sha256(image));
        QCOMPARE(asr.sha256(), file_sha256(audio));
        QTRY_COMPARE(m_app->_status->text(), UPLOADED);

        // Each flag answers to its own replies only.
        feed(*m_app, QStringLiteral(R"({"type":"doc_ocr_result","ok":true,"text":"OCR"})"));
        QVERIFY(!m_app->_ocr_busy->load());
        QVERIFY(m_app->_asr_busy->load());
        feed(*m_app, QStringLiteral(R"({"type":"research_asr_summary_end"})"));
        QVERIFY(!m_app->_asr_busy->load());
    }

    // The link drops during an upload: the pump frees the panel, the worker
    // keeps handing its messages over and then reports the upload as failed,
    // and once the link is back and the worker done a new pick goes through
    // in full.
    void linkDropsDuringAnUpload()
    {
        // Forty chunks leave much still to send when the link is cut right after the start frame.
        const QString path = m_dir.filePath(QStringLiteral("dropped.wav"));
        QVERIFY(make_test_file(path, 40 * CHUNK_SIZE, false));
        m_box->keepFrames = false;
        UploadCollector got(*m_box, asr_upload());
        QObject::connect(m_box.get(), &FakeBox::frameReceived, m_box.get(), [this](const QString &frame) {
            // Only the first connection is cut, so the second upload can finish. The frame is
            // matched by its exact beginning, including the space after the colon, so a change in
            // how messages are written must be followed here. The drop is queued to run after the
            // frame's signal has been delivered, not in the middle of it.
            if (m_box->connectionCount == 1 && frame.startsWith(QStringLiteral(R"({"type": "research_asr_start")")))
                QMetaObject::invokeMethod(m_box.get(), [this] { m_box->dropAll(); }, Qt::QueuedConnection);
        });
        m_app = researchApp(*m_box);
        FileDialog::setNextFileName(path);
        m_app->_pick_asr();
        QVERIFY(m_app->_asr_busy->load());
        QTRY_VERIFY(!m_app->_asr_busy->load());
        QTRY_VERIFY_WITH_TIMEOUT(m_app->connected(), 5000);
        // Research mode has to be entered again on the new connection, or the second pick could
        // stop at the mode gate before opening a dialog.
        enterResearchMode(*m_app);
        QTRY_VERIFY(got.starts >= 1);
        // The busy flag is already clear here, but it belongs to the panel; _asr_running tells
        // whether the worker is still at work. The second pick waits for it so that the two
        // uploads do not meet.
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->_asr_running->load(), 30000);

        // The panel answers the pick again: dialog, flag, status, a new stream.
        FileDialog::setNextFileName(path);
        m_app->_pick_asr();
        QCOMPARE(FileDialog::requestCount(), 2);
        QVERIFY(m_app->_asr_busy->load());
        QCOMPARE(m_app->_status->text(), QStringLiteral("上傳中：dropped.wav"));
        // Exactly two: the start frame of the interrupted upload must not be sent again after the
        // reconnect. The stream order is not compared here, as the first stream was cut off
        // partway.
        QTRY_COMPARE_WITH_TIMEOUT(got.starts, 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->_status->text(), UPLOADED, 30000);
    }

private:
    // Members are destroyed in reverse order, so the application would still go before the box and
    // the box before the folder.
    QTemporaryDir m_dir;
    std::unique_ptr<FakeBox> m_box;
    std::unique_ptr<ResearchWidget> m_app;
};

QTEST_MAIN(TestAsr)
#include "test_asr.moc"
