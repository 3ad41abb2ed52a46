#pragma once
// Reading the PMID links of a view from a test: which runs a character
// carries, which page it opens, which PMIDs have a press action.

#include "app/text_area.h"
#include "app/url_opener.h"
#include "panels/pmid_links.h"

#include <QString>
#include <QStringList>

namespace vesk::test {

// "pmid" and "pmid_<digits>" on a PMID link, nothing elsewhere.
inline QStringList runs_at(const TextBox *view, int pos)
{
    if (const PmidLinks *links = PmidLinks::of(view)) return links->runsAt(pos);
    return PmidLinks::formatRunsAt(view->document(), pos);
}

// The address the link at a character opens, or an empty text.
inline QString link_url_at(const TextBox *view, int pos)
{
    const PmidLinks *links = PmidLinks::of(view);
    return links ? links->urlAt(pos) : QString();
}

// Every PMID with a press action on the view, in sorted order.
inline QStringList pmid_bound(const TextBox *view)
{
    const PmidLinks *links = PmidLinks::of(view);
    return links ? links->bound() : QStringList();
}

} // namespace vesk::test
