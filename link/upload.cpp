#include "link/upload.h"

#include "link/text_rules.h"
#include "link/base64.h"
#include "link/chunking.h"
#include "link/protocol.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <deque>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace vesk {

const UploadVariant &ocr_upload()
{
    static const UploadVariant v{QStringLiteral("doc_ocr_start"), QStringLiteral("doc_ocr_chunk"),
                                 QStringLiteral("doc_ocr_end"), false};
    return v;
}

const UploadVariant &asr_upload()
{
    static const UploadVariant v{QStringLiteral("research_asr_start"), QStringLiteral("research_asr_chunk"),
                                 QStringLiteral("research_asr_end"), true};
    return v;
}

namespace {

const QString OUT_OF_MEMORY = QStringLiteral("記憶體不足");

// Fresh memory is mapped page by page as the file is read into it and again
// as the chunks are encoded from it; for a recording of hundreds of MiB that
// came to over half the upload's time on virtual machines here. Huge pages,
// where the system grants them, take 512 times fewer mappings.
void prefer_huge_pages(QByteArray &buffer)
{
#ifdef Q_OS_LINUX
    constexpr quintptr huge = quintptr(2) << 20;
    const quintptr begin = (quintptr(buffer.data()) + huge - 1) & ~(huge - 1);
    const quintptr end = (quintptr(buffer.data()) + quintptr(buffer.size())) & ~(huge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    // Elsewhere there is no such hint for memory already allocated (Windows
    // grants large pages only to VirtualAlloc with a privilege users lack).
    Q_UNUSED(buffer);
#endif
}

// The whole file in one read; nothing may be sent before all of it is here.
std::optional<QByteArray> read_whole(const QString &path, QString *error)
{
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = file.errorString();
            return std::nullopt;
        }
        // Read into a buffer of the file's size: readAll() grows its buffer by
        // doubling, so a 300 MiB recording would hold 512 MiB for the whole upload.
        QByteArray content(file.size(), Qt::Uninitialized);
        prefer_huge_pages(content);
        const qint64 n = file.read(content.data(), content.size());
        if (n >= 0) {
            content.resize(n);
            if (!file.atEnd()) content += file.readAll(); // grown since it was picked
        }
        if (n < 0 || file.error() != QFileDevice::NoError) {
            *error = file.errorString();
            return std::nullopt;
        }
        file.close();
        return content;
    } catch (const std::bad_alloc &) {
        *error = OUT_OF_MEMORY;
        return std::nullopt;
    }
}

// A chunk message's text around its data: the wire form of the message with
// an empty `data` (its last member), cut where the data goes.
struct ChunkEnvelope {
    QString head;
    QString tail;
};

ChunkEnvelope chunk_envelope(const QString &type)
{
    const QString empty = QString::fromLatin1(write_json(msg::upload_chunk(type, QString())));
    const qsizetype at = empty.lastIndexOf(QStringLiteral("\"\"")) + 1;
    return {empty.left(at), empty.mid(at)};
}

// The chunk message, written in one pass into frame: Base64 needs no escaping,
// so this is exactly the text that write_json would give, without its
// intermediate copies. frame's storage is reused from chunk to chunk once the
// link has let go of the previous message (else it is copied on write).
void write_chunk_frame(QString &frame, const ChunkEnvelope &envelope, const char *bytes, qsizetype n)
{
    const qsizetype head = envelope.head.size();
    const qsizetype body = base64_length(n);
    frame.resize(head + body + envelope.tail.size());
    char16_t *out = reinterpret_cast<char16_t *>(frame.data());
    std::memcpy(out, envelope.head.utf16(), size_t(head) * sizeof(char16_t));
    base64_encode_to(bytes, n, out + head);
    std::memcpy(out + head + body, envelope.tail.utf16(), size_t(envelope.tail.size()) * sizeof(char16_t));
}

QString wire(const JValue &message) { return QString::fromLatin1(write_json(message)); }

// The messages of one upload in the order they were handed to the link, each
// kept until it has settled: left whole, or not sent. Messages settle in the
// order they were handed over (a connection's frames leave in order, and a
// connection has settled all of its own before the link opens the next), so
// the front is all that needs looking at.
class StreamLedger {
public:
    explicit StreamLedger(UploadProgress *progress) : m_progress(progress) {}

    void handed(std::shared_ptr<FrameWaiter> frame, qint64 file_bytes)
    {
        if (!frame) {
            count_not_sent();
            return;
        }
        m_open.push_back({std::move(frame), file_bytes});
        take_settled(false);
    }

    // Counts the messages at the front that have settled; with `wait`, waits
    // until every one has.
    void take_settled(bool wait)
    {
        while (!m_open.empty()) {
            const Open &front = m_open.front();
            std::optional<bool> left = front.frame->settled();
            if (!left) {
                if (!wait) return;
                left = front.frame->wait_settled();
            }
            if (*left) {
                ++m_leftWhole;
                m_sentBytes += front.file_bytes;
                if (m_progress) m_progress->sent.store(m_sentBytes, std::memory_order_relaxed);
            } else {
                count_not_sent();
            }
            m_open.pop_front();
        }
    }

    qint64 not_sent() const { return m_notSent; }
    qint64 left_whole() const { return m_leftWhole; }
    // A message of the stream did not reach the box: the box can make
    // nothing of the rest, and a new connection knows nothing of this stream.
    bool broken() const { return m_notSent > 0; }

private:
    void count_not_sent()
    {
        ++m_notSent;
        if (m_progress) m_progress->not_sent.store(m_notSent, std::memory_order_relaxed);
    }

    struct Open {
        std::shared_ptr<FrameWaiter> frame;
        qint64 file_bytes; // of the file, in this message
    };
    UploadProgress *m_progress;
    std::deque<Open> m_open;
    qint64 m_notSent = 0;
    qint64 m_leftWhole = 0;
    qint64 m_sentBytes = 0;
};

void send_chunks(const QByteArray &content, const UploadVariant &variant, const UploadPorts &ports,
                 StreamLedger &ledger)
{
    const ChunkEnvelope envelope = chunk_envelope(variant.chunk_type);
    QString frame;
    for (qint64 offset = 0; offset < content.size(); offset += CHUNK_SIZE) {
        const qint64 n = std::min<qint64>(CHUNK_SIZE, content.size() - offset);
        // Encoded only now, over the previous one: with a send that waits for
        // the frames before the last one to leave, no more than three chunks'
        // texts exist at a time (this one and two in the socket).
        write_chunk_frame(frame, envelope, content.constData() + offset, n);
        ledger.handed(ports.send(frame), n);
        if (ledger.broken()) return;
    }
}

// Reads and sends the whole stream and waits until all of it has left.
// Returns true when every message left whole; otherwise fills `failure`.
bool stream_file(const QString &path, const UploadVariant &variant, const UploadPorts &ports, QString *failure)
{
    const std::optional<QByteArray> content = read_whole(path, failure);
    if (!content) return false;
    if (ports.progress) {
        ports.progress->sent.store(0);
        ports.progress->not_sent.store(0);
        ports.progress->total.store(content->size());
    }
    StreamLedger ledger(ports.progress.get());
    // The stream stops at the first message that does not reach the box. The
    // rest would follow a lost message, or go to a new connection that never
    // saw the start: hundreds of megabytes the box would read for nothing,
    // ahead of everything else on the link.
    ledger.handed(ports.send(wire(msg::upload_start(variant.start_type, base_name(path), content->size()))), 0);
    if (!ledger.broken()) send_chunks(*content, variant, ports, ledger);
    if (!ledger.broken()) ledger.handed(ports.send(wire(msg::upload_end(variant.end_type))), 0);
    // The closing note means the box has the whole stream: the end message
    // too must have left, not merely be queued behind the rest.
    ledger.take_settled(true);
    if (!ledger.broken()) return true;
    const qint64 messages = 2 + (content->size() + CHUNK_SIZE - 1) / CHUNK_SIZE;
    *failure = QStringLiteral("%1 則訊息中有 %2 則未送出").arg(messages).arg(messages - ledger.left_whole());
    return false;
}

// Clears a flag when it goes out of scope, however the scope is left, or
// earlier on request.
class ClearOnExit {
public:
    explicit ClearOnExit(std::atomic<bool> *flag) : m_flag(flag) {}
    ~ClearOnExit() { clear(); }
    ClearOnExit(const ClearOnExit &) = delete;
    ClearOnExit &operator=(const ClearOnExit &) = delete;
    void clear()
    {
        if (m_flag) m_flag->store(false);
        m_flag = nullptr;
    }

private:
    std::atomic<bool> *m_flag;
};

// The worker's last steps, whatever happened before: the one closing report,
// then the running flag. Cleared only after the report is on its way, so
// that no report of this worker can come after a new upload's first text.
void finish_upload(const UploadVariant &variant, const UploadPorts &ports, bool ok, const QString &failure,
                   ClearOnExit &running)
{
    if (!ok && ports.busy) ports.busy->store(false);
    try {
        if (!ok) ports.post_status(QStringLiteral("上傳失敗: ") + failure, UploadTone::Error);
        else if (variant.announce_transcribing) ports.post_status(QStringLiteral("已上傳，轉錄中…"), UploadTone::Info);
        if (ports.finished) ports.finished(ok);
    } catch (...) {
        // A report that cannot even be posted (no memory left) is dropped.
    }
    running.clear();
}

QString describe_current_exception()
{
    try {
        throw;
    } catch (const std::bad_alloc &) {
        return OUT_OF_MEMORY;
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what()); // the system's own words
    } catch (...) {
        return QStringLiteral("未預期的錯誤");
    }
}

} // namespace

void run_upload(const QString &path, const UploadVariant &variant, const UploadPorts &ports)
{
    ClearOnExit running(ports.running.get());
    QString failure;
    bool ok = false;
    try {
        ok = stream_file(path, variant, ports, &failure);
    } catch (...) {
        // Running out of memory while a message is built, or anything else
        // thrown on the way: the upload has failed, the program goes on.
        failure = describe_current_exception();
    }
    finish_upload(variant, ports, ok, failure, running);
}

void start_upload(const QString &path, const UploadVariant &variant, const UploadPorts &ports)
{
    try {
        auto body = [path, variant, ports] {
            try {
                run_upload(path, variant, ports);
            } catch (...) {
                // Nothing may escape a thread: it would end the program.
            }
        };
        if (ports.launch) ports.launch(std::move(body));
        else std::thread(std::move(body)).detach();
    } catch (...) {
        // No thread: the upload never started, and nothing else will clear the flags.
        const QString failure = describe_current_exception();
        ClearOnExit running(ports.running.get());
        finish_upload(variant, ports, false, failure, running);
    }
}

std::optional<qint64> file_size(const QString &path, QString *error)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(QFileInfo(path).filesystemFilePath(), ec);
    if (ec) {
        if (error) *error = QString::fromLocal8Bit(ec.message());
        return std::nullopt;
    }
    return qint64(size);
}

} // namespace vesk
