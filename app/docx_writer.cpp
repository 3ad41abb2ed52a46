/*
 * Turns Markdown into the bytes of a .docx file held in memory. Qt parses the text into a
 * QTextDocument, one walk over its frames builds the body XML, and libzip packs that with the
 * fixed style, type and relationship parts. During the walk, WordBody also collects the lists and
 * link targets it meets, so the numbering and relationship parts can be made only after the walk
 * has ended. The parts refer to one another by plain strings and numbers: style ids, list numbers
 * and relationship ids have to agree between the functions that write them.
 */
#include "app/docx_writer.h"

#include "app/url_opener.h"
#include "panels/pmid.h"

#include <QFont>
#include <QHash>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <zip.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace vesk {

namespace {

constexpr int LIST_LEVELS = 9;                     // Word's list levels 0..8
// In twips, twentieths of a point: 11906 - 2880 = 9026. The page size and margins here have to
// match the ones that document_xml writes.
constexpr int TEXT_WIDTH_TWIPS = 11906 - 2 * 1440; // A4 less both margins
// linkId and document_relationships both count from here. Another fixed relationship would take
// rId3, so this number has to move with it.
constexpr int FIRST_LINK_ID = 3;                   // rId1 styles, rId2 numbering
constexpr int BULLET_LIST = 0;                     // the abstract numberings of numbering.xml
constexpr int NUMBERED_LIST = 1;

// These two are declared on the document's root element, where they give the w: and r: prefixes of
// the body their meaning.
const QString W_NS = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
const QString R_NS = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

// XML 1.0 takes no control characters but tab and line ends, no lone
// surrogate and neither U+FFFE nor U+FFFF: such characters are left out.
bool allowed_in_xml(char32_t c)
{
    if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    return c != 0xFFFE && c != 0xFFFF;
}

// Serves element text and attribute values alike, which is why the double quote is replaced too.
// It works on whole code points, so a character outside the basic plane is tested and copied as
// one.
void append_escaped(QString &out, QStringView text)
{
    for (const char32_t c : text.toUcs4()) {
        switch (c) {
        case U'&': out += QLatin1String("&amp;"); break;
        case U'<': out += QLatin1String("&lt;"); break;
        case U'>': out += QLatin1String("&gt;"); break;
        case U'"': out += QLatin1String("&quot;"); break;
        default:
            if (allowed_in_xml(c)) out += QString::fromUcs4(&c, 1);
        }
    }
}

QString escaped(QStringView text)
{
    QString out;
    append_escaped(out, text);
    return out;
}

// A run's text: tabs and line breaks are elements of their own in Word.
void append_run_text(QString &out, QStringView text)
{
    // Start of the text not yet written. For "a\tb", the tab at 1 writes "a" and moves this to 2,
    // then the last flush(3) writes "b".
    qsizetype from = 0;
    auto flush = [&](qsizetype to) {
        if (to > from) {
            // Without xml:space="preserve", Word drops spaces at the ends of the text, and words
            // would run together where a run ends in a space.
            out += QLatin1String("<w:t xml:space=\"preserve\">");
            append_escaped(out, text.mid(from, to - from));
            out += QLatin1String("</w:t>");
        }
        // Steps over the separator at `to`, which is written as an element instead. Two separators
        // in a row leave nothing between them, and no empty text element is written.
        from = to + 1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\t') {
            flush(i);
            out += QLatin1String("<w:tab/>");
        } else if (c == QChar::LineSeparator || c == u'\n') {
            flush(i);
            out += QLatin1String("<w:br/>");
        }
    }
    flush(text.size());
}

// Either property is enough: the fence and the language are separate properties of a block.
bool is_code_block(const QTextBlockFormat &format)
{
    return format.hasProperty(QTextFormat::BlockCodeFence) || format.hasProperty(QTextFormat::BlockCodeLanguage);
}

// Letters and roman numerals count as numbered as well; numberingXml writes them all with decimal
// numbers.
bool is_numbered(QTextListFormat::Style style)
{
    return style == QTextListFormat::ListDecimal || style == QTextListFormat::ListLowerAlpha
           || style == QTextListFormat::ListUpperAlpha || style == QTextListFormat::ListLowerRoman
           || style == QTextListFormat::ListUpperRoman;
}

// Links in the text lead to web pages or mail only; anything else stays text.
QString link_target(const QTextCharFormat &format)
{
    if (!format.isAnchor()) return QString();
    const QString href = format.anchorHref();
    const QString scheme = QUrl(href).scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
        return QString::fromLatin1(QUrl(href).toEncoded());
    return QString();
}

// One stretch of a paragraph with one look and at most one link.
struct Span {
    qsizetype start = 0;
    qsizetype end = 0;
    QTextCharFormat format;
    QString target; // the link's address; empty: no link
    // Citations have positive numbers and anchors negative ones, so the two cannot be confused
    // within a paragraph.
    int link = 0;   // spans of one link share this number; 0: no link
};

// Gathers the body XML while walking the document. The list table is keyed by QTextList pointers,
// so the QTextDocument has to stay alive and unchanged during the walk.
class WordBody {
public:
    QString body;
    std::vector<QString> links; // hyperlink targets; the relationship id is FIRST_LINK_ID + index

    // Calls itself for a plain frame inside the frame and, through writeTable, for each table
    // cell. Outside cells, an empty paragraph is dropped unless it follows a table or carries a
    // horizontal rule; inside a cell every paragraph is kept.
    void writeFrame(QTextFrame::iterator it, bool inCell)
    {
        bool afterTable = false;
        int paragraphs = 0;
        for (; !it.atEnd(); ++it) {
            if (QTextFrame *child = it.currentFrame()) {
                if (auto *table = qobject_cast<QTextTable *>(child)) {
                    writeTable(table);
                    afterTable = true;
                } else {
                    writeFrame(child->begin(), inCell);
                }
                continue;
            }
            const QTextBlock block = it.currentBlock();
            // Qt puts an empty paragraph after every table: kept, it also
            // stops Word from joining two tables in a row into one.
            const bool keep = inCell || afterTable || !block.text().isEmpty()
                              || block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
            // The exception for an empty paragraph covers just the first one after a table; later
            // ones are judged by their text again.
            afterTable = false;
            if (!keep) continue;
            writeParagraph(block);
            ++paragraphs;
        }
        // Word wants at least one paragraph in every cell.
        if (inCell && paragraphs == 0) body += QLatin1String("<w:p/>");
    }

    // Call this after writeFrame, which fills `lists`. The format wants every w:abstractNum before
    // the first w:num, hence two loops. With no lists in the text, just the two abstract
    // numberings are written.
    QByteArray numberingXml() const
    {
        QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                     "<w:numbering xmlns:w=\"%1\">")
                          .arg(W_NS);
        static const QString bullets[] = {QStringLiteral("•"), QStringLiteral("◦"), QStringLiteral("▪")};
        for (const int kind : {BULLET_LIST, NUMBERED_LIST}) {
            xml += QStringLiteral("<w:abstractNum w:abstractNumId=\"%1\"><w:multiLevelType w:val=\"hybridMultilevel\"/>")
                       .arg(kind);
            for (int level = 0; level < LIST_LEVELS; ++level) {
                // A numbered level shows its own number only: "%2." is the
                // second level's ("1.", "2." under "1.").
                const bool numbered = kind == NUMBERED_LIST;
                // Levels count from 0 but Word's placeholders from 1: level 0 gives "%1." and
                // level 1 gives "%2.". Bullets repeat after three levels, so level 3 has the sign
                // of level 0 again.
                const QString text =
                    numbered ? u'%' + QString::number(level + 1) + u'.' : bullets[level % 3];
                // Joined with + rather than .arg(), because a "%1." in the level text would be
                // taken for a place marker. The left indent grows by 720 twips a level: 720 for
                // level 0, 2160 for level 2, with the bullet or number hanging 360 to the left of
                // the text.
                xml += QLatin1String("<w:lvl w:ilvl=\"") + QString::number(level)
                       + QLatin1String("\"><w:start w:val=\"1\"/><w:numFmt w:val=\"")
                       + (numbered ? QLatin1String("decimal") : QLatin1String("bullet"))
                       + QLatin1String("\"/><w:lvlText w:val=\"") + text
                       + QLatin1String("\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"")
                       + QString::number(720 * (level + 1))
                       + QLatin1String("\" w:hanging=\"360\"/></w:pPr></w:lvl>");
            }
            xml += QLatin1String("</w:abstractNum>");
        }
        // Index 0 becomes numId 1, the number listId gave out. Word reads numId 0 as "no
        // numbering", so counting from 1 matters.
        for (std::size_t i = 0; i < lists.size(); ++i) {
            const ListEntry &entry = lists[i];
            xml += QStringLiteral("<w:num w:numId=\"%1\"><w:abstractNumId w:val=\"%2\"/>").arg(i + 1).arg(entry.kind);
            // Each numbered list of the text counts from 1 again, where Word
            // would go on counting from the list before.
            if (entry.kind == NUMBERED_LIST)
                xml += QStringLiteral("<w:lvlOverride w:ilvl=\"%1\"><w:startOverride w:val=\"1\"/></w:lvlOverride>")
                           .arg(entry.level);
            xml += QLatin1String("</w:num>");
        }
        xml += QLatin1String("</w:numbering>");
        return xml.toUtf8();
    }

private:
    // What numberingXml needs to know of a list once the walk is over: which abstract numbering it
    // follows and at which level its count restarts.
    struct ListEntry {
        int kind = BULLET_LIST;
        int level = 0;
    };
    std::vector<ListEntry> lists; // numId - 1
    QHash<const QTextList *, int> listIds;
    QHash<QString, int> linkIds;

    // Qt indents an outermost list by 1, where Word's levels start at 0. Indent 1 gives level 0,
    // and indent 12 is held at 8, so lists nested deeper than Word allows share the last level.
    static int listLevel(const QTextList *list)
    {
        return std::clamp(list->format().indent() - 1, 0, LIST_LEVELS - 1);
    }

    // Registers a list at its first item and returns the same number for the later ones. That
    // shared number makes Word count the items on as one list; a new number for each item would
    // show "1." every time.
    int listId(const QTextList *list)
    {
        const auto found = listIds.constFind(list);
        if (found != listIds.cend()) return *found;
        lists.push_back({is_numbered(list->format().style()) ? NUMBERED_LIST : BULLET_LIST, listLevel(list)});
        // Taken after the push, so the first list gets 1.
        const int id = int(lists.size());
        listIds.insert(list, id);
        return id;
    }

    // One relationship serves all links to the same address. The first target gives 3 + 1 - 1 =
    // rId3, the second rId4; document_relationships derives the same ids from the order of
    // `links`, so that order must not change.
    int linkId(const QString &target)
    {
        const auto found = linkIds.constFind(target);
        if (found != linkIds.cend()) return *found;
        links.push_back(target);
        const int id = FIRST_LINK_ID + int(links.size()) - 1;
        linkIds.insert(target, id);
        return id;
    }

    void writeTable(QTextTable *table)
    {
        // At least one, so that the division below cannot be by zero.
        const int columns = std::max(1, table->columns());
        // Whole twips: three columns get 9026 / 3 = 3008 each, and the remainder is dropped.
        const int width = TEXT_WIDTH_TWIPS / columns;
        // Ends with the closing "/>", so an element name put in front makes a complete element.
        static const QString border = QStringLiteral("w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>");
        // The "pct" type counts in fiftieths of a percent: 5000 is the full width of the text.
        body += QLatin1String("<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"5000\" w:type=\"pct\"/>"
                              "<w:tblBorders>");
        for (const char *side : {"top", "left", "bottom", "right", "insideH", "insideV"})
            body += QLatin1String("<w:") + QLatin1String(side) + u' ' + border;
        body += QLatin1String("</w:tblBorders></w:tblPr><w:tblGrid>");
        for (int c = 0; c < columns; ++c) body += QStringLiteral("<w:gridCol w:w=\"%1\"/>").arg(width);
        body += QLatin1String("</w:tblGrid>");
        // A Markdown table always begins with its header row, which Qt's
        // reader makes bold but does not count as a header.
        const int headerRows = std::max(1, table->format().headerRowCount());
        // Markdown tables merge no cells: every row has a cell in every column.
        for (int r = 0; r < table->rows(); ++r) {
            body += QLatin1String("<w:tr>");
            // Word repeats a row marked this way at the top of each page the table runs on to.
            if (r < headerRows) body += QLatin1String("<w:trPr><w:tblHeader/></w:trPr>");
            for (int c = 0; c < table->columns(); ++c) {
                body += QStringLiteral("<w:tc><w:tcPr><w:tcW w:w=\"%1\" w:type=\"dxa\"/></w:tcPr>").arg(width);
                // The cell's content takes the same path as the body, with inCell set so that
                // empty cells still get their paragraph.
                writeFrame(table->cellAt(r, c).begin(), true);
                body += QLatin1String("</w:tc>");
            }
            body += QLatin1String("</w:tr>");
        }
        body += QLatin1String("</w:tbl>");
    }

    void writeParagraph(const QTextBlock &block)
    {
        const QTextBlockFormat format = block.blockFormat();
        // heading_style covers levels 1 to 6, and a deeper level would name a style that does not
        // exist. Level 0 means no heading.
        const int heading = std::min(format.headingLevel(), 6);
        const bool code = is_code_block(format);
        const QTextList *list = block.textList();
        const int quote = format.intProperty(QTextFormat::BlockQuoteLevel);

        // A paragraph takes one style, so the first match wins: a heading inside a list looks like
        // a heading, yet still gets its list number from the properties below.
        QString style;
        if (heading > 0) style = QStringLiteral("Heading%1").arg(heading);
        else if (code) style = QStringLiteral("Code");
        else if (list) style = QStringLiteral("ListParagraph");
        else if (quote > 0) style = QStringLiteral("Quote");

        // The elements are added in the order the schema fixes for w:pPr: style, numbering,
        // border, indent, alignment. A new property has to go in at its place in that order.
        QString properties;
        if (!style.isEmpty()) properties += QStringLiteral("<w:pStyle w:val=\"%1\"/>").arg(style);
        if (list)
            properties += QStringLiteral("<w:numPr><w:ilvl w:val=\"%1\"/><w:numId w:val=\"%2\"/></w:numPr>")
                              .arg(listLevel(list))
                              .arg(listId(list));
        if (format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
            properties += QLatin1String("<w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"1\" "
                                        "w:color=\"auto\"/></w:pBdr>");
        // The Quote style itself indents by 720, enough for level 1. A quote in a quote overrides
        // it: level 2 gives 1440.
        if (quote > 1) properties += QStringLiteral("<w:ind w:left=\"%1\"/>").arg(720 * quote);
        // Left is the default and adds nothing, as does justified text.
        if (format.hasProperty(QTextFormat::BlockAlignment)) {
            const Qt::Alignment horizontal = format.alignment() & Qt::AlignHorizontal_Mask;
            if (horizontal & Qt::AlignHCenter) properties += QLatin1String("<w:jc w:val=\"center\"/>");
            else if (horizontal & Qt::AlignRight) properties += QLatin1String("<w:jc w:val=\"right\"/>");
        }

        body += QLatin1String("<w:p>");
        if (!properties.isEmpty()) body += QLatin1String("<w:pPr>") + properties + QLatin1String("</w:pPr>");
        writeRuns(block, heading > 0, code);
        body += QLatin1String("</w:p>");
    }

    // The paragraph's fragments, cut where a citation begins or ends, so that
    // each citation is a link of its own whatever the looks inside it.
    static std::vector<Span> spans(const QTextBlock &block)
    {
        // The whole block is scanned at once, so a citation is found even where a change of look
        // splits it over several fragments.
        const QString text = block.text();
        struct Citation {
            qsizetype start, end;
            QString url;
        };
        std::vector<Citation> citations;
        for (const PmidPiece &piece : scan_pmid_citations(text))
            if (piece.isCitation())
                citations.push_back({piece.start, piece.start + piece.length, pubmed_url(piece.pmid)});

        std::vector<Span> out;
        int anchorLinks = 0;
        std::size_t next = 0; // the first citation that does not end before the current place
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Qt gives a fragment's position in the document; the citations and spans count from
            // the start of the block.
            const qsizetype start = fragment.position() - block.position();
            const qsizetype end = start + fragment.length();
            const QTextCharFormat format = fragment.charFormat();
            const QString anchor = link_target(format);
            // Counted for each fragment: an anchor with two looks becomes two hyperlinks side by
            // side, -1 and -2, with the same target.
            const int anchorLink = anchor.isEmpty() ? 0 : -(++anchorLinks);
            qsizetype at = start;
            // Both branches move `at` forward: the citation in hand ends after `at`, and in the
            // second branch it also starts after `at`. So no span is empty and the loop ends.
            while (at < end) {
                // The citation that holds `at`, else the next one to begin.
                while (next < citations.size() && citations[next].end <= at) ++next;
                const Citation *c = next < citations.size() ? &citations[next] : nullptr;
                if (c && c->start <= at) {
                    const qsizetype to = std::min(end, c->end);
                    // A citation wins over an anchor around it, as hyperlinks cannot nest; the
                    // anchor goes on behind it. The + 1 keeps the first citation's number apart
                    // from 0, "no link".
                    out.push_back({at, to, format, c->url, int(next) + 1});
                    at = to;
                } else {
                    const qsizetype to = c ? std::min(end, c->start) : end;
                    out.push_back({at, to, format, anchor, anchorLink});
                    at = to;
                }
            }
        }
        return out;
    }

    void writeRuns(const QTextBlock &block, bool heading, bool codeBlock)
    {
        // Kept in a variable because the views handed to writeRun point into it.
        const QString text = block.text();
        int openLink = 0;
        for (const Span &span : spans(block)) {
            // A hyperlink stays open as long as the number stays the same, so a citation that is
            // partly bold is several runs inside one link. On a change the old link is closed
            // before the next one opens.
            if (span.link != openLink) {
                if (openLink != 0) body += QLatin1String("</w:hyperlink>");
                if (span.link != 0)
                    body += QStringLiteral("<w:hyperlink r:id=\"rId%1\" w:history=\"1\">").arg(linkId(span.target));
                openLink = span.link;
            }
            writeRun(QStringView(text).mid(span.start, span.end - span.start), span.format, span.link != 0, heading,
                     codeBlock);
        }
        // A link that reaches the end of the paragraph has no following span to close it.
        if (openLink != 0) body += QLatin1String("</w:hyperlink>");
    }

    void writeRun(QStringView text, const QTextCharFormat &format, bool link, bool heading, bool codeBlock)
    {
        // Inline code; a code block's font comes from its paragraph style.
        const bool code = format.fontFixedPitch() && !codeBlock;
        QString properties;
        // A run takes one character style. For code inside a link the Hyperlink style wins, and
        // the font is then set directly.
        if (link) properties += QLatin1String("<w:rStyle w:val=\"Hyperlink\"/>");
        else if (code) properties += QLatin1String("<w:rStyle w:val=\"CodeChar\"/>");
        if (link && code)
            properties += QLatin1String("<w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\" w:cs=\"Consolas\"/>");
        // A heading's own weight is its style's: Qt marks all its text bold.
        if (!heading && format.fontWeight() >= QFont::DemiBold) properties += QLatin1String("<w:b/>");
        if (format.fontItalic()) properties += QLatin1String("<w:i/>");
        if (format.fontStrikeOut()) properties += QLatin1String("<w:strike/>");
        // Qt underlines anchors by itself. An anchor that link_target refused is plain text here,
        // so its underline is left out too; other underlined text keeps it.
        if (!link && !format.isAnchor() && format.fontUnderline())
            properties += QLatin1String("<w:u w:val=\"single\"/>");

        body += QLatin1String("<w:r>");
        if (!properties.isEmpty()) body += QLatin1String("<w:rPr>") + properties + QLatin1String("</w:rPr>");
        append_run_text(body, text);
        body += QLatin1String("</w:r>");
    }
};

QByteArray xml_head() { return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"); }

// Names the type of the package's parts by path. A part added or renamed in markdown_to_docx needs
// its matching entry here.
QByteArray content_types()
{
    return xml_head()
           + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
             "<Override PartName=\"/word/document.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
             "<Override PartName=\"/word/styles.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
             "<Override PartName=\"/word/numbering.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
             "</Types>";
}

// The entry point of the package: a reader finds the main document through this relationship. The
// target is relative to the package root, whereas those in document_relationships are relative to
// the word folder.
QByteArray package_relationships()
{
    return xml_head()
           + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
             "Target=\"word/document.xml\"/>"
             "</Relationships>";
}

QByteArray document_relationships(const std::vector<QString> &links)
{
    QString xml = QStringLiteral(
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.xml\"/>"
        "<Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering\" "
        "Target=\"numbering.xml\"/>");
    // The address is put in last, since a percent code in it such as "%20" would look like a place
    // marker to a later .arg(). "External" tells Word that the target is an address and not a part
    // of the package.
    for (std::size_t i = 0; i < links.size(); ++i)
        xml += QStringLiteral("<Relationship Id=\"rId%1\" "
                              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
                              "Target=\"%2\" TargetMode=\"External\"/>")
                   .arg(FIRST_LINK_ID + int(i))
                   .arg(escaped(links[i]));
    xml += QLatin1String("</Relationships>");
    return xml_head() + xml.toUtf8();
}

// The body is appended as bytes and not through .arg(), so a "%1" in the user's text stays as it
// is. The section properties have to be the last element of w:body.
QByteArray document_xml(const QString &body)
{
    // A4, margins of one inch.
    return xml_head()
           + QStringLiteral("<w:document xmlns:w=\"%1\" xmlns:r=\"%2\"><w:body>").arg(W_NS, R_NS).toUtf8()
           + body.toUtf8()
           + "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" "
             "w:bottom=\"1440\" w:left=\"1440\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/></w:sectPr>"
             "</w:body></w:document>";
}

// Takes levels 1 to 6 only, as `level` indexes the table of six sizes. Level 1 gives sizes[0] =
// 32, which is 16 points, and outline level 0, since Word counts outline levels from 0.
QByteArray heading_style(int level)
{
    static const int sizes[] = {32, 28, 26, 24, 22, 22}; // half-points
    return QStringLiteral("<w:style w:type=\"paragraph\" w:styleId=\"Heading%1\"><w:name w:val=\"heading %1\"/>"
                          "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:uiPriority w:val=\"9\"/>"
                          "<w:qFormat/><w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before=\"240\" w:after=\"120\"/>"
                          "<w:outlineLvl w:val=\"%2\"/></w:pPr><w:rPr><w:b/><w:bCs/><w:sz w:val=\"%3\"/>"
                          "<w:szCs w:val=\"%3\"/></w:rPr></w:style>")
        .arg(level)
        .arg(level - 1)
        .arg(sizes[level - 1])
        .toUtf8();
}

// The style ids are what writeParagraph, writeRun and writeTable name in the body; renaming one
// means changing both places. Sizes are in half-points and spacing in twips: the defaults are
// 11-point text with 6 points after a paragraph, and a line value of 276 is 1.15 lines, as 240 is
// one.
QByteArray styles_xml()
{
    const QByteArray mono = "<w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\" w:cs=\"Consolas\"/>";
    const QByteArray border = "w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>";
    QByteArray xml = xml_head() + "<w:styles xmlns:w=\"" + W_NS.toUtf8() + "\">";
    // Latin text in Calibri, Chinese in Microsoft JhengHei, as Word in Taiwan.
    xml += "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\" w:eastAsia=\"Microsoft JhengHei\" "
           "w:hAnsi=\"Calibri\" w:cs=\"Calibri\"/><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/>"
           "<w:lang w:val=\"en-US\" w:eastAsia=\"zh-TW\"/></w:rPr></w:rPrDefault>"
           "<w:pPrDefault><w:pPr><w:spacing w:after=\"120\" w:line=\"276\" w:lineRule=\"auto\"/></w:pPr>"
           "</w:pPrDefault></w:docDefaults>";
    xml += "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:qFormat/>"
           "</w:style>"
           "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\">"
           "<w:name w:val=\"Default Paragraph Font\"/><w:uiPriority w:val=\"1\"/><w:semiHidden/><w:unhideWhenUsed/>"
           "</w:style>"
           "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\"><w:name w:val=\"Normal Table\"/>"
           "<w:uiPriority w:val=\"99\"/><w:semiHidden/><w:unhideWhenUsed/><w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/>"
           "<w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/><w:left w:w=\"108\" w:type=\"dxa\"/>"
           "<w:bottom w:w=\"0\" w:type=\"dxa\"/><w:right w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr></w:style>";
    for (int level = 1; level <= 6; ++level) xml += heading_style(level);
    // Contextual spacing leaves out the gap between neighbouring paragraphs of this style, so the
    // items of a list stand close together.
    xml += "<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\"><w:name w:val=\"List Paragraph\"/>"
           "<w:basedOn w:val=\"Normal\"/><w:uiPriority w:val=\"34\"/><w:qFormat/><w:pPr><w:contextualSpacing/></w:pPr>"
           "</w:style>";
    // With no space after, code paragraphs in a row join into one shaded block.
    xml += "<w:style w:type=\"paragraph\" w:customStyle=\"1\" w:styleId=\"Code\"><w:name w:val=\"Code\"/>"
           "<w:basedOn w:val=\"Normal\"/><w:qFormat/><w:pPr><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F2F2F2\"/>"
           "<w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:rPr>"
           + mono + "<w:sz w:val=\"20\"/><w:szCs w:val=\"20\"/></w:rPr></w:style>";
    // The counterpart for code within a line: a character style, so it sets font and shading but
    // leaves the size to the paragraph around it.
    xml += "<w:style w:type=\"character\" w:customStyle=\"1\" w:styleId=\"CodeChar\"><w:name w:val=\"Code Char\"/>"
           "<w:basedOn w:val=\"DefaultParagraphFont\"/><w:rPr>"
           + mono + "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"F2F2F2\"/></w:rPr></w:style>";
    xml += "<w:style w:type=\"character\" w:styleId=\"Hyperlink\"><w:name w:val=\"Hyperlink\"/>"
           "<w:basedOn w:val=\"DefaultParagraphFont\"/><w:uiPriority w:val=\"99\"/><w:unhideWhenUsed/>"
           "<w:rPr><w:color w:val=\"0563C1\"/><w:u w:val=\"single\"/></w:rPr></w:style>";
    // The indent of 720 is the one writeParagraph replaces for nested quotes.
    xml += "<w:style w:type=\"paragraph\" w:styleId=\"Quote\"><w:name w:val=\"Quote\"/><w:basedOn w:val=\"Normal\"/>"
           "<w:next w:val=\"Normal\"/><w:uiPriority w:val=\"29\"/><w:qFormat/><w:pPr><w:ind w:left=\"720\"/></w:pPr>"
           "<w:rPr><w:i/><w:iCs/><w:color w:val=\"595959\"/></w:rPr></w:style>";
    xml += "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/>"
           "<w:basedOn w:val=\"TableNormal\"/><w:uiPriority w:val=\"39\"/><w:pPr><w:spacing w:after=\"0\"/></w:pPr>"
           "<w:tblPr><w:tblBorders>";
    for (const char *side : {"top", "left", "bottom", "right", "insideH", "insideV"})
        xml += QByteArray("<w:") + side + ' ' + border;
    xml += "</w:tblBorders></w:tblPr></w:style>";
    xml += "</w:styles>";
    return xml;
}

// One file of the package: its path inside the archive and its bytes.
struct Part {
    const char *name;
    QByteArray data;
};

// Copies the message before the error is released, as the text may belong to it. For errors raised
// before an archive exists; later ones belong to the archive or the buffer.
QString zip_failure(zip_error_t *error)
{
    const QString text = QString::fromLocal8Bit(zip_error_strerror(error));
    zip_error_fini(error);
    return text;
}

// The parts zipped in memory with libzip. The parts' bytes are read when the
// archive is closed, so they live until then.
QByteArray zip_parts(const std::vector<Part> &parts, QString *error)
{
    zip_error_t failure;
    zip_error_init(&failure);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &failure);
    if (!buffer) {
        if (error) *error = zip_failure(&failure);
        return {};
    }
    zip_t *archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &failure);
    if (!archive) {
        // A failed open does not take the source over, so it is still ours to release.
        zip_source_free(buffer);
        if (error) *error = zip_failure(&failure);
        return {};
    }
    zip_source_keep(buffer); // the archive's close would free it otherwise

    auto fail = [&](zip_error_t *cause) {
        // The message is copied first, because `cause` belongs to the archive that the next line
        // destroys. After that the reference kept above is given back.
        if (error) *error = QString::fromLocal8Bit(zip_error_strerror(cause));
        zip_discard(archive);
        zip_source_free(buffer);
        return QByteArray();
    };
    for (const Part &part : parts) {
        // The last argument, 0, tells libzip not to free the bytes: they belong to `part`.
        zip_source_t *source = zip_source_buffer(archive, part.data.constData(), zip_uint64_t(part.data.size()), 0);
        if (!source) return fail(zip_get_error(archive));
        // Once added, the source belongs to the archive; if adding fails it does not, and is
        // released here.
        if (zip_file_add(archive, part.name, source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            return fail(zip_get_error(archive));
        }
    }
    // Compression and writing happen here. On failure the archive still exists and fail() discards
    // it; on success it is gone, so the steps below report from the buffer and must not call
    // fail().
    if (zip_close(archive) < 0) return fail(zip_get_error(archive));

    zip_stat_t stat;
    zip_stat_init(&stat);
    QByteArray bytes;
    if (zip_source_stat(buffer, &stat) < 0 || zip_source_open(buffer) < 0) {
        if (error) *error = QString::fromLocal8Bit(zip_error_strerror(zip_source_error(buffer)));
        zip_source_free(buffer);
        return {};
    }
    // The finished archive's size is known from the stat, so one read fetches it all. A shorter or
    // failed read empties the array, so that half an archive is not returned.
    bytes.resize(qsizetype(stat.size));
    const zip_int64_t read = zip_source_read(buffer, bytes.data(), stat.size);
    if (read != zip_int64_t(stat.size)) {
        if (error) *error = QString::fromLocal8Bit(zip_error_strerror(zip_source_error(buffer)));
        bytes.clear();
    }
    zip_source_close(buffer);
    zip_source_free(buffer);
    return bytes;
}

} // namespace

QByteArray markdown_to_docx(const QString &markdown, QString *error)
{
    QTextDocument document;
    // GitHub's dialect (tables, strike-through, bare web addresses) without
    // HTML: "<b>" and "x < y" are text of the reply, not markup.
    document.setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub
                                                                   | QTextDocument::MarkdownNoHTML));
    WordBody body;
    // Has to come before the parts are made: document_relationships and numberingXml use the links
    // and lists that this walk collects.
    body.writeFrame(document.rootFrame()->begin(), false);

    const std::vector<Part> parts{
        {"[Content_Types].xml", content_types()},
        {"_rels/.rels", package_relationships()},
        {"word/document.xml", document_xml(body.body)},
        {"word/_rels/document.xml.rels", document_relationships(body.links)},
        {"word/styles.xml", styles_xml()},
        {"word/numbering.xml", body.numberingXml()},
    };
    return zip_parts(parts, error);
}

} // namespace vesk
