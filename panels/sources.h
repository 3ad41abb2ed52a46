#pragma once
// One line of the sources block that follows a literature answer.

#include "link/json.h"

#include <QString>

namespace vesk {

// A text element gives itself, trimmed. A record gives "[tag] title — source"
// from its tag, title and source fields (each trimmed; the brackets only with
// a tag, the source only when it differs from the title), trimmed once more.
// Any other element gives the empty line, which the caller skips.
QString _fmt_src(const JValue &item);

} // namespace vesk
