#pragma once
// The one text model of every multi-line area (output views and inputs).
//
// An area keeps one final newline of its own that cannot be deleted: it is not
// stored in the document, it is added when the whole text is read. Appends go
// in front of it. Text is read raw, so no-break spaces and the like survive.
//
// Appends made while the event pump drains are gathered in one edit block per
// area, so a burst of streamed pieces costs one layout instead of one per piece.
//
// Text the user adds (keys, input method, paste, drop) takes the area's own
// look, never that of a run beside it (a link, `src`, `me`); and the user's
// changes are told apart from the area's own (appends, emptying, formats).
//
// Undo and redo reach only the user's edits since the area's own last write:
// each of its writes forgets the history, so the box's text is never undone
// and a long stream keeps no history at all. What the area does in answer to
// a user's edit (the own look, a broken link) is part of that edit's step.

#include "app/kept_shaping.h"

#include <QHash>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <functional>
#include <vector>

namespace vesk {

class TextBox : public QTextEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget *parent, int height_lines = 18);

    // The content with the kept final newline.
    QString wholeText() const;
    // The content less that one newline.
    QString textWithoutFinalNewline() const;

    // Appends at the end, in the named run (empty name: the area's own look).
    void append(const QString &text, const QString &run = QString());
    void appendFormatted(const QString &text, const QTextCharFormat &format);
    // Sets the format of the text in [start, end), joining the drain's edit
    // block when there is one; the text itself stays as it is.
    void formatRange(int start, int end, const QTextCharFormat &format);
    // The document position the next append starts at.
    int endPosition();
    // Deletes everything but the kept final newline.
    void empty();
    // Replaces the whole content by plain text.
    void replaceAll(const QString &text);
    // Scrolls so that the end is visible (after any pending layout), and keeps
    // it there while the text grows until the reader scrolls away.
    void scrollToEnd();
    // The same, but only when the last line was in sight before the appends
    // that led here: a reader who scrolled up to read stays where they are.
    void followEnd();
    void scrollToTop();
    // The last line is in sight (at least half of it).
    bool endInSight() const;
    // While held, growth of the text never scrolls the view (followEnd and
    // a view that follows its end stay where the reader is); explicit
    // scrolls still take place.
    void holdPlace(bool hold);

    void defineRun(const QString &name, const QTextCharFormat &format);
    QTextCharFormat runFormat(const QString &name) const;
    QStringList runNames() const { return m_runs.keys(); }

    // Ctrl+Enter (main Enter and keypad Enter): runs the action and swallows
    // the key, so no line break is added whether or not the action went ahead.
    void setCtrlEnterAction(std::function<void()> action) { m_ctrlEnter = std::move(action); }

    // Moves the selected text to a document position, as a drag inside the
    // area does: the text between keeps its runs and links, the moved text
    // comes in the area's own look.
    void moveSelection(int to);
    // The address a character links to (empty: none), for the links that a
    // copy of a selection carries as HTML.
    void setLinkSource(std::function<QString(int pos)> source) { m_linkAt = std::move(source); }

    void setInnerMargins(int left, int top, int right, int bottom) { setViewportMargins(left, top, right, bottom); }
    int heightLines() const { return m_lines; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The one way for code beside the area to change the layout of its text
    // alone (a block's tab positions, margins): while a guard lives, the
    // area takes no change of its document for the user's, so links and
    // runs stay as they are. Joins the edit that made the change needed, so
    // that one undo takes back both. Block formats only: text or character
    // formats changed here would escape the rules for the user's edits.
    class LayoutOnlyChange {
    public:
        explicit LayoutOnlyChange(TextBox *area);
        ~LayoutOnlyChange();
        LayoutOnlyChange(const LayoutOnlyChange &) = delete;
        LayoutOnlyChange &operator=(const LayoutOnlyChange &) = delete;
        void setBlockFormat(const QTextBlock &block, const QTextBlockFormat &format);

    private:
        TextBox *m_area;
        QTextCursor m_cursor;
    };

    // Drain batching, driven by the event pump.
    static void beginDrain();
    static void endDrain();
    static bool draining();

signals:
    // Everything but the kept final newline was deleted (empty(), replaceAll()).
    void emptied();
    // The user changed the text (typing, deleting, pasting, dropping, an input
    // method's commit), in document positions as QTextDocument::contentsChange
    // gives them. The area's own changes (appends, emptying, formats) never
    // come here, and text the user added is already in the area's own look.
    void userEdited(int pos, int removed, int added);
    // The drain's appends to this area are all in and its edit block is still
    // open: work done now joins the drain's one layout. from: the first
    // position the drain changed.
    void batchClosing(int from);

protected:
    void paintEvent(QPaintEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void inputMethodEvent(QInputMethodEvent *e) override;
    void insertFromMimeData(const QMimeData *source) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void dropEvent(QDropEvent *e) override;
    // A copy or drag carries the selection's text and its bold, italics and
    // links as HTML, without the dark view's colours and fonts.
    QMimeData *createMimeDataFromSelection() const override;

private:
    QTextCursor &endCursor();
    void openBatch();
    void closeBatch();
    void keepRowsTheDrainShows(int from);
    void noteBatchChange(int position);
    void applyPendingScroll();
    void noteSightBeforeEdit();
    // Whether the last line was in sight before the edits not yet followed.
    bool endWasInSight() const;
    void setScroll(int value);
    void onScrolled(int value);
    void typeInOwnLook();
    void onContentsChange(int pos, int removed, int added);
    struct Edit {
        int pos;
        int removed;
        int added;
    };
    Edit inputMethodEdit(const Edit &reported) const;
    std::vector<Edit> editsOf(const Edit &reported) const;
    void takeUserEdits(const std::vector<Edit> &edits);
    bool undoKey(QKeyEvent *e);
    enum class KeyEdit { None, Typing, Backspace, Delete };
    static KeyEdit keyEditOf(const QKeyEvent *e);
    void ownWriteDone();
    void forgetHistory();
    QString textBetween(int start, int end) const;
    // Counts the area's own edits under way (layout-only changes among them):
    // their contentsChange is not the user's.
    struct OwnEdit {
        explicit OwnEdit(TextBox *box) : m_box(box) { ++m_box->m_ownEdits; }
        ~OwnEdit()
        {
            if (--m_box->m_ownEdits == 0) m_box->ownWriteDone();
        }
        TextBox *m_box;
    };
    // What the user does with keys, an input method, a paste or a drop: one
    // undo step (a run of typing joins the step before it), which what the
    // area does in answer to it joins.
    struct UserInput {
        UserInput(TextBox *box, bool joinPrevious);
        ~UserInput();
        TextBox *m_box;
        QTextCursor m_block;
    };

    int m_lines;
    QTextCursor m_cursor;
    bool m_inBatch = false;
    int m_batchFrom = 0; // the first position changed in the open batch
    enum class Scroll { None, End, Follow, Top } m_pendingScroll = Scroll::None;
    // Whether the last line was in sight before the edits not yet followed.
    bool m_sightNoted = false;
    bool m_endWasInSight = false;
    // Set when this view scrolled to its end; growth of the text then keeps
    // the end in sight until the reader scrolls away from it.
    bool m_followRange = false;
    bool m_settingScroll = false;
    bool m_holdPlace = false;
    int m_ownEdits = 0;
    // While an input method event is handled: the text of the blocks it may
    // change, as it was before (see inputMethodEdit()).
    int m_imeFrom = -1;
    QString m_imeText;
    int m_userInput = 0;
    // Set when the key being handled changed the text.
    bool m_keyEdited = false;
    // Set while the area answers a user's edit: its writes join that edit.
    bool m_answering = false;
    bool m_inChange = false;
    bool m_commandAdded = false;
    // The last edit made with a key, where it left the cursor and the history.
    KeyEdit m_lastKeyEdit = KeyEdit::None;
    int m_keyEditEnd = -1;
    int m_keyEditSteps = -1;
    // A drop under way: a move takes its text out here and puts it in there.
    struct Drop {
        bool active = false;
        int takenAt = -1;
        int countBefore = 0;
        int taken = 0;
        int putAt = -1;
        int put = 0;
    } m_drop;
    QHash<QString, QTextCharFormat> m_runs;
    KeptShaping m_kept;
    std::function<void()> m_ctrlEnter;
    std::function<QString(int)> m_linkAt;
};

} // namespace vesk
