#include "panels/file_drop.h"

#include "app/palette.h"

#include <QColor>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QWidget>

namespace vesk {

QList<QUrl> dragged_files(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls()) return {};
    const QList<QUrl> urls = mime->urls();
    for (const QUrl &u : urls)
        if (u.isLocalFile()) return urls;
    return {};
}

// A border around the page, drawn over everything on it without taking room
// or the pointer's events.
class DropHighlight : public QWidget {
public:
    explicit DropHighlight(QWidget *page) : QWidget(page)
    {
        setObjectName(QStringLiteral("drophighlight"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }
    void showOver(bool on)
    {
        if (on) {
            setGeometry(parentWidget()->rect());
            raise();
        }
        setVisible(on);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill(INFO);
        fill.setAlphaF(0.06);
        p.setBrush(fill);
        p.setPen(QPen(QColor(INFO), 2, Qt::DashLine));
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
    }
};

FileDropArea::FileDropArea(QWidget *page, Judge will_take, Take take)
    : QObject(page), m_page(page), m_willTake(std::move(will_take)), m_take(std::move(take)),
      m_highlight(new DropHighlight(page))
{
    // The page takes what lands on its frames, labels and buttons; the views
    // (and their viewports) are watched themselves, as they take drops of
    // their own.
    page->setAcceptDrops(true);
    page->installEventFilter(this);
    for (QWidget *w : page->findChildren<QWidget *>())
        if (w != m_highlight) w->installEventFilter(this);
}

bool FileDropArea::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Resize:
        if (watched == m_page && m_highlight->isVisible()) m_highlight->setGeometry(m_page->rect());
        return false;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        const QList<QUrl> files = dragged_files(drag->mimeData());
        if (files.isEmpty()) return false; // text: the widget's own business
        // Every file drag is let in, so that a refused one still lands and
        // the drop can say why; only one that will be taken is highlighted.
        if (event->type() == QEvent::DragEnter) m_highlight->showOver(m_willTake(files));
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    case QEvent::DragLeave:
        m_highlight->showOver(false);
        return false;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QList<QUrl> files = dragged_files(drop->mimeData());
        if (files.isEmpty()) return false;
        m_highlight->showOver(false);
        // A file taken is copied, never moved; a refused one is refused to
        // the drag's source too, which so leaves it where it was. (Qt hands a
        // drop to the one widget that took the drag in, so a refused drop
        // goes to no other widget.)
        if (m_take(files)) {
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
        } else {
            drop->setDropAction(Qt::IgnoreAction);
            drop->ignore();
        }
        return true;
    }
    default:
        return false;
    }
}

namespace {

class FileDropRefuser : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            if (dragged_files(drop->mimeData()).isEmpty()) return false;
            drop->setDropAction(Qt::IgnoreAction);
            drop->ignore();
            return true;
        }
        default:
            return false;
        }
    }
};

bool under_any(const QWidget *w, const QList<QWidget *> &roots)
{
    for (const QWidget *r : roots)
        if (r == w || r->isAncestorOf(w)) return true;
    return false;
}

} // namespace

void refuse_file_drops(QWidget *root, const QList<QWidget *> &except)
{
    auto *refuser = new FileDropRefuser(root);
    if (!under_any(root, except)) root->installEventFilter(refuser);
    for (QWidget *w : root->findChildren<QWidget *>())
        if (!under_any(w, except)) w->installEventFilter(refuser);
}

} // namespace vesk
