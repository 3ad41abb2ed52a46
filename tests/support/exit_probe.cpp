// Linked with app/main.cpp into research_widget_probe: the real program, plus
// two hooks for the exit tests. It prints "READY" once its main loop runs,
// that is once main() has set up its handling of a terminate request, so a
// test never sends one too early. With VESK_PROBE_UPLOAD set to a file's path
// it waits until the box reports research mode, then presses the
// transcription panel's pick button with the dialog answered in advance, so
// that the test can end the program while that upload runs.

#include "app/file_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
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

void startUploadWhenReady()
{
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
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
