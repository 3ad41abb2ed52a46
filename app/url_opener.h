#pragma once
#include <QString>

namespace vesk {
// Opens a web address in the user's default browser; never fails towards the caller.
void _open_url(const QString &url);
} // namespace vesk
