// The research mode gate, the output views and their text actions.

#include "app/file_dialog.h"
#include "app/find_bar.h"
#include "app/research_widget.h"
#ifdef VESK_WORD_DOCUMENTS
#include "app/docx_writer.h"
#endif
#include "app/tab_stops.h"
#include "link/text_rules.h"
#include "app/ui_helpers.h"

#include <QClipboard>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace vesk {

namespace {

constexpr int VIEW_MINIMUM_LINES = 3;

// Views that share a page share its spare height evenly, on top of the
// heights they ask for. A box layout shares space by stretch factors alone,
// which makes two views of different asked heights equal once the window is
// tall; so at each resize of the page the views' stretch factors are set to
// the very heights each view should get, which the layout then gives them.
// Every other row of the page keeps the height it asks for.
class SpareHeightSharer : public QObject {
public:
    static void add(QWidget *page, QWidget *view_frame)
    {
        SpareHeightSharer *sharer = nullptr;
        for (QObject *child : page->children())
            if ((sharer = dynamic_cast<SpareHeightSharer *>(child))) break;
        if (!sharer) sharer = new SpareHeightSharer(page);
        sharer->m_frames.push_back(view_frame);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_page && event->type() == QEvent::Resize) share();
        return false;
    }

private:
    explicit SpareHeightSharer(QWidget *page) : QObject(page), m_page(page) { page->installEventFilter(this); }

    bool isView(const QWidget *w) const { return std::find(m_frames.begin(), m_frames.end(), w) != m_frames.end(); }

    void share()
    {
        auto *layout = qobject_cast<QBoxLayout *>(m_page->layout());
        if (!layout) return;
        // The height left to the views: the page's, less its margins, the
        // spacing and every other row's asked height.
        const QMargins margins = layout->contentsMargins();
        int room = m_page->height() - margins.top() - margins.bottom();
        int asked = 0;
        int shown = 0;
        int views = 0;
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem *item = layout->itemAt(i);
            if (item->isEmpty()) continue;
            ++shown;
            if (isView(item->widget())) {
                asked += item->sizeHint().height();
                ++views;
            } else {
                room -= item->sizeHint().height();
            }
        }
        if (views == 0) return;
        room -= std::max(layout->spacing(), 0) * (shown - 1);
        const int spare = room - asked;
        int handedOut = 0;
        int index = 0;
        for (QWidget *frame : m_frames) {
            if (frame->isHidden()) continue;
            // Whole pixels: the last view takes what division leaves over.
            const int share = (index == views - 1) ? spare - handedOut : spare / views;
            handedOut += share;
            ++index;
            const int height = std::max(frame->sizeHint().height() + share, 1);
            if (layout->stretch(layout->indexOf(frame)) != height) layout->setStretchFactor(frame, height);
        }
    }

    QWidget *m_page;
    std::vector<QWidget *> m_frames;
};

} // namespace

// ------------------------------------------------------------ the gate

void ResearchWidget::_apply_edge_state(const JValue &on)
{
    _edge_on = on.truthy();
    if (_edge_on) {
        _mode_lbl->setText(QStringLiteral("研究模式：開（地端 AI）"));
        set_label_colors(_mode_lbl, GOOD, PANEL);
        _mode_btn->setText(QStringLiteral("■ 退出研究模式"));
        _mode_btn->setProperty("vesk_bg", MUT);
    } else {
        _mode_lbl->setText(QStringLiteral("研究模式：關（尚未進入地端 AI）"));
        set_label_colors(_mode_lbl, WARN, PANEL);
        _mode_btn->setText(QStringLiteral("▶ 進入研究模式（地端 AI）"));
        _mode_btn->setProperty("vesk_bg", BTN);
    }
    apply_button_style(_mode_btn);
}

void ResearchWidget::_toggle_mode()
{
    if (!connected()) {
        _set_status(QStringLiteral("未連線 box，無法切換研究模式。"), ERR);
        return;
    }
    if (_edge_on) {
        _send(msg::exit_edge_ai());
        _set_status(QStringLiteral("退出研究模式中…"), SUB);
    } else {
        _send(msg::enter_edge_ai());
        _set_status(QStringLiteral("進入研究模式中…（切換地端 AI）"), INFO);
    }
}

bool ResearchWidget::_guard()
{
    if (!connected()) {
        _set_status(QStringLiteral("未連線 VESK box。確認機器開著、網路線接好，按「重連」。"), ERR);
        return false;
    }
    if (!_edge_on) {
        _set_status(QStringLiteral("研究功能需先進入研究模式（右上「進入研究模式」）— 避免看診中誤用。"), WARN);
        return false;
    }
    return true;
}

void ResearchWidget::_handle_edge_ai_state(const JValue &m)
{
    _apply_edge_state(m["on"]);
    if (_edge_on) _set_status(QStringLiteral("已進入研究模式，可以開始。"), GOOD);
    else _set_status(QStringLiteral("已退出研究模式。"), SUB);
}

void ResearchWidget::_handle_edge_ai_error(const JValue &m)
{
    _apply_edge_state(JValue(false));
    _set_status(QStringLiteral("研究模式無法開啟：") + m["msg"].text(), WARN);
}

// ------------------------------------------------------------ views

TextBox *ResearchWidget::_mk_output(QWidget *parent, int height)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("outframe"));
    frame->setAttribute(Qt::WA_StyledBackground, true);
    frame->setStyleSheet(QStringLiteral("QFrame#outframe{background:%1;}").arg(BG));
    QHBoxLayout *layout = make_row(frame, 8, 6, 8, 6);

    auto *view = new TextBox(frame, height);
    view->setFont(ui_font(11));
    view->setFrameShape(QFrame::NoFrame);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setInnerMargins(8, 6, 8, 6);
    view->document()->setDocumentMargin(0);
    view->setProperty("vesk_fg", FG);
    view->setProperty("vesk_bg", PANEL);
    view->setStyleSheet(focus_gutter_css(QStringLiteral("QTextEdit"))
                        + QStringLiteral("QTextEdit{background:%1;color:%2;}").arg(PANEL, FG));
    view->setAccessibleName(QStringLiteral("輸出"));
    set_tab_stops(view);

    QTextCharFormat src;
    src.setForeground(QColor(SRC_GREEN));
    src.setFont(mono_font(9), QTextCharFormat::FontPropertiesAll);
    view->defineRun(QStringLiteral("src"), src);
    QTextCharFormat me;
    me.setForeground(QColor(ACC));
    me.setFont(ui_font(10, true), QTextCharFormat::FontPropertiesAll);
    view->defineRun(QStringLiteral("me"), me);

    // However small the window, a view shows a few lines of its text.
    view->setMinimumHeight(view->fontMetrics().lineSpacing() * VIEW_MINIMUM_LINES + 6 + 6
                           + 2 * FOCUS_MARK_WIDTH);
    layout->addWidget(view);
    FindBar::attach(view);
    if (auto *box = qobject_cast<QBoxLayout *>(parent->layout())) {
        box->addWidget(frame, 1);
        SpareHeightSharer::add(parent, frame);
    }
    return view;
}

TextBox *ResearchWidget::_mk_input(QWidget *parent, int height_lines)
{
    auto *input = new TextBox(parent, height_lines);
    input->setFont(ui_font(10));
    input->setFrameShape(QFrame::NoFrame);
    input->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    input->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    input->setProperty("vesk_fg", FG);
    input->setProperty("vesk_bg", PANEL);
    input->setStyleSheet(focus_gutter_css(QStringLiteral("QTextEdit"))
                         + QStringLiteral("QTextEdit{background:%1;color:%2;}").arg(PANEL, FG));
    input->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    input->setFixedHeight(input->sizeHint().height());
    input->setAccessibleName(QStringLiteral("輸入"));
    return input;
}

// ------------------------------------------------------------ text actions

void ResearchWidget::_copy(TextBox *view)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    clipboard->clear();
    clipboard->setText(view->textWithoutFinalNewline());
    _set_status(QStringLiteral("已複製到剪貼簿。"), GOOD);
    _work_kept(view);
}

namespace {
// The file kinds a view's text is saved as, in the dialog's order.
QStringList save_filters()
{
    QStringList filters{QStringLiteral("Markdown (*.md)"), QStringLiteral("純文字 (*.txt)")};
#ifdef VESK_WORD_DOCUMENTS
    filters << QStringLiteral("Word 文件 (*.docx)");
#endif
    return filters;
}

// What a save writes: a Word document holds the text with its Markdown
// rendered; Markdown and plain text hold it as it stands, as UTF-8 with the
// platform's line ends.
QByteArray saved_bytes(const QString &text, const QString &format, QString *error)
{
#ifdef VESK_WORD_DOCUMENTS
    if (format == QLatin1String("docx")) return markdown_to_docx(text, error);
#else
    Q_UNUSED(format)
    Q_UNUSED(error)
#endif
    QString body = text;
#ifdef Q_OS_WIN
    body.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
#endif
    return body.toUtf8();
}

// Returns the failure's description, or an empty text once the file holds
// the bytes. Written beside the target and renamed over it: a failed write
// never leaves an earlier file cut short. In a folder where the user may
// replace the file but not create one beside it, it is written in place.
QString write_whole_file(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) < 0 || !file.commit()) return file.errorString();
    return QString();
}
} // namespace

void ResearchWidget::_save(TextBox *view, const QString &suggested_name)
{
    const QString text = view->textWithoutFinalNewline();
    if (is_blank(text)) return;
    const QStringList filters = save_filters();
    QString filter;
    const QString path =
        FileDialog::getSaveFileName(root, QString(), filters, QStringLiteral("md"), suggested_name, &filter);
    if (path.isEmpty()) return;

    QString error;
    const QByteArray bytes = saved_bytes(text, FileDialog::formatSuffix(path, filters, filter), &error);
    if (error.isEmpty()) error = write_whole_file(path, bytes);
    if (!error.isEmpty()) {
        _set_status(QStringLiteral("存檔失敗: ") + error, ERR);
        return;
    }
    _set_status(QStringLiteral("已存：") + base_name(path), GOOD);
    _work_kept(view);
}

} // namespace vesk

namespace vesk {
// State that only the lost exchange could have released.
void ResearchWidget::_on_link_down_panels()
{
    _release_draw_on_link_down();
    // A reply whose connection is gone never ends.
    _reply_pending = false;
    // The box never resumes an upload's exchange on a new connection, so its
    // final reply cannot come any more; a flag left set would silence the
    // pick button for the rest of the run.
    _ocr_busy->store(false);
    _asr_busy->store(false);
}
} // namespace vesk
