#include "app/url_opener.h"

namespace vesk {
void _open_url(const QString &) {}
} // namespace vesk
