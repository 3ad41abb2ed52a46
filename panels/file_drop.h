#pragma once
// Files dragged onto the window from a file manager. An upload page takes one
// file dropped anywhere on it (its views and buttons included) and shows a
// border while a file it will take is over it; the rest of the window refuses
// file drops, so that no text area inserts a dropped file's address as text.
// Text dragged between text areas is no file drop and goes on as before.

#include <QList>
#include <QObject>
#include <QUrl>
#include <functional>

class QMimeData;
class QWidget;

namespace vesk {

// Local files in a drag: its URLs when any of them names a local file,
// otherwise nothing (no file drop).
QList<QUrl> dragged_files(const QMimeData *mime);

class DropHighlight;

class FileDropArea : public QObject {
public:
    // Silent: whether a drop of these files would be taken now.
    using Judge = std::function<bool(const QList<QUrl> &files)>;
    // The drop itself: true when the files were taken. A refusal says why,
    // where the pick would.
    using Take = std::function<bool(const QList<QUrl> &files)>;

    // Watches the page and every widget on it; call once the page is built.
    FileDropArea(QWidget *page, Judge will_take, Take take);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_page;
    Judge m_willTake;
    Take m_take;
    DropHighlight *m_highlight;
};

// Makes every widget under `root` but those under `except` refuse file drags.
void refuse_file_drops(QWidget *root, const QList<QWidget *> &except);

} // namespace vesk
