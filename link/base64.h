#pragma once
#include <QByteArray>
#include <QString>

namespace vesk {

// Standard Base64 with "=" padding and no line breaks.
QByteArray base64_encode(const char *data, qsizetype size);

// The same text written straight into out, which must hold 4 * ceil(size / 3)
// UTF-16 units: for callers that build a larger text around the Base64 without
// an intermediate copy.
void base64_encode_to(const char *data, qsizetype size, char16_t *out);
// The same without the processor's vector instructions (what
// base64_encode_to falls back to); for comparing the two.
void base64_encode_plain_to(const char *data, qsizetype size, char16_t *out);

// Lenient decoding as used when saving a picture: characters outside the
// alphabet (line breaks, blanks) are skipped, decoding stops at complete
// padding, and a text whose last group lacks its padding is a failure.
// Returns false and sets error on failure.
bool base64_decode_lenient(const QString &text, QByteArray &out, QString &error);

} // namespace vesk
