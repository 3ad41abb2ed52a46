#pragma once
#include <QString>

namespace vesk {

// The root of the public PubMed site; a paper's page is this, its PMID and "/".
extern const QString PUBMED_BASE;

// The address of one paper's PubMed page: every decimal digit, of whatever
// script the citation wrote it in, as its ASCII digit.
QString pubmed_url(const QString &pmid);

// Opens a web address in the user's default browser: the shell's open action
// on Windows, elsewhere "xdg-open" and then "open" from PATH, each started
// detached with the address as its only argument. Never waits, never reports.
void _open_url(const QString &url);

} // namespace vesk
