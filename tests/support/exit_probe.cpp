// Linked with app/main.cpp into research_widget_probe: the real program, plus
// two hooks for the exit tests. It prints "READY" once its main loop runs,
// that is once main() has set up its handling of a terminate request, so a
// test never sends one too early. With VESK_PROBE_UPLOAD set to a file's path
// it waits until the box reports research mode, then presses the
// transcription panel's pick button with the dialog answered in advance, so
// that the test can end the program while that upload runs. With
// VESK_PROBE_REPORT set it first prints what Qt's command-line options would
// have changed (layout direction, window title, style).

#include "app/file_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#include <QWidget>
#include <cstdio>

namespace {

QWidget *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QStringLiteral("VESK 研究站（家用）")) return w;
    return nullptr;
}

bool researchModeOn(QWidget *window)
{
    for (QLabel *l : window->findChildren<QLabel *>())
        if (l->text() == QStringLiteral("研究模式：開（地端 AI）")) return true;
    return false;
}

QPushButton *transcriptionPickButton(QWidget *window)
{
    for (QPushButton *b : window->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("🎙️ 選音檔轉逐字稿")) return b;
    return nullptr;
}

// What Qt's own command-line options would change, one "NAME value" a line.
void reportWindow()
{
    QWidget *window = mainWindow();
    if (!window) return;
    const QString handleTitle = window->windowHandle() ? window->windowHandle()->title() : QString();
    const QString lines =
        QStringLiteral("DIRECTION %1\nWIDGET_DIRECTION %2\nTITLE %3\nHANDLE_TITLE %4\nSTYLE %5\n")
            .arg(QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr"),
                 window->isRightToLeft() ? QStringLiteral("rtl") : QStringLiteral("ltr"), window->windowTitle(),
                 handleTitle, QApplication::style()->name());
    std::fputs(lines.toUtf8().constData(), stdout);
}

void startUploadWhenReady()
{
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        if (qEnvironmentVariableIsSet("VESK_PROBE_REPORT")) reportWindow();
        std::fputs("READY\n", stdout);
        std::fflush(stdout);
    });
    const QString path = qEnvironmentVariable("VESK_PROBE_UPLOAD");
    if (path.isEmpty()) return;
    auto *poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, path] {
        QWidget *window = mainWindow();
        if (!window || !researchModeOn(window)) return;
        QPushButton *pick = transcriptionPickButton(window);
        if (!pick) return;
        poll->stop();
        vesk::FileDialog::setNextFileName(path);
        pick->click();
    });
    poll->start();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startUploadWhenReady)
