// Uploads as the two upload panels run them, against peers on loopback: one
// worker of a kind at a time, a lost link reported as a failed upload, worker
// failures that are reported and never end the program, the dialog's filter
// for every file, and the progress bar beside each pick button.

#include "app/file_dialog.h"
#include "app/status_line.h"
#include "link/size_text.h"
#include "panels/upload_progress.h"
#include "tests/support/drag_drop.h"
#include "tests/support/slow_peer.h"
#include "tests/support/test_support.h"
#include "tests/support/upload_collector.h"

#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <system_error>

using namespace vesk;
using namespace vesk::test;

namespace {

const QString UPLOADED = QStringLiteral("已上傳，轉錄中…");
const QString FAILED = QStringLiteral("上傳失敗: ");
const QString SEND_FAILED = QStringLiteral("送出失敗: ");

// One kind of upload as a test drives it.
struct Kind {
    bool asr;
    const UploadVariant &variant() const { return asr ? asr_upload() : ocr_upload(); }
    void pick(ResearchWidget &app) const { asr ? app._pick_asr() : app._pick_ocr(); }
    std::atomic<bool> &busy(ResearchWidget &app) const { return asr ? *app._asr_busy : *app._ocr_busy; }
    std::atomic<bool> &running(ResearchWidget &app) const { return asr ? *app._asr_running : *app._ocr_running; }
    UploadProgressBar *bar(ResearchWidget &app) const { return asr ? app._a_progress : app._o_progress; }
    QWidget *page(ResearchWidget &app) const { return app._notebook->widget(asr ? 4 : 3); }
    int tab() const { return asr ? 4 : 3; }
    // The box's final reply, which frees the panel.
    QString finalReply() const
    {
        return asr ? QStringLiteral(R"({"type":"research_asr_error","msg":"x"})")
                   : QStringLiteral(R"({"type":"doc_ocr_result","ok":false,"msg":"x"})");
    }
    // The box refuses the upload, as soon as it has the start message.
    QByteArray refusal() const
    {
        return asr ? QByteArray(R"({"type": "research_asr_error", "msg": "格式不支援"})")
                   : QByteArray(R"({"type": "doc_ocr_result", "ok": false, "msg": "看不清楚"})");
    }
    QString refusalText() const { return asr ? QStringLiteral("語音轉錄失敗：格式不支援") : QStringLiteral("OCR 失敗：看不清楚"); }
    QString startPrefix() const { return QStringLiteral(R"({"type": ")") + variant().start_type; }
    QString endPrefix() const { return QStringLiteral(R"({"type": ")") + variant().end_type; }
};

// Every message set on the status line, in order, with its colour in front;
// the first entry is the one shown when recording began.
class StatusRecorder {
public:
    explicit StatusRecorder(ResearchWidget &app)
    {
        m_seen.append(now(app));
        QObject::connect(app._status, &StatusLine::textSet, &m_context, [this, &app] { m_seen.append(now(app)); });
    }
    QStringList seen() const { return m_seen; }
    int indexOfLastStartingWith(const QString &prefix) const
    {
        for (qsizetype i = m_seen.size() - 1; i >= 0; --i)
            if (m_seen[i].startsWith(prefix)) return int(i);
        return -1;
    }

private:
    static QString now(const ResearchWidget &app) { return app._status_color + u' ' + app._status->text(); }
    QObject m_context;
    QStringList m_seen;
};

AppOptions uploadOptions()
{
    AppOptions o;
    o.timings = uploadTimings();
    return o;
}

// An application connected to a slow peer, which reports research mode on.
std::unique_ptr<ResearchWidget> appAt(SlowPeer &peer)
{
    auto app = makeApp(peer.url(), uploadOptions());
    if (!waitConnected(*app)) qFatal("the application did not connect to the slow peer");
    QDeadlineTimer deadline(5000);
    while (!app->_edge_on && !deadline.hasExpired()) QTest::qWait(5);
    return app;
}

} // namespace

class TestUploadPanels : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void init() { FileDialog::resetRecord(); }

    void kinds_data()
    {
        QTest::addColumn<bool>("asr");
        QTest::newRow("ocr") << false;
        QTest::newRow("transcription") << true;
    }

    // ------------------------------------------------------------ the dialog

    // "所有檔案" lets every file through: a name without a dot as well, which
    // "*.*" hides in Qt's own dialog on Linux and macOS.
    void allFilesFilterShowsEveryFile_data() { kinds_data(); }
    void allFilesFilterShowsEveryFile()
    {
        QFETCH(bool, asr);
        const Kind kind{asr};
        FakeBox box;
        auto app = researchApp(box);
        FileDialog::setNextFileName(QString());
        kind.pick(*app);
        const auto request = FileDialog::lastRequest();
        QVERIFY(request);
        QCOMPARE(request->filters.size(), 2);
#ifdef Q_OS_WIN
        QCOMPARE(request->filters.last(), QStringLiteral("所有檔案 (*.*)"));
#else
        QCOMPARE(request->filters.last(), QStringLiteral("所有檔案 (*)"));
#endif

        // Qt's own dialog under that filter lists a file without an extension.
        QTemporaryDir folder;
        QVERIFY(make_test_file(folder.filePath(QStringLiteral("README")), 10, false));
        QVERIFY(make_test_file(folder.filePath(QStringLiteral("scan.png")), 10, false));
        QFileDialog dialog(nullptr, request->title, folder.path());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(request->filters);
        dialog.selectNameFilter(request->filters.last());
        auto *model = dialog.findChild<QFileSystemModel *>();
        auto *list = dialog.findChild<QListView *>(QStringLiteral("listView"));
        QVERIFY(model && list);
        auto listed = [&] {
            QStringList names;
            const QModelIndex root = list->rootIndex();
            for (int r = 0; r < list->model()->rowCount(root); ++r)
                names.append(list->model()->index(r, 0, root).data().toString());
            return names;
        };
        QTRY_COMPARE(listed().size(), 2);
        QVERIFY2(listed().contains(QStringLiteral("README")), qPrintable(listed().join(u',')));
    }

    // ------------------------------------------------------------ one worker of a kind

    // The box answers early (or the link's loss frees the panel) while the
    // worker still sends: a second pick of that kind does nothing at all, no
    // dialog and no second stream, until the worker has ended.
    void secondPickWhileTheWorkerStillSends_data() { kinds_data(); }
    void secondPickWhileTheWorkerStillSends()
    {
        QFETCH(bool, asr);
        const Kind kind{asr};
        const QString path = m_dir.filePath(QStringLiteral("first.bin"));
        QVERIFY(make_test_file(path, 120 * CHUNK_SIZE, true)); // 30 MiB: far more than the kernel's buffers hold
        SlowPeer peer(2 * 1024 * 1024);
        auto app = appAt(peer);
        QVERIFY(app->_edge_on);

        FileDialog::setNextFileName(path);
        kind.pick(*app);
        QVERIFY(kind.busy(*app).load());
        QTRY_COMPARE(peer.framesStartingWith(kind.startPrefix()), 1);
        deliver(*app, kind.finalReply());
        QVERIFY(!kind.busy(*app).load());

        app->_set_status(QStringLiteral("before"), SUB);
        FileDialog::setNextFileName(path);
        kind.pick(*app);
        QCOMPARE(FileDialog::requestCount(), 1);
        QCOMPARE(app->_status->text(), QStringLiteral("before"));
        QVERIFY(!kind.busy(*app).load());
        // A file dropped on the page meanwhile: the same silence.
        const auto mime = filesMime({path});
        dragAndDrop(kind.page(*app), *mime);
        QCOMPARE(app->_status->text(), QStringLiteral("before"));
        QVERIFY(!kind.busy(*app).load());

        // The first worker finishes; only then does the panel take a pick again.
        peer.setRate(-1);
        QTRY_COMPARE_WITH_TIMEOUT(peer.framesStartingWith(kind.endPrefix()), 1, 60000);
        QCOMPARE(peer.framesStartingWith(kind.startPrefix()), 1);
        QCOMPARE(peer.bigFrames, 120);
        FileDialog::setNextFileName(path);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                kind.pick(*app);
                return FileDialog::requestCount() == 2;
            }(),
            5000);
        QVERIFY(kind.busy(*app).load());
        QTRY_COMPARE_WITH_TIMEOUT(peer.framesStartingWith(kind.startPrefix()), 2, 10000);
    }

    // ------------------------------------------------------------ the box answers first

    // The box refuses the file right after its start message while the
    // client still streams the rest: its answer is the last word. Neither the
    // worker's closing note nor a failure of the rest of the stream replaces
    // it, and the bar does not go on to show the upload as done or failed.
    void boxAnswersBeforeTheStreamEnds_data()
    {
        QTest::addColumn<bool>("asr");
        QTest::addColumn<bool>("linkLost"); // the link is lost while the rest of the stream goes out
        QTest::newRow("transcription") << true << false;
        QTest::newRow("ocr") << false << false;
        QTest::newRow("transcription, then the link is lost") << true << true;
        QTest::newRow("ocr, then the link is lost") << false << true;
    }
    void boxAnswersBeforeTheStreamEnds()
    {
        QFETCH(bool, asr);
        QFETCH(bool, linkLost);
        const Kind kind{asr};
        const QString path = m_dir.filePath(QStringLiteral("refused.bin"));
        QVERIFY(make_test_file(path, 100 * CHUNK_SIZE, true)); // 25 MiB: far more than the kernel's buffers hold
        SlowPeer peer(1024 * 1024);
        auto app = appAt(peer);
        QVERIFY(app->_edge_on);
        StatusRecorder statuses(*app);
        UploadProgressBar *bar = kind.bar(*app);

        FileDialog::setNextFileName(path);
        kind.pick(*app);
        QTRY_COMPARE(peer.framesStartingWith(kind.startPrefix()), 1);
        peer.send(kind.refusal());
        QTRY_COMPARE(app->_status->text(), kind.refusalText());
        QCOMPARE(app->_status_color, WARN);
        QVERIFY(!kind.busy(*app).load());
        QVERIFY2(kind.running(*app).load(), "the stream ended before the box answered");
        const int answeredAt = statuses.indexOfLastStartingWith(WARN + u' ' + kind.refusalText());

        if (linkLost) peer.drop();
        else peer.setRate(-1);
        QTRY_VERIFY_WITH_TIMEOUT(!kind.running(*app).load(), 60000);
        QTest::qWait(300); // time for any late post to show itself
        const QStringList after = statuses.seen().mid(answeredAt + 1);
        const QString all = statuses.seen().join(u'\n');
        if (linkLost) {
            // Only the link's own texts follow: offline, then research mode on the new connection.
            QVERIFY2(after.filter(FAILED).isEmpty(), qPrintable(all));
            QVERIFY2(after.filter(UPLOADED).isEmpty(), qPrintable(all));
        } else {
            QVERIFY2(after.isEmpty(), qPrintable(all));
            QTRY_COMPARE(peer.framesStartingWith(kind.endPrefix()), 1);
        }
        QTRY_VERIFY(bar->isHidden());
        QVERIFY(bar->look() != UploadProgressBar::Look::Done);
    }

    // ------------------------------------------------------------ a box that reads slowly

    // A ping waits behind everything queued on the connection before it, and
    // the box answers it only once it has read all of that. At a box that
    // reads half a megabyte a second, with pongs due within 4 s, the link
    // holds for a whole upload: what is queued ahead of a ping stays short.
    void slowBoxAnswersPingsInTime()
    {
        const QString path = m_dir.filePath(QStringLiteral("slowly.bin"));
        QVERIFY(make_test_file(path, 24 * CHUNK_SIZE, true)); // 6 MiB, 8 MiB on the wire
        SlowPeer peer(512 * 1024);
        AppOptions options = uploadOptions();
        options.timings.ping_interval_ms = 1000;
        options.timings.pong_timeout_ms = 4000;
        auto app = makeApp(peer.url(), options);
        QVERIFY(waitConnected(*app));
        QTRY_VERIFY(app->_edge_on);

        FileDialog::setNextFileName(path);
        app->_pick_asr();
        QTRY_VERIFY_WITH_TIMEOUT(!app->_asr_running->load(), 120000);
        QTRY_COMPARE_WITH_TIMEOUT(peer.framesStartingWith(Kind{true}.endPrefix()), 1, 30000);
        QCOMPARE(peer.connections, 1);
        QCOMPARE(peer.bigFrames, 24);
        QVERIFY2(peer.pings >= 5, qPrintable(QString::number(peer.pings)));
        QCOMPARE(app->_status->text(), UPLOADED);
    }

    // ------------------------------------------------------------ a lost link

    // The link drops while the stream goes out: the upload fails as a whole,
    // once, in ERR, after any report of a single message; the transcription's
    // closing note never shows; the panel is free.
    void linkDroppedMidUpload_data() { kinds_data(); }
    void linkDroppedMidUpload()
    {
        QFETCH(bool, asr);
        const Kind kind{asr};
        const QString path = m_dir.filePath(QStringLiteral("lost.bin"));
        QVERIFY(make_test_file(path, 40 * CHUNK_SIZE, false));
        FakeBox box;
        box.keepFrames = false;
        QObject::connect(&box, &FakeBox::frameReceived, &box, [&](const QString &frame) {
            if (box.connectionCount == 1 && frame.startsWith(kind.startPrefix()))
                QMetaObject::invokeMethod(&box, [&box] { box.dropAll(); }, Qt::QueuedConnection);
        });
        AppOptions options = uploadOptions();
        options.timings.pause_ms = 3000; // the whole remaining stream fails before the link is back
        auto app = makeApp(box.url(), options);
        QVERIFY(waitConnected(*app));
        enterResearchMode(*app);
        StatusRecorder statuses(*app);

        FileDialog::setNextFileName(path);
        kind.pick(*app);
        QVERIFY(kind.busy(*app).load());
        QTRY_VERIFY_WITH_TIMEOUT(statuses.indexOfLastStartingWith(ERR + u' ' + FAILED) >= 0, 10000);
        QVERIFY(!kind.busy(*app).load());
        QTest::qWait(300); // time for any late post to show itself
        const QStringList seen = statuses.seen();
        const QString all = seen.join(u'\n');
        QVERIFY2(seen.filter(UPLOADED).isEmpty(), qPrintable(all));
        QVERIFY2(seen.filter(FAILED).size() == 1, qPrintable(all));
        // A message handed to the connection before it dropped is counted, not
        // reported; one handed to it after is reported. Any such report
        // comes before the upload's own.
        QVERIFY2(statuses.indexOfLastStartingWith(ERR + u' ' + SEND_FAILED)
                     < statuses.indexOfLastStartingWith(ERR + u' ' + FAILED),
                 qPrintable(all));
        static const QRegularExpression count(QStringLiteral(R"(^上傳失敗: 42 則訊息中有 [1-9]\d* 則未送出$)"));
        const QString failure = seen.at(statuses.indexOfLastStartingWith(ERR + u' ' + FAILED)).mid(ERR.size() + 1);
        QVERIFY2(count.match(failure).hasMatch(), qPrintable(failure));
    }

    // ------------------------------------------------------------ worker failures

    // Memory running out while a message is built, or no thread for the
    // worker: a failed upload on the status line, the panel free again, the
    // bar showing the failure; the program goes on and the next pick works.
    void workerFailures_data()
    {
        QTest::addColumn<bool>("asr");
        QTest::addColumn<bool>("noThread");
        QTest::addColumn<QString>("description");
        const QString noThread = QString::fromLocal8Bit(std::system_error(EAGAIN, std::generic_category()).what());
        QTest::newRow("ocr, no memory") << false << false << QStringLiteral("記憶體不足");
        QTest::newRow("ocr, no thread") << false << true << noThread;
        QTest::newRow("transcription, no memory") << true << false << QStringLiteral("記憶體不足");
        QTest::newRow("transcription, no thread") << true << true << noThread;
    }
    void workerFailures()
    {
        QFETCH(bool, asr);
        QFETCH(bool, noThread);
        QFETCH(QString, description);
        const Kind kind{asr};
        const QString path = m_dir.filePath(QStringLiteral("faulty.bin"));
        QVERIFY(make_test_file(path, 4 * CHUNK_SIZE, false));
        FakeBox box;
        UploadCollector got(box, kind.variant());
        // The seam: each worker's ports, adjusted before it starts.
        bool failing = true;
        AppOptions options = uploadOptions();
        options.upload_ports = [&failing, noThread, chunkType = kind.variant().chunk_type](UploadPorts &ports) {
            if (!failing) return;
            if (noThread) {
                ports.launch = [](std::function<void()>) { throw std::system_error(EAGAIN, std::generic_category()); };
                return;
            }
            // Memory runs out while the second chunk message is built.
            auto chunks = std::make_shared<int>(0);
            ports.send = [send = ports.send, chunks, chunkType](const QString &frame) {
                if (frame.left(64).contains(chunkType) && ++*chunks == 2) throw std::bad_alloc();
                return send(frame);
            };
        };
        auto app = makeApp(box.url(), options);
        QVERIFY(waitConnected(*app));
        enterResearchMode(*app);

        FileDialog::setNextFileName(path);
        kind.pick(*app);
        QTRY_COMPARE(app->_status->text(), FAILED + description);
        QCOMPARE(app->_status_color, ERR);
        QVERIFY(!kind.busy(*app).load());
        QTRY_VERIFY(!kind.running(*app).load());
        QTRY_COMPARE(kind.bar(*app)->look(), UploadProgressBar::Look::Failed);
        QVERIFY(!kind.bar(*app)->isHidden());
        QCOMPARE(got.ends, 0);

        failing = false;
        FileDialog::setNextFileName(path);
        kind.pick(*app);
        QCOMPARE(FileDialog::requestCount(), 2);
        QTRY_COMPARE(got.ends, 1);
        QCOMPARE(got.starts, noThread ? 1 : 2);
        QTRY_COMPARE(kind.bar(*app)->look(), UploadProgressBar::Look::Done);
    }

    // ------------------------------------------------------------ the progress bar

    // The sizes as the bar words them.
    void transferText_data()
    {
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("text");
        const qint64 MiB = 1024 * 1024;
        QTest::newRow("the example") << 118 * MiB << 200 * MiB << QStringLiteral("118 / 200 MB");
        QTest::newRow("largest recording, begun") << qint64(0) << 300 * MiB << QStringLiteral("0 / 300 MB");
        QTest::newRow("largest recording, done") << 300 * MiB << 300 * MiB << QStringLiteral("300 / 300 MB");
        QTest::newRow("almost done reads as not done") << 300 * MiB - 1 << 300 * MiB << QStringLiteral("299 / 300 MB");
        QTest::newRow("under ten units: a decimal") << 3 * MiB / 2 << 5 * MiB / 2 << QStringLiteral("1.5 / 2.5 MB");
        QTest::newRow("largest image") << 29 * MiB + MiB / 2 << 30 * MiB << QStringLiteral("29 / 30 MB");
        QTest::newRow("kilobytes") << qint64(1536) << qint64(200 * 1024) << QStringLiteral("1 / 200 KB");
        QTest::newRow("bytes") << qint64(3) << qint64(700) << QStringLiteral("3 / 700 B");
        QTest::newRow("empty file") << qint64(0) << qint64(0) << QStringLiteral("0 / 0 B");
        QTest::newRow("just under a MB reads as one") << qint64(0) << MiB - 100 << QStringLiteral("0.0 / 1.0 MB");
        QTest::newRow("a GB") << qint64(0) << 3 * 1024 * MiB << QStringLiteral("0.0 / 3.0 GB");
    }
    void transferText()
    {
        QFETCH(qint64, sent);
        QFETCH(qint64, total);
        QFETCH(QString, text);
        QCOMPARE(transfer_text(sent, total), text);
    }

    // Hidden until an upload runs; beside the pick button, named for screen
    // readers; it follows the bytes that leave for a box that reads slowly, a
    // few times a second at most; full at the end, then gone.
    void progressBarFollowsTheUpload_data() { kinds_data(); }
    void progressBarFollowsTheUpload()
    {
        QFETCH(bool, asr);
        const Kind kind{asr};
        const QString path = m_dir.filePath(QStringLiteral("six.bin"));
        const qint64 size = 24 * CHUNK_SIZE; // 6 MiB
        QVERIFY(make_test_file(path, size, true));
        SlowPeer peer(0);
        auto app = appAt(peer);
        QVERIFY(app->_edge_on);
        app->_notebook->setCurrentIndex(kind.tab());
        app->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app->root));
        UploadProgressBar *bar = kind.bar(*app);
        QVERIFY(bar->isHidden());
        QPushButton *pick = asr ? app->_a_btn : app->_o_btn;
        QCOMPARE(bar->parentWidget(), pick->parentWidget());
        QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(bar);
        QVERIFY(a11y);
        QCOMPARE(a11y->text(QAccessible::Name), QStringLiteral("上傳進度"));

        int changes = 0;
        connect(bar, &QProgressBar::valueChanged, this, [&] { ++changes; });
        FileDialog::setNextFileName(path);
        kind.pick(*app);
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->look(), UploadProgressBar::Look::Running);
        QCOMPARE(bar->text(), QStringLiteral("0.0 / 6.0 MB"));
        QCOMPARE(bar->value(), 0);
        // A screen reader hears the sizes as well as the share.
        QCOMPARE(a11y->text(QAccessible::Description), bar->text());
        // Beside the pick button, as wide as its longest text needs.
        QTRY_VERIFY(bar->geometry().left() > pick->geometry().right());
        QCOMPARE(bar->geometry().left() - pick->geometry().right() - 1, 10);
        QCOMPARE(bar->width(), bar->sizeHint().width());
        QVERIFY(qAbs(bar->geometry().center().y() - pick->geometry().center().y()) <= 1);

        // At a box that reads 2 MiB a second, sampled: the bar's share never
        // runs ahead of what the client has written out.
        QElapsedTimer clock;
        clock.start();
        peer.setRate(2 * 1024 * 1024);
        int previous = 0;
        bool moved = false;
        while (kind.running(*app).load() && clock.elapsed() < 60000) {
            QTest::qWait(25);
            const int value = bar->value();
            const qint64 written = peer.clientBytesWritten();
            QVERIFY2(qint64(value) * size / bar->maximum() * 4 / 3 <= written,
                     qPrintable(QStringLiteral("%1 of %2 shown, %3 written").arg(value).arg(bar->maximum()).arg(written)));
            QVERIFY(value >= previous);
            if (value > 0 && value < bar->maximum()) moved = true;
            previous = value;
        }
        const qint64 took = clock.elapsed();
        QVERIFY(moved);
        QTRY_COMPARE(bar->look(), UploadProgressBar::Look::Done);
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(bar->text(), QStringLiteral("6.0 / 6.0 MB"));
        QCOMPARE(a11y->text(QAccessible::Description), bar->text());
        QVERIFY(bar->isVisible());
        qInfo("%d updates in %lld ms", changes, took);
        QVERIFY2(changes <= took / UploadProgressBar::POLL_MS + 3, qPrintable(QString::number(changes)));
        QTRY_VERIFY_WITH_TIMEOUT(bar->isHidden(), UploadProgressBar::SHOW_DONE_MS + 2000);
        if (asr) QTRY_COMPARE(app->_status->text(), UPLOADED); // the texts stay as they were
    }

    // A lost link: the bar shows the failure, in ERR, and keeps it until the
    // next upload begins.
    void progressBarShowsAFailure_data() { kinds_data(); }
    void progressBarShowsAFailure()
    {
        QFETCH(bool, asr);
        const Kind kind{asr};
        const QString path = m_dir.filePath(QStringLiteral("cut.bin"));
        QVERIFY(make_test_file(path, 100 * CHUNK_SIZE, true));
        SlowPeer peer(1024 * 1024);
        auto app = appAt(peer);
        app->_notebook->setCurrentIndex(kind.tab());
        app->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app->root));
        UploadProgressBar *bar = kind.bar(*app);

        FileDialog::setNextFileName(path);
        kind.pick(*app);
        QTRY_VERIFY(bar->value() > 0);
        peer.drop();
        QTRY_COMPARE(bar->look(), UploadProgressBar::Look::Failed);
        QVERIFY2(bar->text().startsWith(FAILED), qPrintable(bar->text()));
        QVERIFY2(bar->text().endsWith(QStringLiteral(" / 25 MB")), qPrintable(bar->text()));
        QVERIFY(bar->value() < bar->maximum());
        QCOMPARE(bar->property("vesk_edge").toString(), ERR);
        QVERIFY(bar->styleSheet().contains(QStringLiteral("color:") + ERR));
        const QString failure = bar->text();
        // The worker hands the rest of the stream over once the link is back;
        // the bar keeps showing what had left when the stream broke.
        peer.setRate(-1);
        QTRY_VERIFY_WITH_TIMEOUT(!kind.running(*app).load(), 30000);
        QTest::qWait(UploadProgressBar::SHOW_DONE_MS + 500);
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->look(), UploadProgressBar::Look::Failed);
        QCOMPARE(bar->text(), failure);

        // The next upload starts the bar afresh.
        QTRY_VERIFY_WITH_TIMEOUT(app->connected() && peer.connected(), 10000);
        QTRY_VERIFY(app->_edge_on);
        FileDialog::setNextFileName(path);
        kind.pick(*app);
        QCOMPARE(bar->look(), UploadProgressBar::Look::Running);
        QCOMPARE(bar->text(), QStringLiteral("0 / 25 MB"));
        QTRY_COMPARE_WITH_TIMEOUT(bar->look(), UploadProgressBar::Look::Done, 30000);
    }

    // Showing the bar never makes the window wider, not even at its smallest.
    void barNeverWidensTheWindow_data() { kinds_data(); }
    void barNeverWidensTheWindow()
    {
        QFETCH(bool, asr);
        const Kind kind{asr};
        const QString path = m_dir.filePath(QStringLiteral("narrow.bin"));
        QVERIFY(make_test_file(path, 100 * CHUNK_SIZE, true));
        SlowPeer peer(0);
        auto app = appAt(peer);
        app->_notebook->setCurrentIndex(kind.tab());
        app->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app->root));
        app->root->resize(app->root->minimumSizeHint());
        QTRY_COMPARE(app->root->size(), app->root->minimumSizeHint());
        const int width = app->root->width();
        const int minimum = app->root->minimumSizeHint().width();

        FileDialog::setNextFileName(path);
        kind.pick(*app);
        QVERIFY(kind.bar(*app)->isVisible());
        QTest::qWait(300); // layouts settle
        QCOMPARE(app->root->width(), width);
        QCOMPARE(app->root->minimumSizeHint().width(), minimum);
        peer.setRate(-1);
        QTRY_VERIFY_WITH_TIMEOUT(!kind.running(*app).load(), 30000);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestUploadPanels)
#include "test_upload_panels.moc"
