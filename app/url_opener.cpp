#include "app/url_opener.h"
#include "panels/pmid.h"

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <shellapi.h>
#else
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#endif

namespace vesk {

const QString PUBMED_BASE = QStringLiteral("https://pubmed.ncbi.nlm.nih.gov/");

QString pubmed_url(const QString &pmid)
{
    // A citation may write its digits in any script; the site resolves ASCII only.
    return PUBMED_BASE + pmid_ascii(pmid) + u'/';
}

void _open_url(const QString &url)
{
#ifdef Q_OS_WIN
    // No verb: the shell takes the address's default action, as a double-click
    // would, where naming "open" would miss a handler whose default verb has
    // another name. The address is the one argument; no command interpreter
    // is involved. Whatever the shell answers, nothing else is tried: a second
    // opener could only open the page twice or in the wrong browser.
    ShellExecuteW(nullptr, nullptr, reinterpret_cast<LPCWSTR>(url.utf16()), nullptr, nullptr, SW_SHOWNORMAL);
#else
    for (const QString &name : {QStringLiteral("xdg-open"), QStringLiteral("open")}) {
        const QString program = QStandardPaths::findExecutable(name);
        if (program.isEmpty()) continue;
        // No shell in between, so the address reaches the launcher as one
        // argument whatever characters it holds.
        if (QProcess::startDetached(program, QStringList{url})) return;
    }
#endif
}

} // namespace vesk
