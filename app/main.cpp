// Entry of the client: one application object, its main loop, then the end.

#include "app/research_widget.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    vesk::init_default_ws(); // fixed once, before the window exists
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VESK Research"));
    auto *widget = new vesk::ResearchWidget();
    widget->run();
    // The link thread and any upload worker may still be running: end the
    // process here instead of unwinding objects under live threads.
    std::fflush(nullptr);
    std::_Exit(0);
}
