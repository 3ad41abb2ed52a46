#pragma once
// What the client puts on the clipboard as HTML, for a paste into a word
// processor or a mail: the structure of the text (headings, bold, italics,
// lists, tables, links) and nothing of the dark window's look (no colour, no
// background, no font of the views), so that the text takes the page's own.

#include <QString>
#include <functional>

class QMimeData;
class QTextCursor;
class QTextDocument;

namespace vesk {

// The address a character of a view links to, or an empty text.
using LinkAt = std::function<QString(int pos)>;

// A Markdown text rendered as HTML: Qt's Markdown reader (raw HTML in the
// text stays text), every PMID citation a link to its PubMed page.
QString markdown_paste_html(const QString &markdown);

// What leaves a view for a copy or a drag of its selection: the selected text
// exactly as the view holds it, and HTML with the view's bold, italics and
// links (link_at gives them, by position in the view) and none of its colours
// or fonts. The HTML is made only when someone asks for it.
QMimeData *selection_mime_data(const QTextCursor &selection, const LinkAt &link_at);

// Drops from a document everything but its structure (see above); what is
// kept is what a paste should bring.
void keep_structure_only(QTextDocument &doc);

// The document as HTML, without the default font Qt writes on the body.
QString paste_html(const QTextDocument &doc);

} // namespace vesk
