// The file dialogs on Windows are the system's own: while one is open, a
// system dialog window of this process is on screen and no Qt file dialog
// is. Needs the windows platform (a display under Wine); the dialog is
// closed from a timer, as a user's cancel.

#include "app/file_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <windows.h>

using namespace vesk;

namespace {

// A visible top-level window of this process with the system dialog class.
HWND systemDialog()
{
    struct Search {
        DWORD pid;
        HWND found = nullptr;
    } search{GetCurrentProcessId()};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto *s = reinterpret_cast<Search *>(data);
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            wchar_t cls[64] = {};
            GetClassNameW(window, cls, 64);
            if (pid == s->pid && IsWindowVisible(window) && wcscmp(cls, L"#32770") == 0) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A Qt file dialog on screen. While the system's dialog is open, Qt keeps
// its own dialog object "visible" but never puts it on screen.
bool qtFileDialogOnScreen()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QFileDialog *>(w) && w->isVisible() && !w->testAttribute(Qt::WA_DontShowOnScreen))
            return true;
    return false;
}

} // namespace

class TestNativeDialogs : public QObject {
    Q_OBJECT
private slots:
    void init() { FileDialog::resetRecord(); }

    void dialogIsTheSystems_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("save") << true;
        QTest::newRow("open") << false;
    }
    void dialogIsTheSystems()
    {
        QFETCH(bool, save);
        QWidget window;
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        bool sawSystemDialog = false, sawQtDialog = false;
        QTimer poll;
        poll.setInterval(50);
        connect(&poll, &QTimer::timeout, this, [&] {
            sawQtDialog = sawQtDialog || qtFileDialogOnScreen();
            if (HWND dialog = systemDialog()) {
                sawSystemDialog = true;
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            }
        });
        // Gives up after a while, so that a Qt dialog cannot hang the test.
        QTimer::singleShot(30000, this, [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QFileDialog *>(w)) d->reject();
        });
        poll.start();
        const QStringList filters{QStringLiteral("Markdown (*.md)"), QStringLiteral("純文字 (*.txt)")};
        const QString path = save ? FileDialog::getSaveFileName(&window, QString(), filters, QStringLiteral("md"))
                                  : FileDialog::getOpenFileName(&window, QStringLiteral("選擇圖片"), filters);
        poll.stop();

        QVERIFY(sawSystemDialog);
        QVERIFY(!sawQtDialog);
        QCOMPARE(path, QString()); // cancelled
    }
};

QTEST_MAIN(TestNativeDialogs)
#include "test_native_dialogs.moc"
