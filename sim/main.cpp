// vesk-box-sim: a stand-in for the VESK box on 127.0.0.1, for tests and for
// trying the client without the appliance. See SimSettings::usage().

#include "box.h"
#include "sim_settings.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

struct Options
{
    quint16 port = 0;
    SimSettings settings;
};

bool parseArguments(const QStringList &arguments, Options *options, QString *error)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (!argument.startsWith(QLatin1String("--"))) {
            *error = QStringLiteral("unexpected argument: %1").arg(argument);
            return false;
        }
        const QString name = argument.mid(2);
        if (name == QLatin1String("help")) {
            *error = QString();
            return false;
        }
        QString value;
        if (!SimSettings::isBooleanSwitch(name)) {
            if (i + 1 >= arguments.size()) {
                *error = QStringLiteral("%1 needs a value").arg(argument);
                return false;
            }
            value = arguments[++i];
        }
        if (name == QLatin1String("port")) {
            bool ok = false;
            const uint port = value.toUInt(&ok);
            if (!ok || port > 65535) {
                *error = QStringLiteral("bad port: %1").arg(value);
                return false;
            }
            options->port = quint16(port);
            continue;
        }
        if (!options->settings.apply(name, value, error))
            return false;
    }
    return true;
}

// Standard input is read on a thread of its own so that a blocking read never
// stalls the sockets; its end (no stdin in CI) only ends that thread.
void startCommandReader(Box *box)
{
    std::thread([guard = QPointer<Box>(box)] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString command = QString::fromStdString(line);
            QMetaObject::invokeMethod(
                guard.data(), [guard, command] {
                    if (guard)
                        guard->runCommand(command);
                },
                Qt::QueuedConnection);
        }
    }).detach();
}

} // namespace

int main(int argc, char **argv)
{
    // Painting the pictures needs a platform, never a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    Options options;
    QString error;
    if (!parseArguments(app.arguments(), &options, &error)) {
        if (!error.isEmpty())
            std::fprintf(stderr, "vesk-box-sim: %s\n", qPrintable(error));
        std::fputs(qPrintable(SimSettings::usage()), stderr);
        return error.isEmpty() ? 0 : 2;
    }

    Box box(options.settings, &app);
    if (!box.start(options.port, &error)) {
        std::fprintf(stderr, "vesk-box-sim: %s\n", qPrintable(error));
        return 1;
    }
    printStdoutLine(QStringLiteral("LISTENING %1").arg(box.port()));
    startCommandReader(&box);

    const int status = app.exec();
    std::fflush(stdout);
    // The command reader may still block on standard input: end without
    // unwinding under it.
    std::_Exit(status);
}
