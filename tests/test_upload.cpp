// The file upload sender over a real box link: what a box receives of files of
// many sizes, names, unreadable files, and a link that is gone during an upload.

#include "link/base64.h"
#include "link/box_link.h"
#include "link/chunking.h"
#include "link/protocol.h"
#include "link/upload.h"
#include "tests/support/slow_peer.h"
#include "tests/support/test_support.h"
#include "tests/support/upload_collector.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

using namespace vesk;
using namespace vesk::test;

namespace {

// One box link of its own, with a record of everything the sender does
// through it: each send attempt, each failure the link reports, each status post.
class Harness {
public:
    explicit Harness(const QString &url)
        : m_field(std::make_shared<SharedText>()),
          link(std::make_shared<EventQueue>(), m_field, url, uploadTimings(),
               [this](const QString &why) { record(QStringLiteral("report ") + why); })
    {
        m_field->set(url);
        busy = std::make_shared<std::atomic<bool>>(true);
        running = std::make_shared<std::atomic<bool>>(true);
        progress = std::make_shared<UploadProgress>();
        link.start();
    }

    UploadPorts ports()
    {
        UploadPorts p;
        auto stream = std::make_shared<quint64>(0);
        p.send = [this, stream](const QString &frame) {
            static const QRegularExpression type(QStringLiteral("^\\{\"type\": \"([a-z_]+)\""));
            record(QStringLiteral("send ") + type.match(frame.left(100)).captured(1));
            return link.send_stream_frame(frame, stream.get());
        };
        p.post_status = [this](const QString &text, UploadTone tone) {
            record(QStringLiteral("post %1 %2").arg(tone == UploadTone::Error ? u"error" : u"info", text));
        };
        p.busy = busy;
        p.running = running;
        p.progress = progress;
        p.finished = [this](bool ok) { record(QStringLiteral("finished %1").arg(ok ? u"ok" : u"failed")); };
        return p;
    }

    // Runs one upload on a worker thread, the test's event loop going on meanwhile.
    bool upload(const QString &path, const UploadVariant &variant, int timeout_ms = 120000)
    {
        return upload(path, variant, ports(), timeout_ms);
    }
    bool upload(const QString &path, const UploadVariant &variant, const UploadPorts &with, int timeout_ms = 120000)
    {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            run_upload(path, variant, with);
            done = true;
        });
        QDeadlineTimer deadline(timeout_ms);
        while (!done && !deadline.hasExpired()) QTest::qWait(5);
        // A stuck worker still has to be joined; the link lets go once torn down.
        if (!done) link.stop();
        worker.join();
        return done;
    }

    QStringList entries()
    {
        std::lock_guard l(m_mutex);
        return m_log;
    }
    QStringList entriesStartingWith(const QString &prefix)
    {
        QStringList out;
        for (const QString &e : entries())
            if (e.startsWith(prefix)) out.append(e);
        return out;
    }

    // A message after the upload through the same link: once the box has it,
    // everything the upload sent before it has arrived too.
    void sendMarker() { link.send(msg::digest_get(QStringLiteral("marker"))); }

private:
    void record(const QString &entry)
    {
        std::lock_guard l(m_mutex);
        m_log.append(entry);
    }

    std::shared_ptr<SharedText> m_field;
    std::mutex m_mutex;
    QStringList m_log;

public:
    BoxLink link;
    std::shared_ptr<std::atomic<bool>> busy;
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<UploadProgress> progress;
};

bool markerArrived(FakeBox &box) { return !box.framesOfType(QStringLiteral("digest_get")).isEmpty(); }

} // namespace

class TestUpload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // What the box puts together from the chunks is the file, byte for byte,
    // cut in 256 KiB slices each encoded on its own.
    void chunking_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("asr");
        QTest::addColumn<bool>("sparse");
        QTest::newRow("empty") << qint64(0) << true << false;
        QTest::newRow("one byte") << qint64(1) << false << false;
        QTest::newRow("two bytes") << qint64(2) << true << false;
        QTest::newRow("eight bytes") << qint64(8) << false << false;
        QTest::newRow("one full chunk") << qint64(CHUNK_SIZE) << true << false;
        QTest::newRow("a chunk and a byte") << qint64(CHUNK_SIZE + 1) << false << false;
        QTest::newRow("a chunk and two bytes") << qint64(CHUNK_SIZE + 2) << true << false;
        QTest::newRow("several chunks") << qint64(5 * CHUNK_SIZE + 1000) << false << false;
        QTest::newRow("largest image") << qint64(31457280) << false << true;
        QTest::newRow("largest recording") << qint64(314572800) << true << true;
    }
    void chunking()
    {
        QFETCH(qint64, size);
        QFETCH(bool, asr);
        QFETCH(bool, sparse);
        const UploadVariant &variant = asr ? asr_upload() : ocr_upload();
        const QString path = m_dir.filePath(QStringLiteral("file-%1.bin").arg(size));
        QVERIFY(make_test_file(path, size, sparse));

        FakeBox box;
        box.keepFrames = size < 4 * CHUNK_SIZE;
        UploadCollector got(box, variant);
        Harness h(box.url());
        QTRY_VERIFY_WITH_TIMEOUT(h.link.connected(), 5000);

        QVERIFY(h.upload(path, variant));
        QTRY_VERIFY_WITH_TIMEOUT(got.finished(), 120000);

        const qint64 chunks = chunk_count(size);
        QCOMPARE(got.starts, 1);
        QCOMPARE(got.name, QFileInfo(path).fileName());
        QCOMPARE(got.size, size);
        QCOMPARE(got.dataLengths.size(), chunks);
        for (qint64 i = 0; i + 1 < chunks; ++i) QCOMPARE(got.dataLengths.at(i), base64_length(CHUNK_SIZE));
        if (chunks) QCOMPARE(got.dataLengths.last(), base64_length(size - (chunks - 1) * CHUNK_SIZE));
        QCOMPARE(got.fullChunksWithoutPadding, 0);
        QCOMPARE(got.undecodable, 0);
        QCOMPARE(got.outOfOrder, 0);
        QCOMPARE(got.bytes, size);
        QCOMPARE(got.sha256(), file_sha256(path));

        // k + 2 sends, nothing reported as failed, the flag left to the box's
        // reply, the worker gone, all of the file counted as gone.
        QCOMPARE(h.entriesStartingWith(QStringLiteral("send ")).size(), chunks + 2);
        QCOMPARE(h.entriesStartingWith(QStringLiteral("report ")), QStringList());
        QVERIFY(h.busy->load());
        QVERIFY(!h.running->load());
        const QStringList posts = h.entriesStartingWith(QStringLiteral("post "));
        QCOMPARE(posts, asr ? QStringList{QStringLiteral("post info 已上傳，轉錄中…")} : QStringList());
        QCOMPARE(h.entries().last(), QStringLiteral("finished ok"));
        QCOMPARE(h.progress->total.load(), size);
        QCOMPARE(h.progress->sent.load(), size);
        QFile::remove(path);
    }

    // Each frame in the wire form, byte for byte, for the small files.
    void wireForm()
    {
        const QString path = m_dir.filePath(QStringLiteral("wire.bin"));
        QVERIFY(make_test_file(path, CHUNK_SIZE + 2, false));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();

        FakeBox box;
        Harness h(box.url());
        QTRY_VERIFY_WITH_TIMEOUT(h.link.connected(), 5000);
        QVERIFY(h.upload(path, ocr_upload()));
        h.sendMarker();
        QTRY_VERIFY_WITH_TIMEOUT(markerArrived(box), 10000);

        const QStringList expected{
            QString::fromLatin1(write_json(msg::upload_start(QStringLiteral("doc_ocr_start"), QStringLiteral("wire.bin"),
                                                             content.size()))),
            QString::fromLatin1(write_json(msg::upload_chunk(
                QStringLiteral("doc_ocr_chunk"), QString::fromLatin1(content.left(CHUNK_SIZE).toBase64())))),
            QString::fromLatin1(write_json(
                msg::upload_chunk(QStringLiteral("doc_ocr_chunk"), QString::fromLatin1(content.mid(CHUNK_SIZE).toBase64())))),
            QStringLiteral("{\"type\": \"doc_ocr_end\"}"),
        };
        QStringList uploads;
        for (const QString &frame : box.frames)
            if (frame.startsWith(QStringLiteral("{\"type\": \"doc_ocr_"))) uploads.append(frame);
        QCOMPARE(uploads.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) QCOMPARE(uploads.at(i), expected.at(i));
        QVERIFY(uploads.at(1).endsWith(QStringLiteral("==\"}"))); // a full chunk: 262144 = 3 * 87381 + 1
    }

    // The encoder that writes chunk texts in place gives standard Base64 for
    // every length: each tail (0, 1, 2 bytes) after its six- and three-byte steps.
    void chunkTextIsStandardBase64()
    {
        QByteArray bytes(CHUNK_SIZE + 7, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131 + (i >> 8)) & 0xFF);
        QList<qsizetype> sizes;
        for (qsizetype n = 0; n <= 26; ++n) sizes.append(n);
        sizes << 255 << 256 << 257 << CHUNK_SIZE << CHUNK_SIZE + 7;
        for (qsizetype n : sizes) {
            QString text(base64_length(n) + 2, u'#');
            base64_encode_to(bytes.constData(), n, reinterpret_cast<char16_t *>(text.data()) + 1);
            QCOMPARE(text.mid(1, base64_length(n)), QString::fromLatin1(bytes.left(n).toBase64()));
            QCOMPARE(text.front(), u'#'); // nothing written outside its place
            QCOMPARE(text.back(), u'#');
        }
    }

    // `name` is the last component of the path only, whatever it holds.
    void names_data()
    {
        QTest::addColumn<QString>("folders");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("nested folders") << QStringLiteral("scans/2024/march") << QStringLiteral("page1.png");
        QTest::newRow("spaces and CJK") << QStringLiteral("研究 資料/會議 錄音") << QStringLiteral("第 3 次 會議.m4a");
        QTest::newRow("pictograph and no-break space")
            << QStringLiteral("a b") << QString::fromUtf8("\xF0\x9F\x8E\x99\xEF\xB8\x8F rec\xC2\xA0" "1.wav");
    }
    void names()
    {
        QFETCH(QString, folders);
        QFETCH(QString, fileName);
        QVERIFY(QDir(m_dir.path()).mkpath(folders));
        const QString path = m_dir.filePath(folders + u'/' + fileName);
        QVERIFY(make_test_file(path, 3, false));

        FakeBox box;
        UploadCollector got(box, asr_upload());
        Harness h(box.url());
        QTRY_VERIFY_WITH_TIMEOUT(h.link.connected(), 5000);
        QVERIFY(h.upload(path, asr_upload()));
        QTRY_VERIFY_WITH_TIMEOUT(got.finished(), 10000);
        QCOMPARE(got.name, fileName);
    }

    // A file that cannot be read sends nothing at all, clears the flag and says why.
    void unreadable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("removed after the dialog") << QStringLiteral("removed");
        QTest::newRow("a folder") << QStringLiteral("folder");
    }
    void unreadable()
    {
        QFETCH(QString, kind);
        QString path = m_dir.filePath(QStringLiteral("gone.wav"));
        if (kind == u"removed") {
            QVERIFY(make_test_file(path, 1000, false));
            QVERIFY(QFile::remove(path));
        } else {
            path = m_dir.filePath(QStringLiteral("a folder.wav"));
            QVERIFY(QDir().mkpath(path));
        }

        FakeBox box;
        Harness h(box.url());
        QTRY_VERIFY_WITH_TIMEOUT(h.link.connected(), 5000);
        QVERIFY(h.upload(path, asr_upload()));
        h.sendMarker();
        QTRY_VERIFY_WITH_TIMEOUT(markerArrived(box), 10000);

        QVERIFY(!h.busy->load());
        QVERIFY(!h.running->load());
        QCOMPARE(h.entries().last(), QStringLiteral("finished failed"));
        QCOMPARE(h.entriesStartingWith(QStringLiteral("send ")), QStringList());
        const QStringList posts = h.entriesStartingWith(QStringLiteral("post "));
        QCOMPARE(posts.size(), 1);
        QVERIFY2(posts.first().startsWith(QStringLiteral("post error 上傳失敗: ")), qPrintable(posts.first()));
        QVERIFY(posts.first().size() > QStringLiteral("post error 上傳失敗: ").size()); // a description follows
        for (const QString &frame : box.frames) QVERIFY2(!frame.contains(QStringLiteral("research_asr")), qPrintable(frame));
    }

    // With the link gone, every message is still handed over in turn (k + 2
    // attempts) and each failure is reported; then, once, the upload as a
    // whole: never the transcription's closing note, the flag cleared.
    void linkGone_data()
    {
        QTest::addColumn<bool>("asr");
        QTest::newRow("ocr") << false;
        QTest::newRow("transcription") << true;
    }
    void linkGone()
    {
        QFETCH(bool, asr);
        const UploadVariant &variant = asr ? asr_upload() : ocr_upload();
        const QString path = m_dir.filePath(QStringLiteral("lost.bin"));
        const qint64 k = 4;
        QVERIFY(make_test_file(path, 3 * CHUNK_SIZE + 5, false));

        auto box = std::make_unique<FakeBox>();
        Harness h(box->url());
        QTRY_VERIFY_WITH_TIMEOUT(h.link.connected(), 5000);
        box.reset(); // the box goes away: its connection ends, new ones are refused
        QTRY_VERIFY_WITH_TIMEOUT(!h.link.connected(), 5000);

        QVERIFY(h.upload(path, variant));
        const QStringList log = h.entries();
        // The start message is refused and reported; nothing of the stream
        // follows it, and the one closing report says how much is missing.
        QCOMPARE(h.entriesStartingWith(QStringLiteral("send ")), QStringList{QStringLiteral("send ") + variant.start_type});
        QCOMPARE(h.entriesStartingWith(QStringLiteral("report ")).size(), 1);
        const QString failed = QStringLiteral("post error 上傳失敗: %1 則訊息中有 %1 則未送出").arg(k + 2);
        QCOMPARE(h.entriesStartingWith(QStringLiteral("post ")), QStringList{failed});
        QCOMPARE(log.at(log.size() - 2), failed);
        QCOMPARE(log.last(), QStringLiteral("finished failed"));
        QVERIFY(!h.busy->load());
        QVERIFY(!h.running->load());
        QCOMPARE(h.progress->sent.load(), 0);
    }

    // The link drops after the start message and comes back before the next
    // one. The stream stops at its first message that cannot reach the box
    // over the start's connection: the rest would go to a connection that
    // never saw the start and keep the link busy with data the box can only
    // throw away.
    void linkDropsDuringUpload()
    {
        const QString path = m_dir.filePath(QStringLiteral("drop.bin"));
        const qint64 k = 40;
        QVERIFY(make_test_file(path, k * CHUNK_SIZE, false));

        FakeBox box;
        box.keepFrames = false;
        Harness h(box.url());
        QTRY_VERIFY_WITH_TIMEOUT(h.link.connected(), 5000);
        int streamFramesAfterReturn = 0;
        bool markerArrived = false;
        QObject::connect(&box, &FakeBox::frameReceived, &box, [&](const QString &frame) {
            if (frame.startsWith(QStringLiteral("{\"type\": \"research_asr_start\"")))
                QMetaObject::invokeMethod(&box, [&box] { box.dropAll(); }, Qt::QueuedConnection);
            if (box.connectionCount < 2) return;
            if (frame.startsWith(QStringLiteral("{\"type\": \"research_asr_"))) ++streamFramesAfterReturn;
            if (frame.startsWith(QStringLiteral("{\"type\": \"digest_list\""))) markerArrived = true;
        });
        // The worker is held after the start message until the link has
        // dropped and come back: the next message finds a connection that
        // never saw the start.
        UploadPorts ports = h.ports();
        auto send = ports.send;
        BoxLink *link = &h.link;
        int sent = 0;
        ports.send = [&, send, link](const QString &frame) {
            if (sent == 1) {
                QDeadlineTimer deadline(10000);
                while (link->connected() && !deadline.hasExpired())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                while (!link->connected() && !deadline.hasExpired())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ++sent;
            return send(frame);
        };
        std::atomic<bool> done{false};
        std::thread worker([&] {
            run_upload(path, asr_upload(), ports);
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 60000);
        worker.join();

        const QStringList log = h.entries();
        QCOMPARE(h.entriesStartingWith(QStringLiteral("send ")),
                 (QStringList{QStringLiteral("send research_asr_start"), QStringLiteral("send research_asr_chunk")}));
        QCOMPARE(h.entriesStartingWith(QStringLiteral("report ")).size(), 1);
        QCOMPARE(h.entriesStartingWith(QStringLiteral("post ")),
                 QStringList{QStringLiteral("post error 上傳失敗: %1 則訊息中有 %2 則未送出").arg(k + 2).arg(k + 1)});
        const qsizetype report = log.indexOf(QRegularExpression(QStringLiteral("report .*")));
        const qsizetype failure = log.indexOf(QRegularExpression(QStringLiteral("post .*")));
        QVERIFY(report >= 0 && failure > report);
        QCOMPARE(log.last(), QStringLiteral("finished failed"));
        QVERIFY(!h.busy->load());
        QVERIFY(!h.running->load());
        QCOMPARE(h.progress->sent.load(), 0);

        // A message sent over the new connection now arrives with nothing of
        // the stream before it.
        QCOMPARE(box.connectionCount, 2);
        h.link.send(msg::digest_list());
        QTRY_VERIFY_WITH_TIMEOUT(markerArrived, 5000);
        QCOMPARE(streamFramesAfterReturn, 0);
    }

    // A box that stops reading: the sender stops too, instead of piling the
    // rest of the file into the socket, and finishes once the box reads again.
    void peerThatStopsReading()
    {
        const QString path = m_dir.filePath(QStringLiteral("stalled.bin"));
        const qint64 k = 400; // far more than the kernel's socket buffers can absorb
        QVERIFY(make_test_file(path, k * CHUNK_SIZE, false));

        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket *peer = nullptr;
        bool reading = false;
        QByteArray request;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, peer, [&] {
                if (reading) {
                    peer->readAll();
                    return;
                }
                if (request.contains("\r\n\r\n")) return; // stalled: nothing more is taken in
                request += peer->readAll();
                if (!request.contains("\r\n\r\n")) return;
                QByteArray key;
                for (const QByteArray &line : request.split('\n'))
                    if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
                const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                                   QCryptographicHash::Sha1)
                                              .toBase64();
                peer->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
                peer->setReadBufferSize(1); // the socket buffers fill up behind it
            });
        });
        Harness h(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort()));
        QTRY_VERIFY_WITH_TIMEOUT(h.link.connected(), 5000);

        std::atomic<int> attempts{0};
        std::atomic<qint64> inSendSince{0};
        UploadPorts ports = h.ports();
        auto send = ports.send;
        ports.send = [&, send](const QString &frame) {
            ++attempts;
            inSendSince = QDateTime::currentMSecsSinceEpoch();
            auto answer = send(frame);
            inSendSince = 0;
            return answer;
        };
        std::atomic<bool> done{false};
        std::thread worker([&] {
            run_upload(path, asr_upload(), ports);
            done = true;
        });
        auto blockedMs = [&] {
            const qint64 since = inSendSince.load();
            return since ? QDateTime::currentMSecsSinceEpoch() - since : 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(blockedMs() > 500, 30000);
        QVERIFY2(attempts.load() < k / 2, qPrintable(QString::number(attempts.load())));
        QVERIFY(!done.load());

        reading = true;
        peer->setReadBufferSize(0);
        peer->readAll();
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 60000);
        worker.join();
        QCOMPARE(attempts.load(), int(k + 2));
        QCOMPARE(h.entriesStartingWith(QStringLiteral("report ")), QStringList());
        QCOMPARE(h.entries().last(), QStringLiteral("finished ok"));
    }

    // The progress counts what has left for the box, not what is queued: at a
    // box that reads nothing, it stands at what the kernel took, less the
    // frame the kernel took only in part; while the box reads slowly it never
    // runs ahead of the bytes the client has written out; at the end it is
    // the whole file.
    void progressFollowsTheBytesThatLeft()
    {
        const QString path = m_dir.filePath(QStringLiteral("slow.bin"));
        const qint64 size = 200 * CHUNK_SIZE + 999; // far more than the kernel's buffers hold
        QVERIFY(make_test_file(path, size, true));
        SlowPeer peer(0);
        Harness h(peer.url());
        QTRY_VERIFY_WITH_TIMEOUT(h.link.connected() && peer.connected(), 5000);

        std::atomic<bool> done{false};
        std::thread worker([&] {
            run_upload(path, asr_upload(), h.ports());
            done = true;
        });
        // Wire bytes for file bytes: Base64 makes four of three.
        auto wire = [](qint64 fileBytes) { return fileBytes * 4 / 3; };
        const qint64 frame = wire(CHUNK_SIZE) + 64;

        // Stalled: wait until nothing moves any more.
        qint64 last = -1;
        QDeadlineTimer settled(20000);
        for (;;) {
            QTest::qWait(300);
            const qint64 now = peer.clientBytesWritten();
            if (now == last && h.progress->sent.load() > 0) break;
            QVERIFY2(!settled.hasExpired(), "the upload never stood still at a box that reads nothing");
            last = now;
        }
        const qint64 written = peer.clientBytesWritten();
        const qint64 sent = h.progress->sent.load();
        qInfo("stalled: %lld bytes written out, progress %lld file bytes (%lld on the wire)", written, sent, wire(sent));
        QVERIFY(!done.load());
        QCOMPARE(h.progress->total.load(), size);
        QVERIFY2(wire(sent) <= written, qPrintable(QStringLiteral("%1 > %2").arg(wire(sent)).arg(written)));
        QVERIFY2(written - wire(sent) <= frame + 1024, qPrintable(QStringLiteral("%1 behind").arg(written - wire(sent))));

        // Reading slowly: sampled again and again, never ahead of the bytes
        // written out (the progress is read first, the bytes after it).
        peer.setRate(8 * 1024 * 1024);
        qint64 previous = sent;
        int samples = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 2000 && !done.load()) {
            QTest::qWait(20);
            const qint64 s = h.progress->sent.load();
            const qint64 w = peer.clientBytesWritten();
            QVERIFY2(wire(s) <= w, qPrintable(QStringLiteral("%1 > %2").arg(wire(s)).arg(w)));
            QVERIFY(s >= previous);
            previous = s;
            ++samples;
        }
        QVERIFY(samples > 10);
        QVERIFY2(previous > sent, "the progress did not follow the box");

        peer.setRate(-1);
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 60000);
        worker.join();
        QCOMPARE(h.progress->sent.load(), size);
        QCOMPARE(h.entries().last(), QStringLiteral("finished ok"));
        QTRY_COMPARE(peer.bigFrames, chunk_count(size) - 1); // the last chunk is short
    }

    // What goes wrong inside the worker, or before it runs, is reported as a
    // failed upload with both flags cleared; the program goes on.
    void workerFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("sentBefore"); // messages sent before the fault
        QTest::addColumn<QString>("description");
        QTest::newRow("no memory for the first chunk") << "chunk 0" << 1 << QStringLiteral("記憶體不足");
        QTest::newRow("no memory for the third chunk") << "chunk 2" << 3 << QStringLiteral("記憶體不足");
        QTest::newRow("no thread") << "thread" << 0 << QString::fromLocal8Bit(std::system_error(EAGAIN, std::generic_category()).what());
    }
    void workerFailures()
    {
        QFETCH(QString, fault);
        QFETCH(int, sentBefore);
        QFETCH(QString, description);
        const QString path = m_dir.filePath(QStringLiteral("faulty.bin"));
        QVERIFY(make_test_file(path, 5 * CHUNK_SIZE, false));
        FakeBox box;
        UploadCollector got(box, ocr_upload());
        Harness h(box.url());
        QTRY_VERIFY_WITH_TIMEOUT(h.link.connected(), 5000);

        UploadPorts ports = h.ports();
        if (fault.startsWith(QStringLiteral("chunk"))) {
            // Memory runs out while the chunk message is built: before the
            // link has it.
            const int failing = fault.mid(6).toInt();
            auto chunks = std::make_shared<int>(0);
            ports.send = [send = ports.send, chunks, failing](const QString &frame) {
                if (frame.contains(QStringLiteral("\"doc_ocr_chunk\"")) && (*chunks)++ == failing) throw std::bad_alloc();
                return send(frame);
            };
            QVERIFY(h.upload(path, ocr_upload(), ports));
        } else {
            ports.launch = [](std::function<void()>) { throw std::system_error(EAGAIN, std::generic_category()); };
            start_upload(path, ocr_upload(), ports); // reports at once, on this thread
        }
        h.sendMarker();
        QTRY_VERIFY_WITH_TIMEOUT(markerArrived(box), 10000);

        QVERIFY(!h.busy->load());
        QVERIFY(!h.running->load());
        QCOMPARE(h.entriesStartingWith(QStringLiteral("send ")).size(), sentBefore);
        QCOMPARE(h.entriesStartingWith(QStringLiteral("post ")),
                 QStringList{QStringLiteral("post error 上傳失敗: ") + description});
        QCOMPARE(h.entries().last(), QStringLiteral("finished failed"));
        QCOMPARE(got.starts, sentBefore > 0 ? 1 : 0);
        QCOMPARE(got.ends, 0);
    }

    void fileSize_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("expected"); // -1: not readable
        QTest::newRow("a file") << QStringLiteral("file") << qint64(12345);
        QTest::newRow("a sparse file past 4 GiB") << QStringLiteral("huge") << qint64(5) * 1024 * 1024 * 1024;
        QTest::newRow("missing") << QStringLiteral("missing") << qint64(-1);
        QTest::newRow("a folder") << QStringLiteral("folder") << qint64(-1);
    }
    void fileSize()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, expected);
        const QString path = m_dir.filePath(QStringLiteral("size-") + kind);
        if (kind == u"file" || kind == u"huge") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(expected));
        } else if (kind == u"folder") {
            QVERIFY(QDir().mkpath(path));
        }
        QString error;
        const std::optional<qint64> size = file_size(path, &error);
        if (expected < 0) {
            QVERIFY(!size);
            QVERIFY(!error.isEmpty());
        } else {
            QCOMPARE(size.value_or(-1), expected);
        }
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestUpload)
#include "test_upload.moc"
