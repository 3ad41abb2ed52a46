#include "link/upload.h"

#include "link/text_rules.h"
#include "link/base64.h"
#include "link/chunking.h"
#include "link/protocol.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>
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
        *error = QStringLiteral("out of memory");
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

void send_chunks(const QByteArray &content, const UploadVariant &variant, const UploadPorts &ports)
{
    const ChunkEnvelope envelope = chunk_envelope(variant.chunk_type);
    QString frame;
    for (qint64 offset = 0; offset < content.size(); offset += CHUNK_SIZE) {
        const qint64 n = std::min<qint64>(CHUNK_SIZE, content.size() - offset);
        // Encoded only now, over the previous one: with a send that waits for
        // the frames before the last one to leave, no more than three chunks'
        // texts exist at a time (this one and two in the socket).
        write_chunk_frame(frame, envelope, content.constData() + offset, n);
        ports.send(frame);
    }
}

} // namespace

void run_upload(const QString &path, const UploadVariant &variant, const UploadPorts &ports)
{
    QString error;
    const std::optional<QByteArray> content = read_whole(path, &error);
    if (!content) {
        ports.busy->store(false);
        ports.post_status(QStringLiteral("上傳失敗: ") + error, UploadTone::Error);
        return;
    }
    ports.send(wire(msg::upload_start(variant.start_type, base_name(path), content->size())));
    send_chunks(*content, variant, ports);
    ports.send(wire(msg::upload_end(variant.end_type)));
    if (variant.announce_transcribing) ports.post_status(QStringLiteral("已上傳，轉錄中…"), UploadTone::Info);
}

void start_upload(const QString &path, const UploadVariant &variant, UploadPorts ports)
{
    std::thread([path, variant, ports = std::move(ports)] { run_upload(path, variant, ports); }).detach();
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
