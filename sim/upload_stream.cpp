/*
 * Checks an upload for completeness while it streams through: start() opens it, addChunk()
 * decodes, hashes and counts each piece, and finish() turns the gathered state into a verdict.
 * Errors on the way are only remembered, so the stream runs on to its end and reports one problem.
 * finish() and abandon() both leave the object idle for the next upload.
 */
#include "upload_stream.h"

UploadStream::UploadStream()
    : m_hash(QCryptographicHash::Sha256)
{
}

void UploadStream::start(const QString &name, qint64 size)
{
    reset();
    m_phase = Phase::Open;
    m_name = name;
    m_size = size;
}

qint64 UploadStream::addChunk(const QString &base64)
{
    // A chunk before any start message spoils the stream until its end.
    if (m_phase == Phase::Idle) {
        reset();
        m_phase = Phase::OutOfOrder;
    }
    // The strict check comes first because fromBase64() by default skips characters it does not
    // know, which would hash damaged data unnoticed. A refused chunk adds nothing to the count.
    if (!isStrictBase64(base64)) {
        m_badChunk = true;
        return -1;
    }
    const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    m_hash.addData(bytes);
    m_received += bytes.size();
    return bytes.size();
}

UploadOutcome UploadStream::finish()
{
    UploadOutcome outcome;
    outcome.name = m_name;
    outcome.size = m_size;
    outcome.received = m_received;
    outcome.sha256Hex = m_hash.result().toHex();
    // The first match wins: a bad chunk can also leave the byte count short, so it is tested
    // before the sizes.
    if (m_phase != Phase::Open)
        outcome.problem = QStringLiteral("上傳順序錯誤：未先收到開始訊息。");
    else if (m_badChunk)
        outcome.problem = QStringLiteral("上傳資料無法解碼（Base64 格式錯誤）。");
    else if (m_size < 0)
        outcome.problem = QStringLiteral("開始訊息缺少檔案大小。");
    else if (m_received != m_size)
        outcome.problem = QStringLiteral("上傳不完整：宣告 %1 位元組，實收 %2 位元組。")
                              .arg(m_size)
                              .arg(m_received);
    outcome.ok = outcome.problem.isEmpty();
    reset();
    return outcome;
}

UploadOutcome UploadStream::abandon(const QString &why)
{
    UploadOutcome outcome = finish();
    outcome.ok = false;
    outcome.problem = why;
    return outcome;
}

bool UploadStream::isStrictBase64(const QString &text)
{
    const qsizetype size = text.size();
    if (size % 4 != 0)
        return false;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == '=') {
            ++padding;
            continue;
        }
        const bool inAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                                || (c >= '0' && c <= '9') || c == '+' || c == '/';
        // Padding may only close the text.
        if (!inAlphabet || padding > 0)
            return false;
    }
    // QQ== passes with two padding characters, while Q=== fails; empty text passes and decodes to
    // no bytes.
    return padding <= 2;
}

void UploadStream::reset()
{
    m_phase = Phase::Idle;
    m_name.clear();
    m_size = -1;
    m_received = 0;
    m_badChunk = false;
    m_hash.reset();
}
