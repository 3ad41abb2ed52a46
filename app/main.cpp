// Entry of the client: one application object, its main loop, then the end.

#include "app/qt_translations.h"
#include "app/research_widget.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &byte, 1);
}

// A request to terminate (logout, `kill`) closes the window, the same way the
// user's close does, so the run ends the same orderly way with status 0; but
// it asks nothing about unsaved work, as nobody may be there to answer.
void closeWindowOnTerminate(vesk::ResearchWidget *widget)
{
    QWidget *window = widget->root;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [widget, notifier] {
        notifier->setEnabled(false);
        char byte;
        [[maybe_unused]] auto n = ::read(g_signalPipe[0], &byte, 1);
        widget->closeWithoutAsking();
    });
    struct sigaction sa = {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}
} // namespace
#endif

// The client keeps no log and writes nothing to the console; Qt's own
// diagnostics (a decoder complaining about a broken picture, say) go nowhere.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

int main(int argc, char **argv)
{
    qInstallMessageHandler(dropMessage);
    vesk::init_default_ws(); // fixed once, before the window exists
    // The program takes no command-line options, and none of Qt's own either
    // (-reverse, -style, -qwindowtitle, -platform…): Qt sees the name alone.
    int qtArgc = 1;
    char programName[] = "research_widget";
    char *qtArgv[] = {argc > 0 ? argv[0] : programName, nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("VESK Research"));
    vesk::use_interface_locale();
    vesk::install_qt_translations();
    // The menu entry's id, for a Wayland desktop to match the window to it;
    // the icon that the package installs into the theme, for the title bar
    // and the task switcher (none when run from the build tree).
    QGuiApplication::setDesktopFileName(QStringLiteral("tw.vesk.Research"));
    if (const QIcon icon = QIcon::fromTheme(QStringLiteral("tw.vesk.Research")); !icon.isNull())
        QApplication::setWindowIcon(icon);
    auto *widget = new vesk::ResearchWidget();
#ifdef Q_OS_UNIX
    closeWindowOnTerminate(widget);
#endif
    // Windows has no such signals for a program without a console: a request
    // to end it (taskkill, the task manager's "End task") is a WM_CLOSE to the
    // window, which Qt already turns into the user's close.
    widget->run();
    // The link thread and any upload worker may still be running: end the
    // process here instead of unwinding objects under live threads.
    std::fflush(nullptr);
    std::_Exit(0);
}
