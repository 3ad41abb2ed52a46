#pragma once
// PMID links in a text view, shared by the digest view and the Writing and
// Query views: the look of link text, which PMID each link cites, a press
// action per cited PMID, and the pointer over link text.
//
// All links share one look; the PMID of each is kept here as a span of
// document positions (a text format per PMID would make the document intern
// ten thousand formats for a long digest, a sixth of its display time). The
// spans follow the user's edits: text before a link moves it, an edit that
// reaches inside a link ends that link and gives its remaining text back its
// own look, and text added right at a link's start or end stays outside it.
// An undo or redo puts text back as it was, links included: a whole citation
// in the link look is a link again, citing the number it shows.

#include "app/text_area.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <vector>

class QMouseEvent;
class QTextDocument;

namespace vesk {

class PmidLinks : public QObject {
public:
    // The links of a view, or nullptr while it has none.
    static PmidLinks *of(const TextBox *view);
    static PmidLinks *ensure(TextBox *view);

    // Appends a content at the end of the view, each citation as a link
    // (the digest: the whole text is the box's and comes at once).
    void appendLinked(const QString &content);

    // The box's text was just appended at [start, end). Its citations become
    // links when the drain's edit block closes (at once outside a drain),
    // scanned from where the box text before it may hold the beginning of a
    // citation that this text completes. Text that is not the box's (an
    // echoed request, a footer) breaks that chain: nothing links across it.
    void boxTextAppended(int start, int end);

    // The PMID the link at a character cites, or an empty text.
    QString pmidAt(int pos) const;
    // The page the link at a character opens, or an empty text.
    QString urlAt(int pos) const;
    // "pmid" and "pmid_<digits>" on a link, nothing elsewhere.
    QStringList runsAt(int pos) const;
    // Every PMID with a press action, in sorted order.
    QStringList bound() const;

    // The run names that the text format at a character carries.
    static QStringList formatRunsAt(const QTextDocument *doc, int pos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Span {
        int start;
        int end;
        QString pmid;
    };
    struct Range {
        int start = -1;
        int end = -1;
    };

    explicit PmidLinks(TextBox *view);

    void link(int start, int end, const QString &pmid);
    void addSpan(int start, int end, const QString &pmid);
    void bindOnce(const QString &pmid);
    void linkPendingText();
    void followUserEdit(int pos, int removed, int added);
    void takeBackLinks(int start, int end);
    void forgetAll();
    QString textBetween(int start, int end) const;

    QStringList runsUnder(const QMouseEvent *e) const;
    void setOverLink(QWidget *viewport, bool over);
    void pressAt(const QStringList &runs) const;

    TextBox *m_view;
    std::map<QString, std::function<void()>> m_actions;
    std::vector<Span> m_spans;          // document order, never overlapping
    std::vector<Range> m_pending;       // box text not yet scanned, in document order
    Range m_cutShort;                   // box text at the end that may begin a citation
    bool m_overLink = false;
};

} // namespace vesk
