#pragma once
// How a file is cut into upload chunks.

#include <QtGlobal>

namespace vesk {

inline constexpr qint64 CHUNK_SIZE = 262144;

// Number of chunk messages for a file of the given size (0 for an empty file).
inline qint64 chunk_count(qint64 size) { return size <= 0 ? 0 : (size + CHUNK_SIZE - 1) / CHUNK_SIZE; }

// Length of Base64 text for n bytes.
inline qint64 base64_length(qint64 n) { return 4 * ((n + 2) / 3); }

} // namespace vesk
