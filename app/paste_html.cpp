#include "app/paste_html.h"

#include "app/url_opener.h"
#include "panels/pmid.h"

#include <QMimeData>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>
#include <vector>

namespace vesk {

namespace {

const QString HTML_MIME = QStringLiteral("text/html");

// Code keeps a fixed-pitch face, named so that any system has one.
const QStringList CODE_FAMILIES = {QStringLiteral("Courier New"), QStringLiteral("monospace")};

struct LinkSpan {
    int start;
    int end;
    QString url;
};

// Only addresses a browser opens as a page become links: a text from the box
// never brings a script or a local file into someone's mail.
bool web_address(const QString &href)
{
    const QString scheme = QUrl(href).scheme().toLower();
    return scheme == u"https" || scheme == u"http";
}

// The character properties a paste keeps; everything else (colours, fonts,
// sizes of the view, the runs' own properties) goes.
QTextCharFormat structure_of(const QTextCharFormat &f)
{
    QTextCharFormat kept;
    static const int properties[] = {QTextFormat::FontWeight,          QTextFormat::FontItalic,
                                     QTextFormat::FontUnderline,       QTextFormat::TextUnderlineStyle,
                                     QTextFormat::FontStrikeOut,       QTextFormat::TextVerticalAlignment,
                                     QTextFormat::FontSizeAdjustment,  QTextFormat::FontFixedPitch};
    for (const int p : properties)
        if (f.hasProperty(p)) kept.setProperty(p, f.property(p));
    if (f.fontFixedPitch()) kept.setFontFamilies(CODE_FAMILIES);
    if (f.isAnchor() && web_address(f.anchorHref())) {
        kept.setAnchor(true);
        kept.setAnchorHref(f.anchorHref());
    }
    return kept;
}

// The look alone taken out of a format that also holds structure: a block's
// character format (which, in a table, is also its cell's).
QTextCharFormat without_look(QTextCharFormat f)
{
    for (const int p : {QTextFormat::ForegroundBrush, QTextFormat::BackgroundBrush, QTextFormat::TextOutline,
                        QTextFormat::TextUnderlineColor, QTextFormat::FontFamilies, QTextFormat::FontStyleName,
                        QTextFormat::FontStyleHint, QTextFormat::FontStyleStrategy, QTextFormat::FontPointSize,
                        QTextFormat::FontPixelSize})
        f.clearProperty(p);
    return f;
}

// A block keeps its heading level, list, indent and alignment, not its colours.
QTextBlockFormat structure_of(QTextBlockFormat f)
{
    f.clearBackground();
    f.clearForeground();
    return f;
}

// Frames and tables keep their layout, not their colours; so do table cells.
// The document's own frame is left alone: Qt writes it as a table of its own
// once its format differs from a new document's.
void clear_frame_colours(QTextFrame *frame)
{
    if (!frame->parentFrame()) {
        for (QTextFrame *child : frame->childFrames()) clear_frame_colours(child);
        return;
    }
    QTextFrameFormat f = frame->frameFormat();
    f.clearBackground();
    f.clearForeground();
    f.clearProperty(QTextFormat::FrameBorderBrush);
    frame->setFrameFormat(f);
    if (auto *table = qobject_cast<QTextTable *>(frame)) {
        for (int r = 0; r < table->rows(); ++r)
            for (int c = 0; c < table->columns(); ++c) {
                QTextTableCell cell = table->cellAt(r, c);
                if (cell.row() != r || cell.column() != c) continue; // spanned
                QTextCharFormat cf = cell.format();
                cf.clearBackground();
                cf.clearForeground();
                for (const int side : {QTextFormat::TableCellTopBorderBrush, QTextFormat::TableCellBottomBorderBrush,
                                       QTextFormat::TableCellLeftBorderBrush, QTextFormat::TableCellRightBorderBrush})
                    cf.clearProperty(side);
                cell.setFormat(cf);
            }
    }
    for (QTextFrame *child : frame->childFrames()) clear_frame_colours(child);
}

void make_link(QTextDocument &doc, int start, int end, const QString &url)
{
    QTextCursor c(&doc);
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(url);
    c.mergeCharFormat(link);
}

void link_citations(QTextDocument &doc)
{
    // The raw text's positions are the document's, table cells included.
    const QString text = doc.toRawText();
    for (const PmidPiece &piece : scan_pmid_citations(text))
        if (piece.isCitation())
            make_link(doc, int(piece.start), int(piece.start + piece.length), pubmed_url(piece.pmid));
}

// Pictures go: a pasted picture from the box's text would be fetched by the
// mail that shows it.
void drop_pictures(QTextDocument &doc)
{
    std::vector<int> pictures;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                for (int i = 0; i < it.fragment().length(); ++i) pictures.push_back(it.fragment().position() + i);
    for (auto it = pictures.rbegin(); it != pictures.rend(); ++it) {
        QTextCursor c(&doc);
        c.setPosition(*it);
        c.deleteChar();
    }
}

// The links of the selection [start, end) of a view, by position in the
// selection. A link's text has a format of its own, so a fragment whose first
// character links nowhere holds no link; within one that does, each
// character is asked (two citations side by side share one fragment).
std::vector<LinkSpan> links_in(const QTextCursor &selection, const LinkAt &link_at)
{
    std::vector<LinkSpan> spans;
    if (!link_at) return spans;
    const int start = selection.selectionStart(), end = selection.selectionEnd();
    const QTextDocument *doc = selection.document();
    for (QTextBlock b = doc->findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const int from = std::max(start, f.position()), to = std::min(end, f.position() + f.length());
            if (from >= to || link_at(f.position()).isEmpty()) continue;
            for (int pos = from; pos < to; ++pos) {
                const QString url = link_at(pos);
                if (url.isEmpty()) continue;
                if (!spans.empty() && spans.back().end == pos - start && spans.back().url == url) ++spans.back().end;
                else spans.push_back({pos - start, pos - start + 1, url});
            }
        }
    }
    return spans;
}

// Text and HTML of one selection; the HTML is made on the first request, as
// Qt's own does: selecting text under X11 offers it at once.
class SelectionMimeData : public QMimeData {
public:
    SelectionMimeData(const QTextCursor &selection, const LinkAt &link_at)
        : m_fragment(selection), m_links(links_in(selection, link_at))
    {
        // The view's own reading of its text: line breaks as newlines, every
        // other character (a no-break space) as it is.
        QString text = selection.selectedText();
        text.replace(QChar::ParagraphSeparator, u'\n');
        setText(text);
    }

    QStringList formats() const override
    {
        QStringList all = QMimeData::formats();
        if (!all.contains(HTML_MIME)) all.append(HTML_MIME);
        return all;
    }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        if (mimeType == HTML_MIME && !m_html) m_html = html();
        if (mimeType == HTML_MIME) {
            if (type.id() == QMetaType::QByteArray) return m_html->toUtf8();
            return *m_html;
        }
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    QString html() const
    {
        QTextDocument doc;
        QTextCursor(&doc).insertFragment(m_fragment);
        keep_structure_only(doc);
        for (const LinkSpan &link : m_links) make_link(doc, link.start, link.end, link.url);
        return paste_html(doc);
    }

    QTextDocumentFragment m_fragment;
    std::vector<LinkSpan> m_links;
    mutable std::optional<QString> m_html;
};

} // namespace

void keep_structure_only(QTextDocument &doc)
{
    struct Change {
        int start;
        int end;
        QTextCharFormat format;
    };
    std::vector<Change> changes;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        QTextCursor c(b);
        c.setBlockFormat(structure_of(b.blockFormat()));
        c.setBlockCharFormat(without_look(b.charFormat()));
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.charFormat().isImageFormat())
                changes.push_back({f.position(), f.position() + f.length(), structure_of(f.charFormat())});
        }
    }
    for (const Change &change : changes) {
        QTextCursor c(&doc);
        c.setPosition(change.start);
        c.setPosition(change.end, QTextCursor::KeepAnchor);
        c.setCharFormat(change.format);
    }
    clear_frame_colours(doc.rootFrame());
}

QString paste_html(const QTextDocument &doc)
{
    QString html = doc.toHtml();
    // Qt names the document's default font (the view's) on the body.
    static const QRegularExpression bodyStyle(QStringLiteral("<body style=\"[^\"]*\">"));
    html.replace(bodyStyle, QStringLiteral("<body>"));
    return html;
}

QString markdown_paste_html(const QString &markdown)
{
    QTextDocument doc;
    doc.setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub
                                                              | QTextDocument::MarkdownNoHTML));
    drop_pictures(doc);
    keep_structure_only(doc);
    link_citations(doc);
    return paste_html(doc);
}

QMimeData *selection_mime_data(const QTextCursor &selection, const LinkAt &link_at)
{
    return new SelectionMimeData(selection, link_at);
}

} // namespace vesk
