#pragma once
// Find in a view: a bar under the view with a field ("尋找"), the count of
// matches ("2 / 17") and buttons for the previous and next match and for
// closing. Typing searches at once; every match near the part in sight is
// highlighted, the current one selected and scrolled into sight. The
// highlights are a look only (extra selections): the text, its runs and
// links, the clipboard and saved files never see them.

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vesk {

class ResearchWidget;
class TextBox;

class FindBar : public QWidget {
    Q_OBJECT
public:
    // Builds the bar under the view, in the view's frame, hidden.
    static FindBar *attach(TextBox *view);
    // The bar of a view, if it has one.
    static FindBar *of(const TextBox *view);

    // Shows the bar with the focus in its field (its text selected), and
    // remembers where the focus goes back to when the bar closes.
    void open(QWidget *focus_back_to);
    // Hides the bar, drops the highlights and gives the focus back.
    void close();
    void next();
    void previous();

    TextBox *view() const { return m_view; }
    QLineEdit *field() const { return m_field; }
    QLabel *countLabel() const { return m_count; }
    int matchCount() const { return int(m_starts.size()); }
    // The current match's index, or -1.
    int current() const { return m_current; }
    int matchStart(int index) const { return m_starts.at(std::size_t(index)); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit FindBar(TextBox *view, QWidget *parent);
    void search();
    void refreshAfterChange();
    void onContentsChange(int pos, int removed, int added);
    void go(int index);
    void showCount();
    void highlight();
    const QString &foldedText();

    TextBox *m_view;
    QWidget *m_viewport = nullptr;
    QLineEdit *m_field;
    QLabel *m_count;
    QPushButton *m_prev;
    QPushButton *m_next;
    QPushButton *m_close;
    QPointer<QWidget> m_focusBack;

    QString m_needle;          // folded
    QString m_folded;          // the view's text, folded
    int m_foldedValid = 0;     // m_folded is right up to here
    bool foldedStale() const;
    std::vector<int> m_starts; // sorted
    int m_current = -1;
    // Where the current match starts, kept in step with edits before it.
    int m_currentStart = -1;
    QTimer m_refresh;          // after the view's text changed (a drain's appends come as one)
};

// Ctrl+F (open the current panel's bar), F3 and Shift+F3 on the window.
void install_find_keys(ResearchWidget &app);

} // namespace vesk
