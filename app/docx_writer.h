#pragma once
// A Word document (.docx) from the Markdown text of a view: Qt's own Markdown
// reader parses it, and the document it gives is written as WordprocessingML.
// No widgets: callable from any thread that has a QGuiApplication.

#include <QByteArray>
#include <QString>

namespace vesk {

// The bytes of a .docx file that holds the text rendered: headings as Word's
// Heading styles, bold, italic and struck-out runs, bullet and numbered lists
// as Word lists, tables as Word tables, code in a monospace style, and every
// PMID citation a hyperlink to its PubMed page. HTML in the text stays text.
// On failure (the zip library's), returns an empty array and sets *error.
QByteArray markdown_to_docx(const QString &markdown, QString *error = nullptr);

} // namespace vesk
