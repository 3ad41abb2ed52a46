// Uploads a 300 MiB recording through the client's real pick action and
// sender to a counting peer on loopback, then pushes the very same messages,
// encoded beforehand, through a plain WebSocket client: the second figure is
// what this machine's loopback and WebSocket stack allow at best.
//
// The two senders take turns, ROUNDS times each, and the medians are
// compared, so that drift in the machine's speed hits both alike. Single
// rounds here vary by a third either way (a shared virtual machine), hence
// seven of each; the median of the rounds' own ratios is printed as well.
//
// Prints one figure per line ("name value"):
//   upload.client_mib_s            the client: start message to end message at the peer (median)
//   upload.plain_mib_s             the plain client: the same span (median)
//   upload.ratio                   client / plain                               (target >= 0.8)
//   upload.ratio_of_rounds         the median of each round's client / plain
//   upload.client_read_ms          the client: pick to start message at the peer, the whole
//                                  file being read into memory meanwhile (median)
//   upload.client_end_to_end_mib_s the client: pick to end message at the peer (median)
//   upload.peak_rss_above_idle_mib the client's peak resident memory above its idle level
//                                  before the pick (largest of the rounds)
//   upload.rss_budget_mib          file size + 32 MiB                           (target: peak <= budget)
//   upload.pump_gap_max_ms         the longest gap between two pump ticks while uploading
//                                  (largest of the rounds)                      (target <= 150)

#include "app/file_dialog.h"
#include "app/research_widget.h"
#include "bench/bench_support.h"
#include "link/base64.h"
#include "link/chunking.h"
#include "link/protocol.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace vesk;
using namespace vesk::bench;

namespace {

// The transcription panel's limit; VESK_BENCH_UPLOAD_BYTES overrides it for a quick look.
const qint64 FILE_SIZE = qEnvironmentVariableIsSet("VESK_BENCH_UPLOAD_BYTES")
                             ? qEnvironmentVariable("VESK_BENCH_UPLOAD_BYTES").toLongLong()
                             : 314572800;
constexpr double MIB = 1024.0 * 1024.0;
constexpr int ROUNDS = 7;

qint64 now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The recording made for the run; removed however the run ends.
QString g_madeFile;

[[noreturn]] void fail(const char *what, const QString &detail = {})
{
    std::fprintf(stderr, "%s%s%s\n", what, detail.isEmpty() ? "" : ": ", qPrintable(detail));
    if (!g_madeFile.isEmpty()) {
        QFile::remove(g_madeFile);
        QDir().rmdir(QFileInfo(g_madeFile).absolutePath());
    }
    std::_Exit(2);
}

// ------------------------------------------------------------ the counting peer

// What the peer has seen of the current phase.
struct PeerStats {
    std::atomic<qint64> payload_bytes{0}; // of every text frame
    std::atomic<qint64> frames{0};
    std::atomic<qint64> start_ns{0}; // arrival of the upload's start message
    std::atomic<qint64> end_ns{0};   // arrival of the upload's end message

    void reset()
    {
        payload_bytes = 0;
        frames = 0;
        start_ns = 0;
        end_ns = 0;
    }
};

// A WebSocket peer on 127.0.0.1 that parses frame headers and counts payload
// bytes. It unmasks only short frames (to recognise start and end messages);
// the big chunk payloads are skipped unread, so the peer costs next to nothing.
class CountingPeer {
public:
    explicit CountingPeer(PeerStats &stats) : m_stats(stats)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(m_listen, 8) != 0)
            fail("the counting peer cannot listen");
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        std::thread([this] { acceptLoop(); }).detach();
    }

    quint16 port() const { return m_port; }

private:
    void acceptLoop()
    {
        for (;;) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) return;
            std::thread([this, fd] { serve(fd); }).detach();
        }
    }

    static bool sendAll(int fd, const char *data, size_t n)
    {
        while (n) {
            const ssize_t k = ::send(fd, data, n, MSG_NOSIGNAL);
            if (k <= 0) return false;
            data += k;
            n -= size_t(k);
        }
        return true;
    }

    void serve(int fd)
    {
        std::vector<char> buf(1 << 20);
        std::string request;
        size_t leftover = 0;
        // Handshake.
        for (;;) {
            const ssize_t k = ::recv(fd, buf.data(), buf.size(), 0);
            if (k <= 0) { ::close(fd); return; }
            request.append(buf.data(), size_t(k));
            const size_t endOfHead = request.find("\r\n\r\n");
            if (endOfHead == std::string::npos) continue;
            leftover = request.size() - (endOfHead + 4);
            std::memcpy(buf.data(), request.data() + endOfHead + 4, leftover);
            break;
        }
        QByteArray key;
        for (const QByteArray &line : QByteArray::fromStdString(request).split('\n'))
            if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        const QByteArray reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Accept: " + accept + "\r\n\r\n";
        if (!sendAll(fd, reply.constData(), size_t(reply.size()))) { ::close(fd); return; }
        // As a box in research mode would answer the greeting.
        const QByteArray state = R"({"type": "edge_ai_state", "on": true})";
        QByteArray frame;
        frame.append(char(0x81)).append(char(state.size())).append(state);
        sendAll(fd, frame.constData(), size_t(frame.size()));

        parseFrames(fd, buf, leftover);
        ::close(fd);
    }

    void parseFrames(int fd, std::vector<char> &buf, size_t have)
    {
        unsigned char head[14];
        size_t headHave = 0, headNeed = 2;
        quint64 payloadLeft = 0;
        bool inPayload = false;
        unsigned char mask[4] = {};
        std::string small;     // a short payload, unmasked
        bool keepSmall = false;
        quint64 payloadPos = 0;
        bool first = true;
        for (;;) {
            if (!first || have == 0) {
                const ssize_t k = ::recv(fd, buf.data(), buf.size(), 0);
                if (k <= 0) return;
                have = size_t(k);
            }
            first = false;
            size_t i = 0;
            while (i < have) {
                if (!inPayload) {
                    head[headHave++] = static_cast<unsigned char>(buf[i++]);
                    if (headHave == 2) {
                        const unsigned len7 = head[1] & 0x7F;
                        headNeed = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((head[1] & 0x80) ? 4 : 0);
                    }
                    if (headHave < headNeed) continue;
                    const unsigned len7 = head[1] & 0x7F;
                    size_t p = 2;
                    quint64 len = len7;
                    if (len7 == 126) { len = (quint64(head[2]) << 8) | head[3]; p = 4; }
                    else if (len7 == 127) { len = 0; for (int b = 0; b < 8; ++b) len = (len << 8) | head[2 + b]; p = 10; }
                    if (head[1] & 0x80) std::memcpy(mask, head + p, 4);
                    else std::memset(mask, 0, 4);
                    const unsigned opcode = head[0] & 0x0F;
                    if (opcode == 0x8) return; // close
                    payloadLeft = len;
                    payloadPos = 0;
                    keepSmall = len <= 256;
                    small.clear();
                    headHave = 0;
                    headNeed = 2;
                    inPayload = true;
                    if (len == 0) { inPayload = false; frameDone(fd, opcode, small); }
                    continue;
                }
                const size_t take = size_t(std::min<quint64>(payloadLeft, have - i));
                if (keepSmall)
                    for (size_t j = 0; j < take; ++j, ++payloadPos)
                        small.push_back(char(buf[i + j] ^ mask[payloadPos & 3]));
                i += take;
                payloadLeft -= take;
                if (payloadLeft == 0) {
                    inPayload = false;
                    frameDone(fd, head[0] & 0x0F, small);
                    m_stats.payload_bytes += qint64(keepSmall ? small.size() : 0);
                }
                if (!keepSmall) m_stats.payload_bytes += qint64(take);
            }
        }
    }

    void frameDone(int fd, unsigned opcode, const std::string &small)
    {
        if (opcode == 0x9) { // a ping: answered as a box does, or the client's link gives up after 40 s
            std::string pong{char(0x8A), char(small.size())};
            pong += small;
            sendAll(fd, pong.data(), pong.size());
            return;
        }
        if (opcode != 0x1) return;
        ++m_stats.frames;
        if (small.find("_start\"") != std::string::npos) m_stats.start_ns = now_ns();
        if (small.find("_end\"") != std::string::npos) m_stats.end_ns = now_ns();
    }

    PeerStats &m_stats;
    int m_listen = -1;
    quint16 m_port = 0;
};

// ------------------------------------------------------------ memory

qint64 status_kib(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::stoll(line.substr(n + 1));
    return -1;
}

void reset_peak_rss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// ------------------------------------------------------------ the file

void make_file(const QString &path)
{
    QFile f(path);
    g_madeFile = path;
    if (!f.open(QIODevice::WriteOnly)) fail("cannot create the recording", path);
    // Incompressible-looking bytes, so nothing along the way can shortcut them.
    QByteArray block(8 << 20, Qt::Uninitialized);
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (qint64 written = 0; written < FILE_SIZE; written += block.size()) {
        auto *w = reinterpret_cast<quint64 *>(block.data());
        for (qsizetype i = 0; i < block.size() / 8; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w[i] = x;
        }
        f.write(block.constData(), std::min<qint64>(block.size(), FILE_SIZE - written));
    }
    f.close();
}

// Runs the event loop until done() holds; false on time-out. Polled by a
// timer so the waiting itself costs no CPU that the upload could use.
bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, [&] { loop.exit(1); });
    poll.start(1);
    return loop.exec() == 0;
}

// ------------------------------------------------------------ the two senders

// The peer must have seen at least every chunk's Base64 text, or it has not
// counted what it was sent.
void check_counted(const PeerStats &stats, const char *who)
{
    if (stats.payload_bytes.load() < base64_length(FILE_SIZE) || stats.start_ns.load() == 0)
        fail("the peer did not count a whole upload from", QString::fromLatin1(who));
}

struct ClientRound {
    double stream_mib_s = 0;
    double end_to_end_mib_s = 0;
    double read_ms = 0;
    double peak_above_idle_mib = 0;
    double pump_gap_ms = 0;
    double pump_gap_read_ms = 0; // of which while the file was read
};

ClientRound client_round(ResearchWidget &app, const QString &path, PeerStats &stats)
{
    // Let the previous round's memory settle before taking the idle level.
    wait_until([] { return false; }, 300);
    app._asr_busy->store(false); // as the box's final reply would
    const qint64 idle_kib = status_kib("VmRSS");

    qint64 sampled_kib = idle_kib;
    QTimer sampler;
    sampler.setTimerType(Qt::PreciseTimer);
    QObject::connect(&sampler, &QTimer::timeout, &sampler,
                     [&] { sampled_kib = std::max(sampled_kib, status_kib("VmRSS")); });
    std::vector<qint64> ticks_ns;
    ticks_ns.reserve(4096);
    const QMetaObject::Connection ticks =
        QObject::connect(&app, &ResearchWidget::pumped, &sampler, [&](int) { ticks_ns.push_back(now_ns()); });

    stats.reset();
    reset_peak_rss();
    sampler.start(5);
    FileDialog::setNextFileName(path);
    const qint64 t0 = now_ns();
    app._pick_asr();
    if (!app._asr_busy->load()) fail("the pick did not start an upload", app._status->text());
    const QString uploaded = QStringLiteral("已上傳，轉錄中…");
    if (!wait_until([&] { return stats.end_ns.load() != 0 && app._status->text() == uploaded; }, 300000))
        fail("the upload did not finish", app._status->text());
    sampler.stop();
    QObject::disconnect(ticks);
    check_counted(stats, "the client");
    const qint64 hwm_kib = status_kib("VmHWM");

    ClientRound r;
    const qint64 start = stats.start_ns.load(), end = stats.end_ns.load();
    r.stream_mib_s = FILE_SIZE / MIB / ((end - start) / 1e9);
    r.end_to_end_mib_s = FILE_SIZE / MIB / ((end - t0) / 1e9);
    r.read_ms = (start - t0) / 1e6;
    r.peak_above_idle_mib = (std::max(hwm_kib, sampled_kib) - idle_kib) / 1024.0;
    // Gaps that end after the pick and begin before the end message arrived.
    for (size_t i = 1; i < ticks_ns.size(); ++i) {
        if (ticks_ns[i] < t0 || ticks_ns[i - 1] > end) continue;
        const double gap = (ticks_ns[i] - ticks_ns[i - 1]) / 1e6;
        r.pump_gap_ms = std::max(r.pump_gap_ms, gap);
        if (ticks_ns[i - 1] < start) r.pump_gap_read_ms = std::max(r.pump_gap_read_ms, gap);
    }
    return r;
}

// The same messages as the client sends, written once beforehand.
std::vector<QString> plain_messages(const QString &path)
{
    std::vector<QString> messages;
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    const QByteArray content = f.readAll();
    const UploadVariant &v = asr_upload();
    messages.reserve(size_t(chunk_count(content.size()) + 2));
    messages.push_back(QString::fromLatin1(
        write_json(msg::upload_start(v.start_type, QStringLiteral("rec.wav"), content.size()))));
    for (qint64 off = 0; off < content.size(); off += CHUNK_SIZE) {
        const qint64 n = std::min<qint64>(CHUNK_SIZE, content.size() - off);
        const QString data = QString::fromLatin1(base64_encode(content.constData() + off, n));
        messages.push_back(QString::fromLatin1(write_json(msg::upload_chunk(v.chunk_type, data))));
    }
    messages.push_back(QString::fromLatin1(write_json(msg::upload_end(v.end_type))));
    return messages;
}

// Those messages pushed by a bare QWebSocket that keeps less than one chunk
// waiting in its buffer.
double plain_round(const std::vector<QString> &messages, PeerStats &stats, quint16 port)
{
    QWebSocket ws;
    size_t next = 0;
    auto pushMore = [&] {
        // (bytesWritten also reports the handshake, before the socket is open)
        if (ws.state() != QAbstractSocket::ConnectedState) return;
        while (next < messages.size() && ws.bytesToWrite() < CHUNK_SIZE) ws.sendTextMessage(messages[next++]);
    };
    QObject::connect(&ws, &QWebSocket::bytesWritten, &ws, pushMore);
    QObject::connect(&ws, &QWebSocket::connected, &ws, pushMore);
    stats.reset();
    ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    if (!wait_until([&] { return stats.end_ns.load() != 0; }, 300000)) fail("the plain upload did not finish");
    ws.abort();
    check_counted(stats, "the plain client");
    return FILE_SIZE / MIB / ((stats.end_ns.load() - stats.start_ns.load()) / 1e9);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    PeerStats stats;
    CountingPeer peer(stats);
    // Only ever the peer on loopback.
    qputenv("VESK_RESEARCH_WS", QStringLiteral("ws://127.0.0.1:%1").arg(peer.port()).toUtf8());
    init_default_ws();

    QApplication qapp(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 2;
    const QString path = dir.filePath(QStringLiteral("錄音 300MiB.wav"));
    make_file(path);

    auto app = std::make_unique<ResearchWidget>();
    if (!wait_until([&] { return app->connected() && app->_edge_on; }, 10000))
        fail("the client did not reach research mode");

    // Written once: making 800 MiB of text anew for every round kept the
    // machine's memory management busy into the next round.
    const std::vector<QString> messages = plain_messages(path);
    std::vector<double> client, plain, read, endToEnd, ratios;
    double peak = 0, gap = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const ClientRound c = client_round(*app, path, stats);
        client.push_back(c.stream_mib_s);
        endToEnd.push_back(c.end_to_end_mib_s);
        read.push_back(c.read_ms);
        peak = std::max(peak, c.peak_above_idle_mib);
        gap = std::max(gap, c.pump_gap_ms);
        plain.push_back(plain_round(messages, stats, peer.port()));
        ratios.push_back(client.back() / plain.back());
        std::fprintf(stderr,
                     "round %d: client %.1f MiB/s (read %.0f ms, peak +%.1f MiB, pump gap %.1f ms, %.1f ms while "
                     "reading), plain %.1f MiB/s\n",
                     round + 1, c.stream_mib_s, c.read_ms, c.peak_above_idle_mib, c.pump_gap_ms, c.pump_gap_read_ms,
                     plain.back());
    }

    QFile::remove(path);
    dir.remove();

    std::printf("upload.file_mib %.0f\n", FILE_SIZE / MIB);
    std::printf("upload.client_mib_s %.1f\n", median(client));
    std::printf("upload.plain_mib_s %.1f\n", median(plain));
    std::printf("upload.ratio %.2f\n", median(client) / median(plain));
    std::printf("upload.ratio_of_rounds %.2f\n", median(ratios));
    std::printf("upload.client_read_ms %.0f\n", median(read));
    std::printf("upload.client_end_to_end_mib_s %.1f\n", median(endToEnd));
    std::printf("upload.peak_rss_above_idle_mib %.1f\n", peak);
    std::printf("upload.rss_budget_mib %.0f\n", FILE_SIZE / MIB + 32);
    std::printf("upload.pump_gap_max_ms %.1f\n", gap);
    std::fflush(stdout);
    // The peer's threads block in accept/recv and the link thread runs on:
    // end here rather than unwind under them.
    std::_Exit(0);
}
