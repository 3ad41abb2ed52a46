#include "link/base64.h"

namespace vesk {

QByteArray base64_encode(const char *data, qsizetype size)
{
    return QByteArray::fromRawData(data, size).toBase64();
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
