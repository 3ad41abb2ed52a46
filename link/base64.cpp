#include "link/base64.h"

#include <QtEndian>
#include <array>
#include <cstring>

namespace vesk {

QByteArray base64_encode(const char *data, qsizetype size)
{
    return QByteArray::fromRawData(data, size).toBase64();
}

namespace {
const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value, as one 32-bit word of two
// UTF-16 units in memory order.
const std::array<quint32, 4096> &pair_table()
{
    static const std::array<quint32, 4096> table = [] {
        std::array<quint32, 4096> t{};
        for (quint32 i = 0; i < 4096; ++i) {
            const char16_t pair[2] = {char16_t(ALPHABET[i >> 6]), char16_t(ALPHABET[i & 63])};
            std::memcpy(&t[i], pair, sizeof pair);
        }
        return t;
    }();
    return table;
}
} // namespace

// Upload chunks are 256 KiB each; this runs about twice as fast as
// QByteArray::toBase64 by turning 6 bytes into 8 characters per step.
void base64_encode_to(const char *data, qsizetype size, char16_t *out)
{
    const std::array<quint32, 4096> &pairs = pair_table();
    const auto *p = reinterpret_cast<const uchar *>(data);
    qsizetype i = 0;
    for (; i + 8 <= size; i += 6) {
        const quint64 x = qFromBigEndian<quint64>(p + i);
        const quint32 quad[4] = {pairs[(x >> 52) & 0xFFF], pairs[(x >> 40) & 0xFFF], pairs[(x >> 28) & 0xFFF],
                                 pairs[(x >> 16) & 0xFFF]};
        std::memcpy(out, quad, sizeof quad);
        out += 8;
    }
    for (; i + 3 <= size; i += 3) {
        const quint32 v = (quint32(p[i]) << 16) | (quint32(p[i + 1]) << 8) | p[i + 2];
        const quint32 two[2] = {pairs[v >> 12], pairs[v & 0xFFF]};
        std::memcpy(out, two, sizeof two);
        out += 4;
    }
    const qsizetype rest = size - i;
    if (rest > 0) {
        const quint32 v = (quint32(p[i]) << 16) | (rest == 2 ? quint32(p[i + 1]) << 8 : 0);
        out[0] = char16_t(ALPHABET[v >> 18]);
        out[1] = char16_t(ALPHABET[(v >> 12) & 63]);
        out[2] = rest == 2 ? char16_t(ALPHABET[(v >> 6) & 63]) : u'=';
        out[3] = u'=';
    }
}

namespace {
int alphabetValue(char16_t c)
{
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return c - u'a' + 26;
    if (c >= u'0' && c <= u'9') return c - u'0' + 52;
    if (c == u'+') return 62;
    if (c == u'/') return 63;
    return -1;
}
} // namespace

bool base64_decode_lenient(const QString &text, QByteArray &out, QString &error)
{
    QByteArray bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    int quadPos = 0;
    int pads = 0;
    unsigned leftChar = 0;
    int leftBits = 0;
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == u'=') {
            // Padding after two or three characters of a group completes it;
            // whatever follows complete padding is not part of the data.
            if (quadPos >= 2 && quadPos + ++pads >= 4) {
                out = bytes;
                return true;
            }
            continue;
        }
        const int v = alphabetValue(c);
        if (v < 0) continue;
        pads = 0;
        quadPos = (quadPos + 1) & 3;
        leftChar = (leftChar << 6) | unsigned(v);
        leftBits += 6;
        if (leftBits >= 8) {
            leftBits -= 8;
            bytes.append(char((leftChar >> leftBits) & 0xFF));
            leftChar &= (1u << leftBits) - 1;
        }
    }
    if (quadPos != 0) {
        error = quadPos == 1 ? QStringLiteral("Base64 text has one character too many")
                             : QStringLiteral("Base64 padding is missing");
        return false;
    }
    out = bytes;
    return true;
}

} // namespace vesk
