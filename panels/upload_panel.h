#pragma once
// Layout pieces shared by the two upload pages (OCR and transcription): the
// page, its rows, and a button bar whose right-hand buttons are placed from
// the right edge inward.

#include "app/palette.h"
#include "app/ui_helpers.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace vesk::upload_panel {

// Every file, one without an extension too: Qt's own dialog on Linux and
// macOS hides such names under "*.*", which Windows' dialog needs.
#ifdef Q_OS_WIN
inline const QString ALL_FILES_FILTER = QStringLiteral("所有檔案 (*.*)");
#else
inline const QString ALL_FILES_FILTER = QStringLiteral("所有檔案 (*)");
#endif

inline QPushButton *pick_button(QWidget *bar, const QString &text)
{
    return make_button(bar, text, BTN, WHITE, ui_font(10, true), {12, 6, 12, 6});
}

inline QPushButton *bar_button(QWidget *bar, const QString &text)
{
    return make_button(bar, text, MUT, FG, ui_font(9), {8, 0, 8, 0});
}

// A button bar: the pick button at the left end, free space after it. The
// right-hand buttons are then added with pack_right, the rightmost first, so
// that they are also created (and reached by Tab) in that order.
class ButtonBar {
public:
    ButtonBar(QWidget *page, const QString &name) : m_bar(make_frame(page, name)), m_row(make_row(m_bar, 8, 8, 8, 2)) {}

    QWidget *widget() const { return m_bar; }

    // The pick button, and beside it (when given) a widget that shows how its
    // work goes, such as the upload's progress bar.
    void pack_left(QPushButton *b, QWidget *beside = nullptr)
    {
        m_row->addWidget(b);
        if (beside) {
            m_row->addSpacing(10);
            m_row->addWidget(beside, 0, Qt::AlignVCenter);
        }
        m_row->addStretch(1);
        m_rightStart = m_row->count();
    }

    // Places b left of the buttons already packed at the right, with padx
    // pixels of free space on each side of it.
    void pack_right(QPushButton *b, int padx = 0)
    {
        int at = m_rightStart;
        if (padx) m_row->insertSpacing(at++, padx);
        m_row->insertWidget(at++, b);
        if (padx) m_row->insertSpacing(at, padx);
    }

private:
    QWidget *m_bar;
    QHBoxLayout *m_row;
    int m_rightStart = 0;
};

// A label row across the page, text at the left.
inline QLabel *heading(QWidget *page, const QString &name, const QString &text, int top)
{
    QWidget *row = make_frame(page, name);
    QHBoxLayout *layout = make_row(row, 12, top, 12, 0);
    QLabel *label = make_label(row, text, SUB, BG, ui_font(9, true));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(label, 1);
    if (auto *rows = qobject_cast<QBoxLayout *>(page->layout())) rows->addWidget(row);
    return label;
}

} // namespace vesk::upload_panel
