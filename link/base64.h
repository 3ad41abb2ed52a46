#pragma once
#include <QByteArray>
#include <QString>

namespace vesk {

// Standard Base64 with "=" padding and no line breaks.
QByteArray base64_encode(const char *data, qsizetype size);

// Lenient decoding as used when saving a picture: characters outside the
// alphabet (line breaks, blanks) are skipped, decoding stops at complete
// padding, and a text whose last group lacks its padding is a failure.
// Returns false and sets error on failure.
bool base64_decode_lenient(const QString &text, QByteArray &out, QString &error);

} // namespace vesk
