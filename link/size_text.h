#pragma once
// Sizes of files as the user reads them.

#include <QString>

namespace vesk {

// How much of a file has gone, "118 / 200 MB", in the unit that suits the
// file's size, with one decimal below ten units. Units are binary (1 MB is
// 1024 × 1024 bytes), as the client's size limits are written ("30MB" is
// 30 MiB). The part sent is rounded down, so that it reads as the whole only
// once all of it has gone.
QString transfer_text(qint64 sent, qint64 total);

} // namespace vesk
