// The Drawing panel against a box peer in the test's own process: sending a
// description, the four replies, the picture on screen and saving it.

#include "app/file_dialog.h"
#include "app/ui_helpers.h"
#include "link/base64.h"
#include "tests/support/test_support.h"

#include <QAccessible>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImageWriter>
#include <QLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace vesk;
using namespace vesk::test;

namespace {

// These texts repeat what the panel shows, character for character, so a change of wording in the
// panel needs the same change here.
const QString EMPTY_TEXT = QStringLiteral("（生成的圖會顯示在這）");
const QString GENERATING_TEXT = QStringLiteral("生成中…（SD 在 iGPU，約 10–40s）");
const QString GENERATING_STATUS = QStringLiteral("繪圖生成中…");
const QString DONE_STATUS = QStringLiteral("繪圖完成，可存圖。");
const QString NOT_SHOWN_TEXT = QStringLiteral("（圖片顯示失敗）");
const QString FAILED_TEXT = QStringLiteral("（生成失敗）");
// Only the start of the status line; the decoder's description follows it. SAVE_FAILED works the
// same way.
const QString DECODE_FAILED = QStringLiteral("圖片解碼失敗: ");
const QString BUSY_STATUS = QStringLiteral("box 忙碌中，稍候再生成。");
const QString SAVE_FAILED = QStringLiteral("存圖失敗: ");

// RGB32 has no transparency, and the comparisons below convert both sides to it.
QImage solidImage(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// PNG data as a box might send it: written with its own compression and with
// bytes after the image's end, so that anything decoded to pixels and encoded
// again could not come out the same.
QByteArray pngBytes(const QImage &image, int quality, const QByteArray &trailer = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // For PNG the quality sets the compression: 100 gives large, barely compressed data, 0 the
    // smallest, and -1 the default.
    writer.setQuality(quality);
    // A broken fixture ends the whole program, since no result after it would mean anything.
    if (!writer.write(image)) qFatal("test picture does not encode");
    // A PNG reader stops at the image's end chunk, so the trailer changes the bytes but not the
    // pixels.
    return bytes + trailer;
}

// Base64 is plain ASCII, so the Latin-1 conversion loses nothing. The result has padding and no
// line breaks.
QString b64Of(const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); }

// The pictures of the tests, by key.
struct Picture {
    QImage image;
    QByteArray png;
    QString b64;
};

// Built at the first call and shared by the tests from then on. The map can be changed, and
// operator[] adds an empty entry for an unknown key, so runStep() asks contains() first.
QMap<QString, Picture> &pictures()
{
    static QMap<QString, Picture> all = [] {
        QMap<QString, Picture> m;
        // A and B differ in size as well as colour, so one can't pass for the other in
        // labelShows().
        const QImage a = solidImage({64, 48}, QColor(200, 30, 40));
        // The length is given because the text begins with a zero byte, which would otherwise end
        // it at once: one zero plus the eight characters of "box-tail" make 9.
        const QByteArray aPng = pngBytes(a, 100, QByteArray("\0box-tail", 9));
        m.insert(QStringLiteral("A"), {a, aPng, b64Of(aPng)});
        const QImage b = solidImage({32, 40}, QColor(20, 90, 210));
        const QByteArray bPng = pngBytes(b, 0);
        m.insert(QStringLiteral("B"), {b, bPng, b64Of(bPng)});
        return m;
    }();
    return all;
}

// b64 texts, as JSON source, that must not decode into a picture.
QString badB64(const QString &key)
{
    // Sixty bytes hold the PNG signature (8) and the header chunk (25) and break off soon after.
    // They make 80 Base64 characters without padding, so the text decodes and only the picture is
    // damaged.
    if (key == QStringLiteral("TRUNC")) return b64Of(pictures()[QStringLiteral("A")].png.left(60));
    // Valid Base64 again, but of bytes that no image reader recognises.
    if (key == QStringLiteral("NOTPNG")) return b64Of(QByteArray("plain text, no picture"));
    if (key == QStringLiteral("BADB64")) return QStringLiteral("!!not base64!!");
    return QString();
}

// The text goes into the JSON as it is, which works for Base64 without line breaks. Text that
// needs escaping has to be built with JValue::object, as shown_exactly_when_it_can_be_saved()
// does.
QString resultMessage(const QString &b64)
{
    return QStringLiteral(R"({"type":"draw_result","b64":"%1"})").arg(b64);
}

// One step of a message sequence: "send" sends a description; "result:K"
// delivers a draw_result with picture K (or one of the bad texts); anything
// else is delivered as it stands.
void runStep(ResearchWidget &app, const QString &step)
{
    if (step == QStringLiteral("send")) {
        app._d_in->replaceAll(QStringLiteral("心臟的示意圖"));
        // Calls the panel's own send method, so the step works even while the button is disabled.
        app._send_draw();
        return;
    }
    if (step.startsWith(QStringLiteral("result:"))) {
        // Seven is the length of "result:"; "result:TRUNC" leaves "TRUNC", which is not in the map
        // and so comes from badB64().
        const QString key = step.mid(7);
        const QString b64 = pictures().contains(key) ? pictures()[key].b64 : badB64(key);
        deliver(app, resultMessage(b64));
        return;
    }
    deliver(app, step);
}

// True when the label holds a picture of the same size and the same pixels. A label showing text
// has a null pixmap and gives false.
bool labelShows(const QLabel *label, const QImage &image)
{
    const QPixmap shown = label->pixmap();
    if (shown.isNull() || shown.size() != image.size()) return false;
    return shown.toImage().convertToFormat(QImage::Format_RGB32) == image.convertToFormat(QImage::Format_RGB32);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A marker instead of an empty result, so a missing file can't be mistaken for an empty one.
    if (!file.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("cannot prepare test file");
}

} // namespace

// Tests start an application with connectedApp(), or makeApp() where no link is wanted, feed it
// messages through runStep() or deliver(), and then read its widgets and its _d_ fields directly.
// Functions ending in _data supply the rows for the test of the same name.
class TestDraw : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the application or box of the one before.
    void init();

    void panel_is_built_as_tabled();
    void replies_follow_the_state_table_data();
    void replies_follow_the_state_table();
    void request_frame_and_keyboard();
    void ctrl_enter_sends_while_the_button_is_disabled();
    void refused_sends_change_nothing_data();
    void refused_sends_change_nothing();
    void picture_is_shown_at_its_own_size_data();
    void picture_is_shown_at_its_own_size();
    void save_writes_the_last_good_picture_data();
    void save_writes_the_last_good_picture();
    void save_that_has_nothing_to_do_data();
    void save_that_has_nothing_to_do();
    void failed_save_leaves_the_file_data();
    void failed_save_leaves_the_file();
    void link_loss_releases_a_pending_request_data();
    void link_loss_releases_a_pending_request();
    void shown_exactly_when_it_can_be_saved_data();
    void shown_exactly_when_it_can_be_saved();
    void picture_keeps_its_pixel_size_at_any_scale();
    void save_proposes_a_dated_name();
    void save_where_only_the_file_may_be_replaced();

private:
    // An application connected to `box` and in research mode.
    std::unique_ptr<ResearchWidget> connectedApp(FakeBox &box);
    // Declared before the application and so destroyed after it: the application never outlives
    // the box it is connected to at the end of the run.
    std::unique_ptr<FakeBox> m_box;
    std::unique_ptr<ResearchWidget> m_app;
};

void TestDraw::init()
{
    // Clears the recorded dialogs, so that requestCount() and lastRequest() speak of the current
    // row alone.
    FileDialog::resetRecord();
    // The old application has to go first, because the assignment below destroys the box it was
    // connected to.
    m_app.reset();
    m_box = std::make_unique<FakeBox>();
}

// Ends the program when no connection comes about, since the tests built on it could only fail in
// misleading ways. Research mode is entered because sending a description is refused without it.
std::unique_ptr<ResearchWidget> TestDraw::connectedApp(FakeBox &box)
{
    AppOptions options;
    options.timings = fastTimings();
    auto app = makeApp(box.url(), options);
    if (!waitConnected(*app)) qFatal("the application did not connect to the test box");
    enterResearchMode(*app);
    return app;
}

// Pins the panel's texts, colours, fonts and starting state, then its layout once the window is on
// screen.
void TestDraw::panel_is_built_as_tabled()
{
    m_app = connectedApp(*m_box);
    ResearchWidget &app = *m_app;

    QCOMPARE(app._notebook->count(), 6);
    // Index 5 is the sixth and last tab; the blanks around the title are part of it.
    QCOMPARE(app._notebook->tabText(5), QStringLiteral("  🎨 繪圖  "));
    QWidget *page = app._notebook->widget(5);
    QVERIFY(page->isAncestorOf(app._d_in));

    QCOMPARE(app._d_btn->text(), QStringLiteral("🎨 生成\n(Ctrl+↵)"));
    // Colours are read from the properties the widgets carry, not from painted pixels.
    QCOMPARE(app._d_btn->property("vesk_bg").toString(), QStringLiteral("#a371f7"));
    QCOMPARE(app._d_btn->property("vesk_fg").toString(), QStringLiteral("#fff"));
    QCOMPARE(app._d_btn->property("vesk_active").toString(), QStringLiteral("#b585ff"));
    QCOMPARE(app._d_btn->font().family(), QStringLiteral("Segoe UI"));
    QCOMPARE(app._d_btn->font().pointSize(), 10);
    QVERIFY(app._d_btn->font().bold());
    QVERIFY(app._d_btn->isEnabled());

    QCOMPARE(app._d_hint->text(), QStringLiteral("示意圖 / 衛教插畫 / 論文示意（中文描述即可，26B 會展開）"));
    QCOMPARE(app._d_hint->property("vesk_fg").toString(), SUB);
    QCOMPARE(app._d_hint->font().pointSize(), 8);
    QCOMPARE(app._d_save_btn->text(), QStringLiteral("💾 存圖"));
    QCOMPARE(app._d_save_btn->property("vesk_bg").toString(), MUT);
    QCOMPARE(app._d_save_btn->property("vesk_fg").toString(), FG);
    QCOMPARE(app._d_save_btn->font().pointSize(), 9);

    QCOMPARE(app._d_in->heightLines(), 2);
    // wholeText() ends with a line break of its own, so an empty field reads as one. Later checks
    // expect the same extra break after the description.
    QCOMPARE(app._d_in->wholeText(), QStringLiteral("\n"));
    QCOMPARE(app._d_img_lbl->text(), EMPTY_TEXT);
    QCOMPARE(app._d_img_lbl->property("vesk_fg").toString(), SUB);
    QCOMPARE(app._d_img_lbl->property("vesk_bg").toString(), PANEL);
    QVERIFY(app._d_img.isNull());
    QVERIFY(app._d_b64.isEmpty());

    // Top to bottom: input row with the button at its right, tool bar with the
    // hint left of the save button, then the image area.
    app.root->show();
    // The page has to be the current one in a visible window before its widgets have positions
    // worth comparing.
    app._notebook->setCurrentIndex(5);
    QVERIFY(QTest::qWaitForWindowExposed(app.root));
    // Positions are mapped to the page because the widgets may sit in different parents, where
    // their own coordinates could not be compared.
    auto top = [page](QWidget *w) { return w->mapTo(page, QPoint(0, 0)); };
    QVERIFY(top(app._d_btn).x() > top(app._d_in).x());
    QVERIFY(top(app._d_hint).y() >= top(app._d_in).y() + app._d_in->height());
    QVERIFY(top(app._d_save_btn).x() > top(app._d_hint).x());
    QVERIFY(top(app._d_img_lbl).y() >= top(app._d_save_btn).y() + app._d_save_btn->height());
}

void TestDraw::replies_follow_the_state_table_data()
{
    // The steps of a row run in order, and the other columns describe the panel after the last
    // one. What is shown and what is kept are separate columns because they can differ.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("picture");   // key of the picture shown, or empty when a text is shown
    QTest::addColumn<QString>("labelText");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("color");
    QTest::addColumn<bool>("statusIsPrefix"); // a decoder's description follows
    QTest::addColumn<QString>("kept");      // key of _d_img and _d_b64, or empty

    const QString start = QStringLiteral(R"({"type":"draw_start"})");
    const QString busy = QStringLiteral(R"({"type":"draw_busy"})");
    const QString error = QStringLiteral(R"({"type":"draw_error","msg":"GPU 記憶體不足"})");
    const QString bareError = QStringLiteral(R"({"type":"draw_error"})");
    // Left in the status line by entering research mode in connectedApp(), so it is what a row
    // without steps finds.
    const QString entered = QStringLiteral("已進入研究模式，可以開始。");
    const QString A = QStringLiteral("A"), B = QStringLiteral("B"), none;

    QTest::newRow("empty at start") << QStringList{} << true << none << EMPTY_TEXT << entered << GOOD << false << none;
    QTest::newRow("send waits") << QStringList{"send"} << false << none << GENERATING_TEXT << GENERATING_STATUS
                                << INFO << false << none;
    QTest::newRow("draw_start changes only the status")
        << QStringList{"send", start} << false << none << GENERATING_TEXT << GENERATING_STATUS << INFO << false << none;
    // Without a request, draw_start changes the status line; the button stays enabled and the
    // label keeps its text.
    QTest::newRow("draw_start unasked") << QStringList{start} << true << none << EMPTY_TEXT << GENERATING_STATUS << INFO
                                        << false << none;
    QTest::newRow("good picture") << QStringList{"send", start, "result:A"} << true << A << QString() << DONE_STATUS
                                  << GOOD << false << A;
    // A picture is accepted even when nothing was asked for.
    QTest::newRow("good picture unasked") << QStringList{"result:A"} << true << A << QString() << DONE_STATUS << GOOD
                                          << false << A;
    QTest::newRow("two good pictures") << QStringList{"send", "result:A", "send", "result:B"} << true << B << QString()
                                       << DONE_STATUS << GOOD << false << B;
    // The label gives way to the generating text while the last picture stays in _d_img and
    // _d_b64, so it can still be saved.
    QTest::newRow("send keeps the last picture for saving")
        << QStringList{"result:A", "send"} << false << none << GENERATING_TEXT << GENERATING_STATUS << INFO << false << A;
    QTest::newRow("truncated PNG") << QStringList{"send", "result:TRUNC"} << true << none << NOT_SHOWN_TEXT
                                   << DECODE_FAILED << ERR << true << none;
    // The failed reply replaces what is on screen but not what is kept: A is gone from the label
    // and can still be saved.
    QTest::newRow("corrupt after good") << QStringList{"result:A", "send", "result:TRUNC"} << true << none
                                        << NOT_SHOWN_TEXT << DECODE_FAILED << ERR << true << A;
    QTest::newRow("Base64 of no picture") << QStringList{"result:A", "result:NOTPNG"} << true << none << NOT_SHOWN_TEXT
                                          << DECODE_FAILED << ERR << true << A;
    QTest::newRow("not Base64") << QStringList{"send", "result:BADB64"} << true << none << NOT_SHOWN_TEXT
                                << DECODE_FAILED << ERR << true << none;
    // A missing field ends in the same state as text that does not decode.
    QTest::newRow("b64 absent") << QStringList{"send", R"({"type":"draw_result"})"} << true << none << NOT_SHOWN_TEXT
                                << DECODE_FAILED << ERR << true << none;
    // The button works again, so the user can retry, but the label still shows the generating
    // text.
    QTest::newRow("busy keeps the generating text")
        << QStringList{"send", busy} << true << none << GENERATING_TEXT << BUSY_STATUS << WARN << false << none;
    QTest::newRow("busy keeps the picture") << QStringList{"result:A", busy} << true << A << QString() << BUSY_STATUS
                                            << WARN << false << A;
    QTest::newRow("error with msg") << QStringList{"send", error} << true << none << FAILED_TEXT
                                    << QStringLiteral("繪圖失敗：GPU 記憶體不足") << WARN << false << none;
    // The status then ends at the colon, and the exact comparison makes sure nothing stands in for
    // the missing message.
    QTest::newRow("error without msg") << QStringList{"send", bareError} << true << none << FAILED_TEXT
                                       << QStringLiteral("繪圖失敗：") << WARN << false << none;
    QTest::newRow("error after good") << QStringList{"result:A", "send", error} << true << none << FAILED_TEXT
                                      << QStringLiteral("繪圖失敗：GPU 記憶體不足") << WARN << false << A;
    // An earlier failure leaves no trace once a picture arrives.
    QTest::newRow("good after error") << QStringList{"send", error, "send", "result:B"} << true << B << QString()
                                      << DONE_STATUS << GOOD << false << B;
}

void TestDraw::replies_follow_the_state_table()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, enabled);
    QFETCH(QString, picture);
    QFETCH(QString, labelText);
    QFETCH(QString, status);
    QFETCH(QString, color);
    QFETCH(bool, statusIsPrefix);
    QFETCH(QString, kept);

    m_app = connectedApp(*m_box);
    ResearchWidget &app = *m_app;
    for (const QString &step : steps) runStep(app, step);

    QCOMPARE(app._d_btn->isEnabled(), enabled);
    // What assistive technology reads: the text shown, or what the picture is.
    const QString heard = QAccessible::queryAccessibleInterface(app._d_img_lbl)->text(QAccessible::Name);
    if (picture.isEmpty()) {
        QVERIFY(app._d_img_lbl->pixmap().isNull());
        QCOMPARE(app._d_img_lbl->text(), labelText);
        QCOMPARE(heard, labelText);
    } else {
        QVERIFY(labelShows(app._d_img_lbl, pictures()[picture].image));
        // The label shows either a text or a picture, so the text must be empty here; the
        // accessible name describes the picture instead.
        QVERIFY(app._d_img_lbl->text().isEmpty());
        QCOMPARE(heard, QStringLiteral("生成的圖"));
    }
    QCOMPARE(app._d_img_lbl->property("vesk_fg").toString(), SUB);
    QCOMPARE(app._d_img_lbl->property("vesk_bg").toString(), PANEL);

    // The wording after the prefix comes from the decoder, so the row asks merely that something
    // follows.
    if (statusIsPrefix) {
        QVERIFY2(app._status->text().startsWith(status), qPrintable(app._status->text()));
        QVERIFY2(app._status->text().size() > status.size(), "the decoder's description is missing");
    } else {
        QCOMPARE(app._status->text(), status);
    }
    QCOMPARE(app._status_color, color);

    if (kept.isEmpty()) {
        QVERIFY(app._d_b64.isEmpty());
        QVERIFY(app._d_img.isNull());
    } else {
        // The text must match exactly because saving decodes it; the image is compared by its
        // pixels.
        QCOMPARE(app._d_b64, pictures()[kept].b64);
        QCOMPARE(app._d_img.convertToFormat(QImage::Format_RGB32),
                 pictures()[kept].image.convertToFormat(QImage::Format_RGB32));
    }
}

void TestDraw::request_frame_and_keyboard()
{
    m_app = connectedApp(*m_box);
    ResearchWidget &app = *m_app;
    app.root->show();
    app._notebook->setCurrentIndex(5);

    // Enter alone is a line break inside the description and sends nothing.
    app._d_in->replaceAll(QStringLiteral(" \t a heart"));
    // The typed text has to follow the prepared one, so the cursor goes to the end first.
    app._d_in->moveCursor(QTextCursor::End);
    QTest::keyClick(app._d_in, Qt::Key_Return);
    QTest::keyClicks(app._d_in, QStringLiteral("with \"valves\""));
    // The full-width space has no key code of its own, so it is sent as the text of an unknown
    // key. It puts a blank at the end that is not ASCII.
    QTest::sendKeyEvent(QTest::Click, app._d_in, Qt::Key_unknown, QStringLiteral("\u3000"), Qt::NoModifier);
    QCOMPARE(app._d_in->wholeText(), QStringLiteral(" \t a heart\nwith \"valves\"\u3000\n"));
    QVERIFY(app._d_btn->isEnabled());

    QTest::keyClick(app._d_in, Qt::Key_Return, Qt::ControlModifier);
    // The frame travels over the link, so the test keeps the event loop running until it arrives.
    QTRY_COMPARE(m_box->framesOfType(QStringLiteral("draw_request")).size(), 1);
    // The whole frame is compared, down to the blanks after colons and commas. The blanks and the
    // tab at the front and the full-width space at the end are cut from the prompt; the line break
    // inside stays, escaped like the quotes.
    QCOMPARE(m_box->framesOfType(QStringLiteral("draw_request")).constFirst(),
             QStringLiteral(R"({"type": "draw_request", "prompt": "a heart\nwith \"valves\""})"));
    // No line break from Ctrl+Enter, and the description stays for editing.
    QCOMPARE(app._d_in->wholeText(), QStringLiteral(" \t a heart\nwith \"valves\"\u3000\n"));
    QVERIFY(!app._d_btn->isEnabled());
}

void TestDraw::ctrl_enter_sends_while_the_button_is_disabled()
{
    m_app = connectedApp(*m_box);
    ResearchWidget &app = *m_app;
    app.root->show();
    app._d_in->replaceAll(QStringLiteral("衛教插畫：洗手"));

    QTest::mouseClick(app._d_btn, Qt::LeftButton);
    QVERIFY(!app._d_btn->isEnabled());
    QTest::mouseClick(app._d_btn, Qt::LeftButton); // a disabled button does nothing
    // Key_Enter is the keypad's key, where the test above uses Key_Return; both have to send.
    QTest::keyClick(app._d_in, Qt::Key_Enter, Qt::ControlModifier);

    // One frame from the first click and one from the keyboard. A third would mean that the click
    // on the disabled button had sent something.
    QTRY_COMPARE(m_box->framesOfType(QStringLiteral("draw_request")).size(), 2);
    const QString frame = QStringLiteral(R"({"type": "draw_request", "prompt": "\u885b\u6559\u63d2\u756b\uff1a\u6d17\u624b"})");
    QCOMPARE(m_box->framesOfType(QStringLiteral("draw_request")), (QStringList{frame, frame}));
    QVERIFY(!app._d_btn->isEnabled());
    QCOMPARE(app._d_img_lbl->text(), GENERATING_TEXT);
}

void TestDraw::refused_sends_change_nothing_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<bool>("researchMode");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("color");

    // The full-width space and the control character U+001F count as blank, so nothing is left to
    // send and the status stays as it was.
    QTest::newRow("blank description") << QStringLiteral(" \n\t\u3000\u001f ") << true
                                       << QStringLiteral("已進入研究模式，可以開始。") << GOOD;
    // Here the refusal does speak up: the status line explains that research mode has to be
    // entered first.
    QTest::newRow("research mode off") << QStringLiteral("示意圖") << false
                                       << QStringLiteral("研究功能需先進入研究模式（右上「進入研究模式」）— 避免看診中誤用。")
                                       << WARN;
    // The blank text is noticed before the mode is checked, so the warning of the row above does
    // not appear.
    QTest::newRow("blank and mode off asks no gate") << QStringLiteral("  ") << false
                                                     << QStringLiteral("已退出研究模式。") << SUB;
}

void TestDraw::refused_sends_change_nothing()
{
    QFETCH(QString, prompt);
    QFETCH(bool, researchMode);
    QFETCH(QString, status);
    QFETCH(QString, color);

    m_app = connectedApp(*m_box);
    ResearchWidget &app = *m_app;
    // The box reports the mode as off, which closes the gate that connectedApp() opened.
    if (!researchMode) deliver(app, QStringLiteral(R"({"type":"edge_ai_state","on":false})"));
    // Puts a picture on the label, so that a refused send which cleared it or wrote over it would
    // be noticed.
    deliver(app, resultMessage(pictures()[QStringLiteral("A")].b64));
    // The picture has just changed the status line, so it is set back to a known text that the
    // refused send must leave alone or replace with the warning.
    app._set_status(researchMode ? QStringLiteral("已進入研究模式，可以開始。") : QStringLiteral("已退出研究模式。"),
                    researchMode ? GOOD : SUB);

    app._d_in->replaceAll(prompt);
    app._send_draw();

    QCOMPARE(app._status->text(), status);
    QCOMPARE(app._status_color, color);
    QVERIFY(app._d_btn->isEnabled());
    QVERIFY(labelShows(app._d_img_lbl, pictures()[QStringLiteral("A")].image));
    QCOMPARE(app._d_in->wholeText(), prompt + u'\n');

    // Whatever was sent arrives before this later request: only it may be there.
    enterResearchMode(app);
    app._d_in->replaceAll(QStringLiteral("later"));
    app._send_draw();
    // The waiting ends at the first frame; a wrongly sent one would be in the list by then, ahead
    // of "later".
    QTRY_VERIFY(!m_box->framesOfType(QStringLiteral("draw_request")).isEmpty());
    QCOMPARE(m_box->framesOfType(QStringLiteral("draw_request")),
             QStringList{QStringLiteral(R"({"type": "draw_request", "prompt": "later"})")});
}

void TestDraw::picture_is_shown_at_its_own_size_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("largerThanArea");

    // The first size fits into the image area with room around it; the second exceeds the area in
    // both directions.
    QTest::newRow("small, not enlarged") << QSize(40, 30) << false;
    QTest::newRow("larger than the window, not shrunk") << QSize(1800, 1400) << true;
}

void TestDraw::picture_is_shown_at_its_own_size()
{
    QFETCH(QSize, size);
    QFETCH(bool, largerThanArea);

    m_app = connectedApp(*m_box);
    ResearchWidget &app = *m_app;
    app.root->show();
    app._notebook->setCurrentIndex(5);
    QVERIFY(QTest::qWaitForWindowExposed(app.root));

    // A marker in the picture's centre shows where its middle lands.
    QImage image = solidImage(size, QColor(20, 90, 210));
    {
        // The inner block ends the painter before the image is encoded.
        QPainter painter(&image);
        // For 40 by 30 the square starts at (15, 10) and is 10 wide and high, so it covers the
        // centre at (20, 15) with room for rounding.
        painter.fillRect(QRect(QPoint(size.width() / 2 - 5, size.height() / 2 - 5), QSize(10, 10)), QColor(250, 250, 0));
    }
    const QByteArray png = pngBytes(image, -1);
    deliver(app, resultMessage(b64Of(png)));
    // Layout changes wait in the event queue; they are handled now so that the sizes measured
    // below are current.
    QCoreApplication::sendPostedEvents();

    QCOMPARE(app._d_img_lbl->pixmap().size(), size);
    // What the image area asks of the page, and so of the window.
    const QSize asked = app._d_img_lbl->parentWidget()->layout()->minimumSize();
    // A picture 1800 wide must not push the window to that size, so the area's minimum has to stay
    // small whatever it shows.
    QVERIFY2(asked.width() < 600 && asked.height() < 400, qPrintable(QStringLiteral("%1x%2").arg(asked.width()).arg(asked.height())));

    const QImage shot = app._d_img_lbl->grab().toImage();
    const QPoint middle(shot.width() / 2, shot.height() / 2);
    QCOMPARE(QColor(shot.pixel(middle)), QColor(250, 250, 0));
    // Around a small picture the area shows; a large one covers it to the edges.
    const QColor corner(shot.pixel(1, 1));
    QCOMPARE(corner, largerThanArea ? QColor(20, 90, 210) : QColor(PANEL));
    // The grabbed label is narrower than 1800 for the large picture, which proves that it is cut
    // off at the edges, and not narrower than 40 for the small one.
    QVERIFY(largerThanArea == (shot.width() < size.width()));
}

void TestDraw::save_writes_the_last_good_picture_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("typedName");
    QTest::addColumn<QByteArray>("existing"); // content already in the file, if any
    QTest::addColumn<QString>("saved");

    const QString error = QStringLiteral(R"({"type":"draw_error","msg":"x"})");
    const QString busy = QStringLiteral(R"({"type":"draw_busy"})");

    QTest::newRow("one picture") << QStringList{"result:A"} << QStringLiteral("pic.png") << QByteArray() << "A";
    QTest::newRow("corrupt after good saves the good one")
        << QStringList{"result:A", "send", "result:TRUNC"} << QStringLiteral("pic.png") << QByteArray() << "A";
    QTest::newRow("two pictures save the second") << QStringList{"result:A", "result:B"} << QStringLiteral("pic.png")
                                                  << QByteArray() << "B";
    QTest::newRow("while the next one is generated") << QStringList{"result:B", "send"} << QStringLiteral("pic.png")
                                                     << QByteArray() << "B";
    // Neither refusal nor failure touches the kept picture, so A can still be saved after both.
    QTest::newRow("after busy and error") << QStringList{"result:A", "send", busy, "send", error}
                                          << QStringLiteral("pic.png") << QByteArray() << "A";
    // The file is expected as pic.png, with the extension added to the typed name.
    QTest::newRow("name without extension") << QStringList{"result:A"} << QStringLiteral("pic") << QByteArray() << "A";
    // The old content is longer than the new picture, so writing without cutting the file would
    // leave some of it at the end.
    QTest::newRow("replaces a longer file") << QStringList{"result:B"} << QStringLiteral("old.png")
                                            << QByteArray(4096, 'x') << "B";
}

void TestDraw::save_writes_the_last_good_picture()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, typedName);
    QFETCH(QByteArray, existing);
    QFETCH(QString, saved);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString typed = dir.filePath(typedName);
    // Where the file should end up, which differs from the typed name when that lacks the
    // extension.
    const QString written = typed.endsWith(QStringLiteral(".png")) ? typed : typed + QStringLiteral(".png");
    if (!existing.isEmpty()) writeFile(written, existing);

    m_app = connectedApp(*m_box);
    ResearchWidget &app = *m_app;
    for (const QString &step : steps) runStep(app, step);

    // Answers the next dialog in advance, so that _save_draw() gets a name without a user.
    FileDialog::setNextFileName(typed);
    app._save_draw();

    const auto request = FileDialog::lastRequest();
    QVERIFY(request.has_value());
    QCOMPARE(request->kind, FileDialog::Request::Kind::Save);
    QCOMPARE(request->filters, QStringList{QStringLiteral("PNG (*.png)")});
    QCOMPARE(request->defaultSuffix, QStringLiteral("png"));
    QVERIFY(request->title.isEmpty());

    // Compared byte for byte: A's unusual compression and its trailing bytes survive only if the
    // received data is written and not the decoded image encoded again.
    QCOMPARE(readAll(written), pictures()[saved].png);
    // The message gives the file's name without its folder.
    QCOMPARE(app._status->text(), QStringLiteral("已存：") + QFileInfo(written).fileName());
    QCOMPARE(app._status_color, GOOD);
}

void TestDraw::save_that_has_nothing_to_do_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("dialogAsked");

    QTest::newRow("no reply yet") << QStringList{} << false;
    // A reply that did not decode leaves nothing to save, so not even the dialog opens.
    QTest::newRow("only a picture that did not decode") << QStringList{"send", "result:TRUNC"} << false;
    QTest::newRow("only a failure") << QStringList{"send", R"({"type":"draw_error","msg":"x"})"} << false;
    QTest::newRow("dialog cancelled") << QStringList{"result:A"} << true;
}

void TestDraw::save_that_has_nothing_to_do()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, dialogAsked);

    QTemporaryDir dir;
    m_app = connectedApp(*m_box);
    ResearchWidget &app = *m_app;
    for (const QString &step : steps) runStep(app, step);
    // Taken after the steps, so that the comparison below shows what the save alone changed.
    const QString statusBefore = app._status->text();
    const QString colorBefore = app._status_color;

    FileDialog::setNextFileName(QString()); // a dialog, if one opens, is cancelled
    app._save_draw();

    // The count starts at zero in init(), so one means that this save opened the dialog.
    QCOMPARE(FileDialog::requestCount(), dialogAsked ? 1 : 0);
    QCOMPARE(app._status->text(), statusBefore);
    QCOMPARE(app._status_color, colorBefore);
    QVERIFY(QDir(dir.path()).isEmpty());
}

void TestDraw::failed_save_leaves_the_file_data()
{
    QTest::addColumn<QString>("b64");
    QTest::addColumn<QString>("subPath");
    QTest::addColumn<QString>("description"); // empty: any description

    // None of the folders in the path exist, so the file can't be created.
    QTest::newRow("folder missing") << pictures()[QStringLiteral("A")].b64 << QStringLiteral("no/such/dir/pic.png")
                                    << QString();
}

void TestDraw::failed_save_leaves_the_file()
{
    QFETCH(QString, b64);
    QFETCH(QString, subPath);
    QFETCH(QString, description);

    QTemporaryDir dir;
    const QString path = dir.filePath(subPath);
    const QByteArray before("an earlier file the user keeps");
    const bool folderExists = QFileInfo(path).dir().exists();
    // Where a row's folder exists, an earlier file is placed there first, and it has to come
    // through the failed save unchanged.
    if (folderExists) writeFile(path, before);

    m_app = connectedApp(*m_box);
    ResearchWidget &app = *m_app;
    deliver(app, resultMessage(b64));
    // Makes sure there is a picture to save; without one _save_draw() would return before trying.
    QCOMPARE(app._d_b64, b64);

    FileDialog::setNextFileName(path);
    app._save_draw();

    QVERIFY2(app._status->text().startsWith(SAVE_FAILED), qPrintable(app._status->text()));
    // With no description given, it is enough that some reason follows the prefix.
    if (description.isEmpty()) QVERIFY(app._status->text().size() > SAVE_FAILED.size());
    else QCOMPARE(app._status->text(), SAVE_FAILED + description);
    QCOMPARE(app._status_color, ERR);
    // The picture is still kept after the failure, so the user can save it somewhere else.
    QCOMPARE(app._d_b64, b64);
    QVERIFY(!app._d_img.isNull());
    if (folderExists) QCOMPARE(readAll(path), before);
    else QVERIFY(!QFileInfo::exists(path));
    // Nothing beside it either: no temporary file left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), folderExists ? 1 : 0);
}

void TestDraw::link_loss_releases_a_pending_request_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("labelText");

    QTest::newRow("waiting, no picture yet") << QStringList{"send"} << QString() << EMPTY_TEXT;
    // The generating text has to give way to the last good picture, since no reply will come any
    // more.
    QTest::newRow("waiting, last picture shown again") << QStringList{"result:A", "send"} << "A" << QString();
    // The button was already released by the refusal, but the label still said that a picture was
    // being generated; losing the link brings B back.
    QTest::newRow("refused while waiting") << QStringList{"result:B", "send", R"({"type":"draw_busy"})"} << "B"
                                           << QString();
    // The failure text is a finished reply and not a pending one, so it is not replaced, although
    // A is still kept.
    QTest::newRow("a failure stays on screen")
        << QStringList{"result:A", "send", R"({"type":"draw_error","msg":"x"})"} << QString() << FAILED_TEXT;
}

void TestDraw::link_loss_releases_a_pending_request()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, picture);
    QFETCH(QString, labelText);

    m_app = connectedApp(*m_box);
    ResearchWidget &app = *m_app;
    for (const QString &step : steps) runStep(app, step);
    // Noted before the link goes, to show that losing it neither drops nor changes the kept
    // picture.
    const QString kept = app._d_b64;

    m_box.reset(); // the box goes away and stays away
    // The application learns of the loss through its event loop, so the checks wait until it shows
    // itself as offline.
    QTRY_COMPARE(app._conn->text(), QStringLiteral("離線"));

    QVERIFY(app._d_btn->isEnabled());
    if (picture.isEmpty()) {
        QVERIFY(app._d_img_lbl->pixmap().isNull());
        QCOMPARE(app._d_img_lbl->text(), labelText);
    } else {
        QVERIFY(labelShows(app._d_img_lbl, pictures()[picture].image));
    }
    QCOMPARE(app._d_b64, kept);
}

// The display decodes a picture's Base64 with the save's own decoder: a
// text is shown exactly when saving it would write the PNG bytes, and the
// text is kept as it came.
void TestDraw::shown_exactly_when_it_can_be_saved_data()
{
    QTest::addColumn<QString>("b64");    // as it comes in the message, once parsed
    QTest::addColumn<QByteArray>("png"); // what saving writes, when shown
    QTest::addColumn<QString>("error");  // the decoder's description when not shown

    // PNG data of picture A with bytes after its end, so that its Base64
    // needs two, one or no padding characters.
    auto withLength = [](int remainder) {
        // Works on a copy and adds at most two zero bytes. Base64 turns three bytes into four
        // characters, so a remainder of 1 gives two padding characters and a remainder of 0 gives
        // none.
        QByteArray png = pictures()[QStringLiteral("A")].png;
        while (png.size() % 3 != remainder) png.append('\0');
        return png;
    };
    const QByteArray padded = withLength(1), unpaddedPng = withLength(0);
    const QString clean = b64Of(padded);
    // Puts the break after each group, the last one included, so these texts also end with it.
    auto broken = [&](int every, const QString &breakText) {
        QString out;
        for (qsizetype i = 0; i < clean.size(); i += every) out += clean.mid(i, every) + breakText;
        return out;
    };
    QTest::newRow("clean") << clean << padded << QString();
    QTest::newRow("MIME lines of 76 with CR LF") << broken(76, QStringLiteral("\r\n")) << padded << QString();
    QTest::newRow("PEM lines of 64 with LF") << broken(64, QStringLiteral("\n")) << padded << QString();
    QTest::newRow("blanks and tabs") << broken(10, QStringLiteral(" \t")) << padded << QString();
    QTest::newRow("line break at the very start") << QStringLiteral("\n") + clean << padded << QString();
    // Whatever follows the padding is ignored, and the saved bytes are the same as for the clean
    // text.
    QTest::newRow("text after the padding") << clean + QStringLiteral("\nthe end") << padded << QString();
    QTest::newRow("no padding needed") << b64Of(unpaddedPng) << unpaddedPng << QString();

    // Without its two padding characters the last group has just two characters left, which the
    // decoder refuses instead of filling up.
    QString unpadded = clean;
    unpadded.remove(u'=');
    QTest::newRow("padding missing") << unpadded << QByteArray() << QStringLiteral("Base64 缺少結尾的「=」");
    // The check for padding must not be misled by a line break, which is no part of the Base64
    // itself.
    QTest::newRow("padding missing, with line breaks")
        << unpadded.left(40) + QStringLiteral("\n") + unpadded.mid(40) << QByteArray()
        << QStringLiteral("Base64 缺少結尾的「=」");
    // The text before it is complete, so the extra character stands alone in its group; its six
    // bits can't make up a byte.
    QTest::newRow("one character too many") << b64Of(unpaddedPng) + QStringLiteral("A") << QByteArray()
                                            << QStringLiteral("Base64 文字多出一個字元");
}

void TestDraw::shown_exactly_when_it_can_be_saved()
{
    QFETCH(QString, b64);
    QFETCH(QByteArray, png);
    QFETCH(QString, error);
    const bool shown = error.isEmpty();

    // What the save's decoder makes of the text decides.
    QByteArray saveBytes;
    QString saveError;
    // Asked first and directly, so a row that disagrees with the decoder fails here and not in the
    // panel's checks.
    QCOMPARE(base64_decode_lenient(b64, saveBytes, saveError), shown);
    QCOMPARE(saveError, error);

    m_app = connectedApp(*m_box);
    ResearchWidget &app = *m_app;
    // Built as a value because the line breaks in some rows have to be escaped in JSON.
    deliver(app, JValue::object({{"type", "draw_result"}, {"b64", b64}}));
    if (!shown) {
        QVERIFY(app._d_img_lbl->pixmap().isNull());
        QCOMPARE(app._d_img_lbl->text(), NOT_SHOWN_TEXT);
        // The panel passes on the decoder's own description, word for word, after its prefix.
        QCOMPARE(app._status->text(), DECODE_FAILED + error);
        QVERIFY(app._d_b64.isEmpty());
        return;
    }
    // The added bytes lie after the image's end, so the pixels are still those of A.
    QVERIFY(labelShows(app._d_img_lbl, pictures()[QStringLiteral("A")].image));
    QCOMPARE(app._status->text(), DONE_STATUS);
    QCOMPARE(app._d_b64, b64); // kept as it came, line breaks and all

    QTemporaryDir dir;
    FileDialog::setNextFileName(dir.filePath(QStringLiteral("pic.png")));
    app._save_draw();
    // The zero bytes after the image are saved too, which shows that the data is written without
    // being trimmed.
    QCOMPARE(readAll(dir.filePath(QStringLiteral("pic.png"))), png);
    QCOMPARE(app._status_color, GOOD);
}

// One picture pixel is one screen pixel whatever the scale factor: this runs
// a second time with QT_SCALE_FACTOR=1.5 (test_draw_scaled).
void TestDraw::picture_keeps_its_pixel_size_at_any_scale()
{
    m_app = connectedApp(*m_box);
    ResearchWidget &app = *m_app;
    // A fixed size that leaves room for the 100 by 60 picture, so that none of it is cut off.
    app.root->resize(880, 720);
    app.root->show();
    app._notebook->setCurrentIndex(5);
    QVERIFY(QTest::qWaitForWindowExposed(app.root));

    const QColor tile(230, 120, 20);
    const QByteArray png = pngBytes(solidImage({100, 60}, tile), -1);
    deliver(app, resultMessage(b64Of(png)));
    QCoreApplication::sendPostedEvents();

    // The label as the screen gets it, in device pixels.
    const qreal ratio = app._d_img_lbl->devicePixelRatioF();
    // Without this check a scale factor that had no effect would let the scaled run pass while
    // testing the same thing twice.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) // the scaled run is really scaled
        QCOMPARE(ratio, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    const QImage shot = app._d_img_lbl->grab().toImage();
    QCOMPARE(shot.devicePixelRatio(), ratio);
    // Grows to the smallest rectangle around the pixels in the tile's colour, which gives the size
    // the picture really has on screen.
    QRect drawn;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (QColor(shot.pixel(x, y)) == tile) drawn |= QRect(x, y, 1, 1);
    // At a ratio of 1.5, 100 pixels are 66.67 layout units, so rounding may shift an edge by a
    // pixel. A picture enlarged with the scale would measure 150 by 90 and fail.
    QVERIFY2(qAbs(drawn.width() - 100) <= 1 && qAbs(drawn.height() - 60) <= 1,
             qPrintable(QStringLiteral("%1x%2 device pixels at ratio %3").arg(drawn.width()).arg(drawn.height()).arg(ratio)));
}

// The dialog proposes "繪圖-" with the date and time of the save.
void TestDraw::save_proposes_a_dated_name()
{
    m_app = connectedApp(*m_box);
    ResearchWidget &app = *m_app;
    runStep(app, QStringLiteral("result:A"));
    // The minute may change while the save runs, so the times before and after it are both
    // accepted.
    const QDateTime before = QDateTime::currentDateTime();
    FileDialog::setNextFileName(QString());
    app._save_draw();
    const QDateTime after = QDateTime::currentDateTime();
    // The dialog is cancelled by the empty name above, but its request is recorded all the same.
    const QString proposed = FileDialog::lastRequest()->suggestedName;
    QStringList possible;
    for (const QDateTime &t : {before, after})
        possible << QStringLiteral("繪圖-") + t.toString(QStringLiteral("yyyyMMdd-HHmm")) + QStringLiteral(".png");
    QVERIFY2(possible.contains(proposed), qPrintable(proposed));
}

// In a folder where the user may replace their file but not create one,
// the picture is written in place instead of failing.
void TestDraw::save_where_only_the_file_may_be_replaced()
{
    // A failing QVERIFY or QCOMPARE in here returns from the lambda and not from the test, so a
    // caller that has more to do must ask whether the test has failed.
    auto saveInto = [this](const QString &path) {
        // The test means nothing in a folder where a new file could be created, so this is checked
        // first.
        QVERIFY(!ReplaceOnlyFolder::canCreateBeside(path));
        AppOptions options;
        // No link is needed: the picture is delivered straight to the application, and research
        // mode plays no part in saving.
        options.start_link = false;
        m_app = makeApp(m_box->url(), options);
        runStep(*m_app, QStringLiteral("result:B"));
        FileDialog::setNextFileName(path);
        m_app->_save_draw();
        QCOMPARE(m_app->_status->text(), QStringLiteral("已存：圖.png"));
    };
    // Set in the child process that runChild() starts, and empty in an ordinary run.
    const QString childPath = ReplaceOnlyFolder::childSavePath();
    if (!childPath.isEmpty()) { // the child's part, as the unprivileged user
        saveInto(childPath);
        return;
    }
    ReplaceOnlyFolder folder(QStringLiteral("圖.png"), QByteArray(8192, 'x'));
    QVERIFY(folder.ready());
    if (ReplaceOnlyFolder::needsChild()) {
        QByteArray output;
        // Runs this same test function again in the child, which then takes the branch above; its
        // exit code tells whether its checks passed.
        const int code = folder.runChild(QString::fromLatin1(QTest::currentTestFunction()), &output);
        QVERIFY2(code == 0, output.constData());
    } else {
        saveInto(folder.filePath());
        // Stops after a failure inside the lambda, so the checks below don't report it a second
        // time.
        if (QTest::currentTestFailed()) return;
    }
    // Checked here for both ways of running. The old file held 8192 bytes, so an exact match also
    // shows that nothing of it is left at the end.
    QCOMPARE(readAll(folder.filePath()), pictures()[QStringLiteral("B")].png);
    // The folder holds the one file and nothing else, so the save left no temporary file beside
    // it.
    QCOMPARE(folder.entries(), QStringList{QStringLiteral("圖.png")});
}

QTEST_MAIN(TestDraw)
#include "test_draw.moc"
