// What a cable, a dead or busy box and a slow peer can do to the client, each
// played by a peer on loopback: refused and unanswered connects, missing
// pongs, a peer that vanishes mid-exchange, a peer that reads slowly,
// concurrent senders, and the end of the program in the middle of all that.

#include "app/file_dialog.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <algorithm>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VESK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_ASAN 1
#endif
#endif
#ifdef VESK_ASAN
// From the sanitizer runtime (sanitizer/allocator_interface.h, which GCC
// does not install).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using namespace vesk;
using namespace vesk::test;

namespace {

// ------------------------------------------------------------ measuring the process

// Bytes allocated and not yet freed. AddressSanitizer keeps freed blocks in
// quarantine, so the resident size says little under it; the live heap is
// what a leak or an unbounded buffer makes grow in either build.
qint64 liveHeapBytes()
{
#ifdef VESK_ASAN
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd);
#endif
}

int entriesIn(const QString &dir)
{
    return int(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

int openFds() { return entriesIn(QStringLiteral("/proc/self/fd")); }
int threadCount() { return entriesIn(QStringLiteral("/proc/self/task")); }

struct Usage {
    int fds;
    int threads;
    qint64 heap;
};

Usage usageNow() { return {openFds(), threadCount(), liveHeapBytes()}; }

// ------------------------------------------------------------ peers

// One line of /proc/net/tcp: the sockets of this network namespace.
struct TcpSocket {
    quint16 localPort;
    quint16 remotePort;
    int state;      // 1 established, 2 SYN sent
    qint64 unread;  // bytes received that the owner has not read yet
};

QList<TcpSocket> tcpSockets()
{
    QList<TcpSocket> out;
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly)) return out;
    f.readLine(); // header
    while (!f.atEnd()) {
        const QList<QByteArray> fields = f.readLine().simplified().split(' ');
        if (fields.size() < 5) continue;
        const QList<QByteArray> queues = fields[4].split(':');
        out.append({quint16(fields[1].split(':').value(1).toUInt(nullptr, 16)),
                    quint16(fields[2].split(':').value(1).toUInt(nullptr, 16)), fields[3].toInt(nullptr, 16),
                    queues.value(1).toLongLong(nullptr, 16)});
    }
    return out;
}

// Bytes waiting, unread, in the sockets of a listener on this port.
qint64 unreadBytesAt(quint16 port)
{
    qint64 n = 0;
    for (const TcpSocket &t : tcpSockets())
        if (t.localPort == port) n += t.unread;
    return n;
}

bool processStopped(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray stat = f.readAll();
    return stat.mid(stat.lastIndexOf(')') + 2, 1) == "T";
}

// A listener whose accept queue is full and is never served: the kernel drops
// every further SYN, so a connect to it neither fails nor completes.
class BacklogFullListener {
public:
    BacklogFullListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(m_fd, 0) != 0) return;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // A backlog of 0 holds one finished connection: this blocking connect
        // completes and fills it. The non-blocking ones only make sure.
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | (i ? SOCK_NONBLOCK : 0), 0);
            ::connect(c, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
            sockaddr_in local{};
            socklen_t localLen = sizeof local;
            ::getsockname(c, reinterpret_cast<sockaddr *>(&local), &localLen);
            m_fillerPorts.push_back(ntohs(local.sin_port));
            m_fillers.push_back(c);
        }
    }
    // Someone other than the fillers is waiting for this listener to answer.
    bool connectPending() const
    {
        for (const TcpSocket &t : tcpSockets())
            if (t.remotePort == m_port && t.state == 2
                && std::find(m_fillerPorts.begin(), m_fillerPorts.end(), t.localPort) == m_fillerPorts.end())
                return true;
        return false;
    }
    ~BacklogFullListener()
    {
        for (int c : m_fillers) ::close(c);
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ready() const { return m_port != 0; }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(m_port); }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
    std::vector<quint16> m_fillerPorts;
};

void stopProcess(SimProcess &sim) { ::kill(pid_t(sim.process().processId()), SIGSTOP); }
void continueProcess(SimProcess &sim) { ::kill(pid_t(sim.process().processId()), SIGCONT); }

// Polls a condition every few milliseconds; returns false at the deadline.
template <typename Pred>
bool pollUntil(Pred pred, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(2);
    }
    return true;
}

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// ------------------------------------------------------------ files and frames

// Bytes whose order shows: any chunk out of place changes the whole.
QByteArray patterned(qsizetype size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) b[i] = char((i * 31 + seed * 7 + (i >> 12)) & 0xFF);
    return b;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(content);
    return path;
}

// A file of the given size that takes no room on disk (it reads as zeros).
QString sparseFile(const QTemporaryDir &dir, const QString &name, qint64 size)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.resize(size);
    return path;
}

JValue parsed(const QString &frame)
{
    JValue v;
    if (!parse_json(frame, v)) return JValue();
    return v;
}

// The file an upload stream carries: start, chunks decoded one by one and
// joined, end, as the box reassembles it; `fault` names the first misplaced
// message.
struct Stream {
    QString name;
    qint64 size = -1;
    QByteArray bytes;
    bool ended = false;
    QString fault;
};

Stream reassemble(const QStringList &frames, const UploadVariant &variant)
{
    Stream s;
    for (const QString &f : frames) {
        const JValue m = parsed(f);
        const QString type = m["type"].toString();
        if (type == variant.start_type) {
            if (s.size >= 0 && s.fault.isEmpty()) s.fault = QStringLiteral("second start");
            s.name = m["name"].toString();
            s.size = m["size"].toNumber().text.toLongLong();
        } else if (type == variant.chunk_type) {
            if ((s.size < 0 || s.ended) && s.fault.isEmpty()) s.fault = QStringLiteral("chunk outside the stream");
            s.bytes += QByteArray::fromBase64(m["data"].toString().toLatin1());
        } else if (type == variant.end_type) {
            if ((s.size < 0 || s.ended) && s.fault.isEmpty()) s.fault = QStringLiteral("end outside the stream");
            s.ended = true;
        }
    }
    return s;
}

AppOptions withTimings(LinkTimings t)
{
    AppOptions o;
    o.timings = t;
    return o;
}

// Pings only where they are under test: a ping waits behind every byte queued
// before it, and a slow reader, a busy test thread or a machine loaded by the
// sanitizers answers it later than a compressed pong time-out allows.
LinkTimings quietTimings()
{
    LinkTimings t = fastTimings();
    t.ping_interval_ms = 600000;
    return t;
}

const QString ONLINE = QStringLiteral("已連線");
const QString OFFLINE = QStringLiteral("離線");

// A tiny valid PNG (1 x 1 pixel).
const char *const PNG_1X1 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void init() { FileDialog::clearNextFileName(); }

    // ------------------------------------------------------------ connects that fail

    // Every refused attempt posts one link-down event: the events drained by
    // the pump count the attempts. After 200 of them the process holds as
    // many descriptors and threads as before and its live heap has not grown.
    void refusedPortKeepsResourcesFlat()
    {
        LinkTimings t = fastTimings();
        t.pause_ms = 10;
        auto app = makeApp(QStringLiteral("ws://127.0.0.1:%1").arg(unusedPort()), withTimings(t));
        int attempts = 0;
        connect(app.get(), &ResearchWidget::pumped, this, [&](int events) { attempts += events; });

        QVERIFY(pollUntil([&] { return attempts >= 20; }, 20000)); // warm: the link thread and its caches exist
        const Usage before = usageNow();
        const int from = attempts;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(pollUntil([&] { return attempts >= from + 200; }, 60000));
        const qint64 took = clock.elapsed();
        const Usage after = usageNow();

        qInfo("200 refused attempts in %lld ms: fds %d -> %d, threads %d -> %d, live heap %lld -> %lld bytes", took,
              before.fds, after.fds, before.threads, after.threads, before.heap, after.heap);
        QVERIFY(!app->connected());
        QCOMPARE(app->_conn->text(), OFFLINE);
        // Each attempt waits out the pause first: no hammering of the port.
        QVERIFY2(took >= 199 * t.pause_ms, qPrintable(QString::number(took)));
        // A socket being torn down at the moment of the count may still be open.
        QVERIFY2(after.fds <= before.fds + 1, qPrintable(QStringLiteral("%1 -> %2").arg(before.fds).arg(after.fds)));
        QCOMPARE(after.threads, before.threads);
        // The heap moves by a few kilobytes either way with Qt's own pools; one
        // leaked socket (a kilobyte or more) per attempt would be hundreds.
        QVERIFY2(after.heap - before.heap < 64 * 1024,
                 qPrintable(QStringLiteral("%1 bytes more").arg(after.heap - before.heap)));
    }

    // A connect that never completes and a handshake that is never answered
    // both end at the open time-out, and the next attempt follows the pause.
    void attemptsThatNeverOpenEndAndFollow_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::newRow("listener never accepts (backlog full)") << "backlog";
        QTest::newRow("accepts, never answers the handshake") << "silent";
    }
    void attemptsThatNeverOpenEndAndFollow()
    {
        QFETCH(QString, peer);
        BacklogFullListener backlog;
        QVERIFY(backlog.ready());
        SilentPeer silent(SilentPeer::Mode::NoHandshake);
        LinkTimings t = fastTimings();
        t.open_timeout_ms = 300;
        t.pause_ms = 50;
        auto app = makeApp(peer == u"backlog" ? backlog.url() : silent.url(), withTimings(t));
        int attempts = 0;
        connect(app.get(), &ResearchWidget::pumped, this, [&](int events) { attempts += events; });

        QElapsedTimer clock;
        clock.start();
        QVERIFY(pollUntil([&] { return attempts >= 4; }, 10000));
        const qint64 took = clock.elapsed();
        QVERIFY(!app->connected());
        QCOMPARE(app->_conn->text(), OFFLINE);
        // Four attempts, each held open until its time-out: none failed early.
        QVERIFY2(took >= 4 * t.open_timeout_ms, qPrintable(QString::number(took)));
        if (peer == u"silent") QVERIFY(silent.accepted >= 4);
    }

    // ------------------------------------------------------------ missing pongs

    // The peer goes quiet while the connection stays open: the connection
    // ends one pong time-out after the first ping that goes unanswered (the
    // pings that follow do not put the end off), and after the pause the
    // client is back. The pong time-out here is longer than the ping interval
    // on purpose.
    void unansweredPingsEndTheConnection_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("box process stopped (SIGSTOP)") << true;
        QTest::newRow("box stops sending pongs") << false;
    }
    void unansweredPingsEndTheConnection()
    {
        QFETCH(bool, stopped);
        SimProcess sim(stopped ? QStringList{} : QStringList{QStringLiteral("--no-pong")});
        QVERIFY(sim.started());
        LinkTimings t;
        t.ping_interval_ms = 200;
        t.pong_timeout_ms = 600;
        t.pause_ms = 300;
        t.open_timeout_ms = 2000;
        QElapsedTimer sinceStart;
        sinceStart.start();
        auto app = makeApp(sim.url(), withTimings(t));
        QVERIFY(pollUntil([&] { return app->connected(); }, 10000));
        const qint64 openedAfter = sinceStart.elapsed();

        // Stopped: the clock starts at the stop, and the first unanswered ping
        // comes at most one interval later. No pongs at all: the clock started
        // before the open, and the first ping comes one interval after it.
        QElapsedTimer clock;
        clock.start();
        if (stopped) stopProcess(sim);
        QVERIFY(pollUntil([&] { return !app->connected(); }, 5000));
        const qint64 endedAfter = clock.elapsed() + (stopped ? 0 : openedAfter);
        // Qt's coarse timers may fire up to 5 % early.
        const qint64 earliest = (stopped ? t.pong_timeout_ms : t.ping_interval_ms + t.pong_timeout_ms) * 95 / 100;
        QVERIFY2(endedAfter >= earliest - 5, qPrintable(QString::number(endedAfter)));
        QVERIFY2(endedAfter <= openedAfter + t.ping_interval_ms + t.pong_timeout_ms + 1000,
                 qPrintable(QString::number(endedAfter)));

        if (stopped) continueProcess(sim);
        clock.restart();
        QVERIFY(pollUntil([&] { return app->connected(); }, 10000));
        QVERIFY2(clock.elapsed() >= t.pause_ms * 95 / 100 - 5, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(app->_conn->text(), ONLINE, 2000);
    }

    // ------------------------------------------------------------ the peer vanishes

    void peerVanishesMidStreamedReply()
    {
        FakeBox box;
        auto app = makeApp(box.url(), withTimings(quietTimings()));
        QVERIFY(waitConnected(*app));
        box.sendText(QStringLiteral(R"({"type":"edge_ai_state","on":true})"));
        QTRY_VERIFY_WITH_TIMEOUT(app->_edge_on, 3000);

        app->_q_in->replaceAll(QStringLiteral("第一個問題"));
        app->_send_query();
        QTRY_COMPARE_WITH_TIMEOUT(box.framesOfType(QStringLiteral("research_ask")).size(), 1, 3000);
        box.sendText(QStringLiteral(R"({"type":"research_start","mode":"query"})"));
        box.sendText(QStringLiteral(R"({"type":"research_chunk","delta":"回答的前半，"})"));
        QTRY_VERIFY_WITH_TIMEOUT(app->_q_out->wholeText().contains(QStringLiteral("回答的前半，")), 3000);
        app->_q_in->replaceAll(QStringLiteral("打到一半的第二個問題"));

        box.dropAll();
        QTRY_COMPARE_WITH_TIMEOUT(app->_conn->text(), OFFLINE, 3000);
        QVERIFY(!app->_edge_on);
        const QString partial = app->_q_out->wholeText();
        QVERIFY(partial.contains(QStringLiteral("▶ 第一個問題")));
        QVERIFY(partial.contains(QStringLiteral("回答的前半，")));
        QCOMPARE(app->_q_in->wholeText(), QStringLiteral("打到一半的第二個問題\n"));

        // Back: the reply that was cut off stays, the next question goes out
        // on the new connection and its reply streams in below it.
        QTRY_COMPARE_WITH_TIMEOUT(box.connectionCount, 2, 5000);
        QVERIFY(waitConnected(*app));
        box.sendText(QStringLiteral(R"({"type":"edge_ai_state","on":true})"));
        QTRY_VERIFY_WITH_TIMEOUT(app->_edge_on, 3000);
        app->_q_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(box.framesOfType(QStringLiteral("research_ask")).size(), 2, 3000);
        const JValue ask = parsed(box.framesOfType(QStringLiteral("research_ask")).last());
        QCOMPARE(ask["text"].toString(), QStringLiteral("打到一半的第二個問題"));
        box.sendText(QStringLiteral(R"({"type":"research_start","mode":"query"})"));
        box.sendText(QStringLiteral(R"({"type":"research_chunk","delta":"完整的回答。"})"));
        box.sendText(QStringLiteral(R"({"type":"research_end","seconds":3})"));
        QTRY_COMPARE_WITH_TIMEOUT(app->_status->text(), QStringLiteral("完成。"), 3000);
        const QString after = app->_q_out->wholeText();
        QVERIFY(after.startsWith(partial.chopped(1)));
        QVERIFY(after.contains(QStringLiteral("完整的回答。")));
    }

    void peerVanishesMidUpload()
    {
        QTemporaryDir dir;
        const QByteArray first = patterned(8 * 1024 * 1024, 1); // 32 chunks
        const QByteArray second = patterned(600 * 1024, 2);     // 3 chunks
        FakeBox box;
        LinkTimings t = quietTimings();
        t.pause_ms = 1000; // the cut-off worker's remaining sends all fail before the client is back
        auto app = makeApp(box.url(), withTimings(t));
        QVERIFY(waitConnected(*app));
        box.sendText(QStringLiteral(R"({"type":"edge_ai_state","on":true})"));
        QTRY_VERIFY_WITH_TIMEOUT(app->_edge_on, 3000);

        bool dropped = false;
        connect(&box, &FakeBox::frameReceived, this, [&] {
            if (!dropped && box.framesOfType(QStringLiteral("doc_ocr_chunk")).size() == 3) {
                dropped = true;
                QTimer::singleShot(0, &box, &FakeBox::dropAll);
            }
        });
        FileDialog::setNextFileName(writeFile(dir, QStringLiteral("掃描 1.png"), first));
        app->_pick_ocr();
        QVERIFY(app->_ocr_busy->load());
        QTRY_VERIFY_WITH_TIMEOUT(dropped, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(app->_conn->text(), OFFLINE, 3000);
        QVERIFY(!reassemble(box.frames, ocr_upload()).ended);

        // Back: nothing of the cut-off stream follows on the new connection,
        // and a new upload goes through whole.
        QTRY_COMPARE_WITH_TIMEOUT(box.connectionCount, 2, 5000);
        QVERIFY(waitConnected(*app));
        const qsizetype firstConnection = box.frames.size();
        box.sendText(QStringLiteral(R"({"type":"edge_ai_state","on":true})"));
        QTRY_VERIFY_WITH_TIMEOUT(app->_edge_on, 3000);
        FileDialog::setNextFileName(writeFile(dir, QStringLiteral("掃描 2.png"), second));
        app->_o_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(box.framesOfType(QStringLiteral("doc_ocr_end")).size(), 1, 10000);
        const Stream s = reassemble(box.frames.mid(firstConnection), ocr_upload());
        QVERIFY2(s.fault.isEmpty(), qPrintable(s.fault));
        QCOMPARE(s.name, QStringLiteral("掃描 2.png"));
        QCOMPARE(s.size, qint64(second.size()));
        QVERIFY(s.bytes == second);
        box.sendText(QStringLiteral(R"({"type":"doc_ocr_result","ok":true,"text":"辨識出的文字"})"));
        QTRY_COMPARE_WITH_TIMEOUT(app->_o_out->wholeText(), QStringLiteral("辨識出的文字\n"), 3000);
    }

    void peerVanishesMidDrawing()
    {
        FakeBox box;
        auto app = makeApp(box.url(), withTimings(quietTimings()));
        QVERIFY(waitConnected(*app));
        box.sendText(QStringLiteral(R"({"type":"edge_ai_state","on":true})"));
        QTRY_VERIFY_WITH_TIMEOUT(app->_edge_on, 3000);

        app->_d_in->replaceAll(QStringLiteral("心臟解剖示意圖"));
        app->_d_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(box.framesOfType(QStringLiteral("draw_request")).size(), 1, 3000);
        box.sendText(QStringLiteral(R"({"type":"draw_start"})"));
        QTRY_COMPARE_WITH_TIMEOUT(app->_status->text(), QStringLiteral("繪圖生成中…"), 3000);
        box.dropAll();
        QTRY_COMPARE_WITH_TIMEOUT(app->_conn->text(), OFFLINE, 3000);
        QCOMPARE(app->_d_in->wholeText(), QStringLiteral("心臟解剖示意圖\n"));

        QTRY_COMPARE_WITH_TIMEOUT(box.connectionCount, 2, 5000);
        QVERIFY(waitConnected(*app));
        box.sendText(QStringLiteral(R"({"type":"edge_ai_state","on":true})"));
        QTRY_VERIFY_WITH_TIMEOUT(app->_edge_on, 3000);
        app->_send_draw();
        QTRY_COMPARE_WITH_TIMEOUT(box.framesOfType(QStringLiteral("draw_request")).size(), 2, 3000);
        box.sendText(QStringLiteral(R"({"type":"draw_result","b64":"%1"})").arg(QLatin1String(PNG_1X1)));
        QTRY_COMPARE_WITH_TIMEOUT(app->_status->text(), QStringLiteral("繪圖完成，可存圖。"), 3000);
        QVERIFY(app->_d_btn->isEnabled());
        QCOMPARE(app->_d_img.size(), QSize(1, 1));
        QCOMPARE(app->_d_b64, QString::fromLatin1(PNG_1X1));
    }

    // ------------------------------------------------------------ a slow reader

    // The box reads 1 MB/s while a 300 MiB recording goes out: the worker
    // waits for each frame to leave, so the client holds the file and little
    // more; the pump keeps its rhythm, and a GUI send returns while the upload
    // is still far from done.
    void slowReaderKeepsMemoryBoundedAndGuiLive()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("box.log"));
        SimProcess sim({QStringLiteral("--slow-read"), QStringLiteral("1000000"), QStringLiteral("--edge-ai-on"),
                        QStringLiteral("--log"), log});
        QVERIFY(sim.started());
        const qint64 fileSize = 314572800;
        const QString recording = sparseFile(dir, QStringLiteral("grand rounds.wav"), fileSize);
        auto app = makeApp(sim.url(), withTimings(quietTimings()));
        QVERIFY(waitConnected(*app));
        QTRY_VERIFY_WITH_TIMEOUT(app->_edge_on, 5000);

        int ticks = 0;
        connect(app.get(), &ResearchWidget::pumped, this, [&] { ++ticks; });
        const qint64 before = liveHeapBytes();
        qint64 peak = before;
        FileDialog::setNextFileName(recording);
        app->_a_btn->click();
        QVERIFY2(app->_asr_busy->load(), qPrintable(app->_status->text()));
        QTRY_VERIFY_WITH_TIMEOUT(readAll(log).contains(QStringLiteral("research_asr_start")), 5000);

        QElapsedTimer clock;
        clock.start();
        ticks = 0;
        while (clock.elapsed() < 2500) {
            QTest::qWait(20);
            peak = std::max(peak, liveHeapBytes());
        }
        const int ticksIn2500ms = ticks;

        // A send from the GUI thread while the worker waits on the slow peer.
        app->_send(msg::digest_list());
        const bool uploadStillRunning = !readAll(log).contains(QStringLiteral("UPLOAD asr"));
        for (int i = 0; i < 25; ++i) {
            QTest::qWait(20);
            peak = std::max(peak, liveHeapBytes());
        }
        qInfo("300 MiB upload to a 1 MB/s reader: live heap +%lld MiB at most, %d pump ticks in 2.5 s",
              (peak - before) >> 20, ticksIn2500ms);
        QVERIFY(uploadStillRunning);
        QVERIFY(app->_asr_busy->load());
        // The file itself, one chunk's text and frame, and what the socket holds.
        QVERIFY2(peak - before < fileSize + 48 * 1024 * 1024,
                 qPrintable(QStringLiteral("%1 MiB").arg((peak - before) >> 20)));
        QVERIFY2(ticksIn2500ms >= 15, qPrintable(QString::number(ticksIn2500ms)));
    }

    // ------------------------------------------------------------ concurrent senders

    // The GUI thread sends thousands of numbered messages while an OCR and a
    // transcription upload stream at the same time: every frame arrives whole,
    // each sender's frames in its own order, and each file reassembles exactly.
    void concurrentSendersKeepFramesWholeAndOrdered()
    {
        QTemporaryDir dir;
        const QByteArray image = patterned(6 * 1024 * 1024 + 12345, 3);
        const QByteArray audio = patterned(10 * 1024 * 1024 + 777, 4);
        FakeBox box;
        auto app = makeApp(box.url(), withTimings(quietTimings()));
        QVERIFY(waitConnected(*app));
        box.sendText(QStringLiteral(R"({"type":"edge_ai_state","on":true})"));
        QTRY_VERIFY_WITH_TIMEOUT(app->_edge_on, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(box.frames.size(), 3, 3000); // the greeting
        const qsizetype greeting = box.frames.size();

        int sent = 0;
        auto sendBatch = [&] {
            for (int i = 0; i < 25; ++i) app->_send(msg::digest_get(QStringLiteral("g%1").arg(sent++)));
        };
        sendBatch();
        FileDialog::setNextFileName(writeFile(dir, QStringLiteral("image.png"), image));
        app->_o_btn->click();
        sendBatch();
        FileDialog::setNextFileName(writeFile(dir, QStringLiteral("audio.wav"), audio));
        app->_a_btn->click();
        QVERIFY(app->_ocr_busy->load() && app->_asr_busy->load());
        QDeadlineTimer deadline(60000);
        while (sent < 3000 || box.framesOfType(QStringLiteral("doc_ocr_end")).isEmpty()
               || box.framesOfType(QStringLiteral("research_asr_end")).isEmpty()) {
            QVERIFY2(!deadline.hasExpired(), "the uploads did not finish");
            sendBatch();
            QTest::qWait(1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(box.framesOfType(QStringLiteral("digest_get")).size(), sent, 20000);

        const QStringList frames = box.frames.mid(greeting);
        int next = 0;
        qsizetype firstChunk = -1, lastChunk = -1, guiBetween = 0;
        for (qsizetype i = 0; i < frames.size(); ++i) {
            const JValue m = parsed(frames[i]);
            QVERIFY2(m.isObject() && m["type"].isString(), qPrintable(frames[i].left(80)));
            const QString type = m["type"].toString();
            if (type == u"digest_get") {
                QCOMPARE(m["date"].toString(), QStringLiteral("g%1").arg(next++));
                if (firstChunk >= 0) ++guiBetween;
            } else if (type.endsWith(QStringLiteral("_chunk"))) {
                if (firstChunk < 0) firstChunk = i;
                lastChunk = i;
            }
        }
        QCOMPARE(next, sent);
        for (const auto &[variant, content, name] :
             {std::tuple{ocr_upload(), image, QStringLiteral("image.png")},
              std::tuple{asr_upload(), audio, QStringLiteral("audio.wav")}}) {
            const Stream s = reassemble(frames, variant);
            QVERIFY2(s.fault.isEmpty(), qPrintable(s.fault));
            QVERIFY(s.ended);
            QCOMPARE(s.name, name);
            QCOMPARE(s.size, qint64(content.size()));
            QVERIFY(s.bytes == content);
        }
        // The senders did overlap: GUI messages went out between upload chunks.
        qInfo("%d GUI messages, %lld of them between the first and the last chunk", sent, qlonglong(guiBetween));
        QVERIFY(firstChunk >= 0 && lastChunk > firstChunk);
        int guiInside = 0;
        for (qsizetype i = firstChunk; i < lastChunk; ++i)
            if (frames[i].contains(QStringLiteral("\"digest_get\""))) ++guiInside;
        QVERIFY(guiInside > 0);
    }

    // ------------------------------------------------------------ ending the program

    // The real program (with a hook that can start an upload), ended by a
    // terminate request, which closes its window as the user's close does.
    void programExitsAtOnce_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("connecting to a listener that never accepts") << "connecting";
        QTest::newRow("uploading to a slow reader") << "uploading";
        QTest::newRow("peer black-holed (stopped)") << "stopped";
        QTest::newRow("uploading to a black-holed peer") << "uploading-stopped";
    }
    void programExitsAtOnce()
    {
        QFETCH(QString, situation);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("box.log"));
        const bool uploading = situation.startsWith(QStringLiteral("uploading"));
        BacklogFullListener backlog;
        QVERIFY(backlog.ready());
        std::unique_ptr<SimProcess> sim;
        QString url = backlog.url();
        if (situation != u"connecting") {
            QStringList args{QStringLiteral("--edge-ai-on"), QStringLiteral("--log"), log};
            if (situation == u"uploading") args << QStringLiteral("--slow-read") << QStringLiteral("200000");
            sim = std::make_unique<SimProcess>(args);
            QVERIFY(sim->started());
            url = sim->url();
        }

        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VESK_RESEARCH_WS"), url);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (uploading)
            env.insert(QStringLiteral("VESK_PROBE_UPLOAD"), sparseFile(dir, QStringLiteral("talk.wav"), 314572800));
        client.setProcessEnvironment(env);
        client.start(QCoreApplication::applicationDirPath() + QStringLiteral("/research_widget_probe"));
        QVERIFY(client.waitForStarted(5000));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += client.readAllStandardOutput()).contains("READY"), 15000);

        if (situation == u"connecting") {
            // Its SYN is out and unanswered (the shipped open time-out is 10 s).
            QTRY_VERIFY_WITH_TIMEOUT(backlog.connectPending(), 15000);
        } else {
            const QString awaited = uploading ? QStringLiteral("research_asr_start") : QStringLiteral("digest_list");
            QTRY_VERIFY_WITH_TIMEOUT(readAll(log).contains(awaited), 15000);
        }
        if (situation.endsWith(QStringLiteral("stopped"))) {
            stopProcess(*sim);
            QTRY_VERIFY_WITH_TIMEOUT(processStopped(sim->process().processId()), 5000);
            if (uploading) { // the upload piles up, unread, in front of the stopped box
                const quint16 port = sim->port();
                QTRY_VERIFY_WITH_TIMEOUT(unreadBytesAt(port) > 1024 * 1024, 10000);
            }
        }

        QElapsedTimer clock;
        clock.start();
        client.terminate();
        const bool finished = client.waitForFinished(5000);
        const qint64 took = clock.elapsed();
        if (sim && situation.endsWith(QStringLiteral("stopped"))) continueProcess(*sim);
        if (!finished) client.kill();
        QVERIFY(finished);
        QVERIFY2(took < 2000, qPrintable(QString::number(took)));
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);
        const QByteArray err = client.readAllStandardError();
        QVERIFY2(!err.contains("QThread") && !err.contains("Sanitizer") && !err.contains("runtime error"),
                 err.constData());
    }
};

QTEST_MAIN(TestFaults)
#include "test_faults.moc"
