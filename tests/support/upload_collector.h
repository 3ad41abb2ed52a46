#pragma once
// A box's view of one kind of upload stream, checked as the frames arrive so
// that uploads of hundreds of MiB need not be kept: every chunk is decoded on
// its own and the joined bytes are hashed.

#include "link/chunking.h"
#include "link/json.h"
#include "link/protocol.h"
#include "link/upload.h"
#include "tests/support/test_support.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QList>
#include <QString>
#include <QTest>

namespace vesk::test {

class UploadCollector {
public:
    UploadCollector(FakeBox &box, const UploadVariant &variant) : m_variant(variant)
    {
        m_connection = QObject::connect(&box, &FakeBox::frameReceived, &box,
                                        [this](const QString &frame) { take(frame); });
    }
    ~UploadCollector() { QObject::disconnect(m_connection); }
    UploadCollector(const UploadCollector &) = delete;
    UploadCollector &operator=(const UploadCollector &) = delete;

    int starts = 0;
    int ends = 0;
    QString name;
    qint64 size = -1;
    QList<qsizetype> dataLengths;  // length of each chunk's `data`, in order
    int fullChunksWithoutPadding = 0; // full chunks whose `data` does not end in "=="
    int undecodable = 0;           // chunks whose `data` is no Base64 by itself
    int outOfOrder = 0;            // chunks or ends outside a start..end stream
    qint64 bytes = 0;              // decoded bytes, all chunks
    QStringList smallFrames;       // the raw text of frames under 2 KiB (start, end, short chunks)

    bool finished() const { return ends > 0; }
    QByteArray sha256() const { return m_hash.result(); }

private:
    void take(const QString &frame)
    {
        JValue v;
        if (!parse_json(frame, v)) return;
        const QString type = v["type"].toString();
        if (type != m_variant.start_type && type != m_variant.chunk_type && type != m_variant.end_type) return;
        if (frame.size() < 2048) smallFrames.append(frame);
        if (type == m_variant.start_type) {
            if (starts > ends) ++outOfOrder;
            ++starts;
            name = v["name"].toString();
            size = qint64(v["size"].toNumber().value);
        } else if (type == m_variant.end_type) {
            if (starts != ends + 1) ++outOfOrder;
            ++ends;
        } else {
            if (starts != ends + 1) ++outOfOrder;
            const QString data = v["data"].toString();
            dataLengths.append(data.size());
            const auto decoded =
                QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) ++undecodable;
            if (decoded.decoded.size() == CHUNK_SIZE && !data.endsWith(QStringLiteral("=="))) ++fullChunksWithoutPadding;
            bytes += decoded.decoded.size();
            m_hash.addData(decoded.decoded);
        }
    }

    UploadVariant m_variant;
    QMetaObject::Connection m_connection;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
};

inline QByteArray file_sha256(const QString &path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (f.open(QIODevice::ReadOnly)) h.addData(&f);
    return h.result();
}

// A file of the given size: pseudo-random bytes, or (sparse) a hole with an
// eight-byte marker at the start of every chunk, so that a chunk sent twice,
// lost or out of place changes what the receiver puts together.
inline bool make_test_file(const QString &path, qint64 size, bool sparse)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    if (sparse) {
        if (!f.resize(size)) return false;
        for (qint64 at = 0; at + 8 <= size; at += CHUNK_SIZE) {
            f.seek(at);
            const qint64 index = at / CHUNK_SIZE + 1;
            f.write(reinterpret_cast<const char *>(&index), 8);
        }
        return true;
    }
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u + quint32(size);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x);
    }
    return f.write(bytes) == size;
}

// Long enough that no ping times out while a peer in the test's own thread is
// busy reading hundreds of MiB; short pauses so that a lost link comes back quickly.
inline LinkTimings uploadTimings()
{
    LinkTimings t;
    t.ping_interval_ms = 600000;
    t.pong_timeout_ms = 600000;
    t.pause_ms = 100;
    t.open_timeout_ms = 2000;
    return t;
}

// An application connected to the box and in research mode.
inline std::unique_ptr<ResearchWidget> researchApp(FakeBox &box)
{
    AppOptions options;
    options.timings = uploadTimings();
    auto app = makeApp(box.url(), options);
    if (!waitConnected(*app)) qFatal("the application did not connect to the test box");
    enterResearchMode(*app);
    return app;
}

// Sends a marker through the application's link and waits until the box has
// it: everything the GUI thread sent before has arrived by then.
inline bool markerArrives(ResearchWidget &app, FakeBox &box)
{
    static int serial = 0;
    const QString date = QStringLiteral("marker-%1").arg(++serial);
    bool arrived = false;
    const auto seen = QObject::connect(&box, &FakeBox::frameReceived, &box, [&](const QString &frame) {
        if (frame.contains(date)) arrived = true;
    });
    app._send(msg::digest_get(date));
    QDeadlineTimer deadline(10000);
    while (!arrived && !deadline.hasExpired()) QTest::qWait(5);
    QObject::disconnect(seen);
    return arrived;
}

// Frames of the given types that the box has received.
inline int framesOfTypes(const FakeBox &box, const QStringList &types)
{
    int n = 0;
    for (const QString &t : types) n += box.framesOfType(t).size();
    return n;
}

} // namespace vesk::test
