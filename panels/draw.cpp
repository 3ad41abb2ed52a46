// The Drawing panel: a description goes to the box, a PNG picture comes back
// as Base64 text, is shown at its own size and can be saved byte for byte.

#include "app/file_dialog.h"
#include "app/research_widget.h"
#include "link/text_rules.h"
#include "app/ui_helpers.h"
#include "link/base64.h"

#include <QBuffer>
#include <QDateTime>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWindow>

namespace vesk {

namespace {

const QString EMPTY_TEXT = QStringLiteral("（生成的圖會顯示在這）");
const QString GENERATING_TEXT = QStringLiteral("生成中…（SD 在 iGPU，約 10–40s）");
const QString GENERATING_STATUS = QStringLiteral("繪圖生成中…");
const QString HINT_TEXT = QStringLiteral("示意圖 / 衛教插畫 / 論文示意（中文描述即可，26B 會展開）");

// The picture shown is the picture saved: the display decodes the Base64
// text with the very decoder the save uses, so a text shows exactly when it
// can be saved, and line breaks or blanks inside it are skipped alike.
bool decode_picture(const QString &b64, QImage &picture, QString &error)
{
    QByteArray bytes;
    if (!base64_decode_lenient(b64, bytes, error)) return false;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage image = reader.read();
    if (image.isNull()) {
        error = reader.errorString();
        return false;
    }
    picture = image;
    return true;
}

// Creates or replaces the file only once everything is in hand, so a failed
// save leaves an existing file as it was. In a folder where the user may
// replace the file but not create one beside it, it is written in place.
bool write_file_whole(const QString &path, const QByteArray &bytes, QString &error)
{
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) error = file.errorString();
    else if (file.write(bytes) != bytes.size()) error = file.errorString();
    else if (!file.commit()) error = file.errorString();
    return error.isEmpty();
}

} // namespace

// ------------------------------------------------------------ panel

void ResearchWidget::_tab_draw(QTabWidget *notebook)
{
    QWidget *page = make_frame(notebook, QStringLiteral("drawpage"), BG);
    QVBoxLayout *rows = make_column(page);
    notebook->addTab(page, QStringLiteral("  🎨 繪圖  "));

    QWidget *inputRow = make_frame(page, QStringLiteral("drawinput"), BG);
    QHBoxLayout *inputLayout = make_row(inputRow, 8, 8, 8, 2);
    _d_in = _mk_input(inputRow, 2);
    _d_in->setAccessibleName(QStringLiteral("繪圖描述"));
    _d_in->setCtrlEnterAction([this] { _send_draw(); });
    inputLayout->addWidget(_d_in, 1);
    inputLayout->addSpacing(6);
    _d_btn = make_button(inputRow, QStringLiteral("🎨 生成\n(Ctrl+↵)"), DRAW_PURPLE, WHITE, ui_font(10, true),
                         {12, 0, 12, 0}, DRAW_PURPLE_ACTIVE);
    _d_btn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    name_send_button(_d_btn);
    connect(_d_btn, &QPushButton::clicked, this, &ResearchWidget::_send_draw);
    inputLayout->addWidget(_d_btn);
    rows->addWidget(inputRow);

    QWidget *toolBar = make_frame(page, QStringLiteral("drawtools"), BG);
    QHBoxLayout *toolLayout = make_row(toolBar, 8, 0, 8, 4);
    _d_hint = make_label(toolBar, HINT_TEXT, SUB, BG, ui_font(8));
    toolLayout->addWidget(_d_hint);
    toolLayout->addStretch(1);
    _d_save_btn = make_button(toolBar, QStringLiteral("💾 存圖"), MUT, FG, ui_font(9), {8, 0, 8, 0});
    connect(_d_save_btn, &QPushButton::clicked, this, &ResearchWidget::_save_draw);
    toolLayout->addWidget(_d_save_btn);
    rows->addWidget(toolBar);

    QWidget *areaOuter = make_frame(page, QStringLiteral("drawareaouter"), BG);
    QHBoxLayout *areaOuterLayout = make_row(areaOuter, 8, 0, 8, 8);
    QWidget *area = make_frame(areaOuter, QStringLiteral("drawarea"), PANEL);
    QHBoxLayout *areaLayout = make_row(area, 0, 0, 0, 0);
    _d_img_lbl = new QLabel(area);
    _d_img_lbl->setTextFormat(Qt::PlainText);
    _d_img_lbl->setAlignment(Qt::AlignCenter);
    // The label fills the area and never asks for more: a picture larger than
    // the area is cut off at its edges instead of growing the window.
    _d_img_lbl->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    set_label_colors(_d_img_lbl, SUB, PANEL);
    areaLayout->addWidget(_d_img_lbl);
    areaOuterLayout->addWidget(area);
    rows->addWidget(areaOuter, 1);

    _show_draw_text(EMPTY_TEXT);
}

void ResearchWidget::_show_draw_text(const QString &text)
{
    _d_img_lbl->clear();
    _d_img_lbl->setText(text);
    // The area is named by what it shows, as a sighted reader sees it.
    _d_img_lbl->setAccessibleName(text);
}

void ResearchWidget::_show_draw_picture(const QImage &picture)
{
    _d_img_lbl->clear();
    // One picture pixel to one screen pixel, whatever the scale factor.
    QPixmap pixmap = QPixmap::fromImage(picture);
    pixmap.setDevicePixelRatio(_d_img_lbl->devicePixelRatioF());
    _d_img_lbl->setPixmap(pixmap);
    _d_img_lbl->setAccessibleName(QStringLiteral("生成的圖"));
    // Moved to a screen of another scale, the picture is laid out anew.
    QWindow *window = _d_img_lbl->window()->windowHandle();
    if (window && !_d_img_lbl->property("vesk_follows_screen").toBool()) {
        _d_img_lbl->setProperty("vesk_follows_screen", true);
        connect(window, &QWindow::screenChanged, _d_img_lbl, [this] {
            if (!_d_img_lbl->pixmap().isNull()) _show_draw_picture(_d_img);
        });
    }
}

void ResearchWidget::_show_last_draw()
{
    if (_d_img.isNull()) _show_draw_text(EMPTY_TEXT);
    else _show_draw_picture(_d_img);
}

// ------------------------------------------------------------ actions

void ResearchWidget::_send_draw()
{
    // Ctrl+Enter may send again while a request is under way: the button's
    // state is not consulted here.
    const QString prompt = trim(_d_in->wholeText());
    if (prompt.isEmpty()) return;
    if (!_guard()) return;
    _d_btn->setEnabled(false);
    _show_draw_text(GENERATING_TEXT);
    _set_status(GENERATING_STATUS, INFO);
    _send(msg::draw_request(prompt));
}

void ResearchWidget::_save_draw()
{
    if (_d_b64.isEmpty()) return;
    // Named by the moment of saving, so pictures saved on one day do not
    // propose one another's name.
    const QString name = QStringLiteral("繪圖-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm"));
    const QString path =
        FileDialog::getSaveFileName(root, QString(), {QStringLiteral("PNG (*.png)")}, QStringLiteral("png"), name);
    if (path.isEmpty()) return;

    // The file holds the box's PNG data as sent; the shown picture is never
    // encoded again.
    QByteArray bytes;
    QString error;
    if (!base64_decode_lenient(_d_b64, bytes, error) || !write_file_whole(path, bytes, error)) {
        _set_status(QStringLiteral("存圖失敗: ") + error, ERR);
        return;
    }
    _set_status(QStringLiteral("已存：") + base_name(path), GOOD);
    _unsaved.kept(Work::Drawing);
}

// ------------------------------------------------------------ replies

void ResearchWidget::_handle_draw_start(const JValue &)
{
    _set_status(GENERATING_STATUS, INFO);
}

void ResearchWidget::_handle_draw_result(const JValue &m)
{
    _d_btn->setEnabled(true);
    const QString b64 = m["b64"].text();
    QImage picture;
    QString error;
    if (!decode_picture(b64, picture, error)) {
        _show_draw_text(QStringLiteral("（圖片顯示失敗）"));
        _set_status(QStringLiteral("圖片解碼失敗: ") + error, ERR);
        return;
    }
    _d_img = picture;
    _d_b64 = b64;
    _unsaved.arrived(Work::Drawing);
    _show_draw_picture(_d_img);
    _set_status(QStringLiteral("繪圖完成，可存圖。"), GOOD);
}

void ResearchWidget::_handle_draw_busy(const JValue &)
{
    _d_btn->setEnabled(true);
    _set_status(QStringLiteral("box 忙碌中，稍候再生成。"), WARN);
}

void ResearchWidget::_handle_draw_error(const JValue &m)
{
    _d_btn->setEnabled(true);
    _show_draw_text(QStringLiteral("（生成失敗）"));
    _set_status(QStringLiteral("繪圖失敗：") + m["msg"].text(), WARN);
}

// ------------------------------------------------------------ link loss

void ResearchWidget::_release_draw_on_link_down()
{
    // Otherwise the button would stay disabled for the rest of the run. A
    // failure text already shown is the last word on that request and stays.
    _d_btn->setEnabled(true);
    if (_d_img_lbl->text() == GENERATING_TEXT) _show_last_draw();
}

} // namespace vesk
