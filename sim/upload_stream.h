#pragma once

// One file arriving as a start message, Base64 chunk messages and an end
// message. The bytes are only hashed and counted, never kept, so a 300 MiB
// recording costs no more memory than a small picture.

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

struct UploadOutcome
{
    QString name;
    qint64 size = -1;     // as announced; -1 when no start message gave one
    qint64 received = 0;  // decoded bytes
    bool ok = false;
    QByteArray sha256Hex;
    QString problem;      // why it failed, in the box's words; empty when ok
};

class UploadStream
{
public:
    UploadStream();

    bool isActive() const { return m_phase != Phase::Idle; }

    // An announced size that is missing or not a whole number is given as -1.
    void start(const QString &name, qint64 size);
    // Returns the number of decoded bytes, or -1 when `base64` is not
    // standard padded Base64. Each chunk is decoded on its own.
    qint64 addChunk(const QString &base64);
    UploadOutcome finish();
    // The stream ends without its end message (connection lost, or replaced
    // by a new start).
    UploadOutcome abandon(const QString &why);

    static bool isStrictBase64(const QString &text);

private:
    enum class Phase { Idle, Open, OutOfOrder };

    void reset();

    Phase m_phase = Phase::Idle;
    QString m_name;
    qint64 m_size = -1;
    qint64 m_received = 0;
    bool m_badChunk = false;
    QCryptographicHash m_hash;
};
