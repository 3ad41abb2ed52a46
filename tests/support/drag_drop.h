#pragma once
// Drags of files as a file manager starts them, delivered to a widget the way
// the window system delivers them.

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <memory>

namespace vesk::test {

// What a file manager puts on a drag of files: their URLs, and their paths as text.
inline std::unique_ptr<QMimeData> filesMime(const QStringList &paths)
{
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString &p : paths) urls.append(QUrl::fromLocalFile(p));
    mime->setUrls(urls);
    mime->setText(paths.join(u'\n'));
    return mime;
}

struct DragOutcome {
    bool entered = false;   // the drag was accepted on entering
    bool moved = false;     // and on moving over the widget
    bool dropped = false;   // the drop was accepted
    Qt::DropAction action = Qt::IgnoreAction;
};

// Drags mime onto the widget as the window system does (enter, move) and
// drops it there. Qt itself hands the move and the drop only to the widget
// that took the drag in on entering (or to none).
inline DragOutcome dragAndDrop(QWidget *target, const QMimeData &mime, bool leaveInstead = false)
{
    const QPoint at = target->rect().center();
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    DragOutcome out;
    QDragEnterEvent enter(at, offered, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(target, &enter);
    out.entered = enter.isAccepted();
    QDragMoveEvent move(at, offered, &mime, Qt::LeftButton, Qt::NoModifier);
    move.ignore();
    QApplication::sendEvent(target, &move);
    out.moved = move.isAccepted();
    if (leaveInstead) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(target, &leave);
        return out;
    }
    QDropEvent drop(QPointF(at), offered, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(target, &drop);
    out.dropped = drop.isAccepted();
    out.action = drop.dropAction();
    return out;
}

// Qt keeps the widget that took the last drag in until a drop ends it, also
// across tests: a drop of nothing ends it without doing anything.
inline void endDrag(QWidget *any)
{
    QMimeData nothing;
    QDropEvent drop(QPointF(), Qt::CopyAction, &nothing, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(any, &drop);
}

} // namespace vesk::test
