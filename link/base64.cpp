#include "link/base64.h"

#include <QtEndian>
#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VESK_BASE64_AVX2 1
#endif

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

#ifdef VESK_BASE64_AVX2
// 24 input bytes to 32 characters per step, on processors with AVX2: every
// lane of 12 bytes is spread into 16 six-bit values (shuffle, then two
// multiplies that shift each value into its own byte), which one more
// shuffle turns into alphabet characters by range, then widened to UTF-16.
// Returns how many input bytes it encoded: a multiple of 24, leaving the
// rest (at least 4 bytes whenever the input reaches 32) to the plain path.
__attribute__((target("avx2"))) qsizetype encode_avx2(const uchar *p, qsizetype size, char16_t *out)
{
    if (size < 32) return 0;
    // Each lane holds its 12 bytes at offset 4 (low lane) or 0 (high lane);
    // this puts three bytes b,a,c,b into each 32-bit group.
    const __m256i spread = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1, //
                                           14, 15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5);
    // The value to add to a six-bit value of each range to reach its
    // character: A-Z, a-z, 0-9, "+", "/".
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, //
                                             65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    // The first load cannot start before the data: move it up by four bytes.
    __m256i in = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)),
                                             _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
    qsizetype i = 0;
    for (;;) {
        const __m256i groups = _mm256_shuffle_epi8(in, spread);
        const __m256i hi = _mm256_mulhi_epu16(_mm256_and_si256(groups, _mm256_set1_epi32(0x0FC0FC00)),
                                              _mm256_set1_epi32(0x04000040));
        const __m256i lo = _mm256_mullo_epi16(_mm256_and_si256(groups, _mm256_set1_epi32(0x003F03F0)),
                                              _mm256_set1_epi32(0x01000010));
        const __m256i values = _mm256_or_si256(hi, lo);
        __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
        range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
        const __m256i chars = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(chars)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 16),
                            _mm256_cvtepu8_epi16(_mm256_extracti128_si256(chars, 1)));
        i += 24;
        out += 32;
        // The next load reads 4 bytes back and 28 ahead.
        if (i + 28 > size) break;
        in = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i - 4));
    }
    return i;
}

bool has_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

} // namespace

// Upload chunks are 256 KiB each: where the processor has AVX2 most of a
// chunk takes the vector path above (about three times faster again); the
// plain path does the rest.
void base64_encode_to(const char *data, qsizetype size, char16_t *out)
{
#ifdef VESK_BASE64_AVX2
    if (has_avx2()) {
        const qsizetype done = encode_avx2(reinterpret_cast<const uchar *>(data), size, out);
        base64_encode_plain_to(data + done, size - done, out + done / 3 * 4);
        return;
    }
#endif
    base64_encode_plain_to(data, size, out);
}

// Turns 6 bytes into 8 characters per step, about twice as fast as
// QByteArray::toBase64.
void base64_encode_plain_to(const char *data, qsizetype size, char16_t *out)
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
        error = quadPos == 1 ? QStringLiteral("Base64 文字多出一個字元")
                             : QStringLiteral("Base64 缺少結尾的「=」");
        return false;
    }
    out = bytes;
    return true;
}

} // namespace vesk
