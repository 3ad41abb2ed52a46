/*
 * Runs the simulated box: command lines change one set of settings, which the server and every
 * session read through pointers, so a switch reaches connections that are already open. Starting
 * opens the log before the port, and each accepted connection then gets a session of its own.
 * Commands are answered on standard output with an OK or ERR line.
 */
#include "box.h"

#include "box_session.h"
#include "json_out.h"
#include "ws_server.h"

#include <QCoreApplication>

#include <cstdio>

void printStdoutLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // When stdout is a pipe it is block-buffered, so without the flush a waiting reader would not
    // see the line yet.
    std::fflush(stdout);
}

Box::Box(const SimSettings &initial, QObject *parent)
    : QObject(parent)
    , m_settings(initial)
    , m_server(new WsServer(&m_settings, this))
{
    connect(m_server, &WsServer::connectionAccepted, this, &Box::onConnectionAccepted);
}

bool Box::start(quint16 port, QString *error)
{
    // With the log opened first, a bad path fails before any port is taken. Both failure paths
    // write through error, so it must not be null.
    if (!m_log.open(m_settings.logPath)) {
        *error = QStringLiteral("cannot open log file %1").arg(m_settings.logPath);
        return false;
    }
    if (!m_server->listen(port)) {
        *error = m_server->errorString();
        return false;
    }
    return true;
}

quint16 Box::port() const
{
    return m_server->port();
}

void Box::onConnectionAccepted(WsConnection *connection)
{
    new BoxSession(connection, this);
}

void Box::runCommand(const QString &rawLine)
{
    QString line = rawLine;
    // Only line ends are cut here; other trailing blanks stay, because "send" passes them on.
    while (line.endsWith(QLatin1Char('\r')) || line.endsWith(QLatin1Char('\n')))
        line.chop(1);
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return;
    const qsizetype space = trimmed.indexOf(QLatin1Char(' '));
    const QString name = space < 0 ? trimmed : trimmed.left(space);
    const QString value = space < 0 ? QString() : trimmed.mid(space + 1).trimmed();

    if (name == QLatin1String("drop-all")) {
        m_server->abortAll();
    } else if (name == QLatin1String("send")) {
        // The frame text goes out exactly as typed after "send ".
        const qsizetype start = line.indexOf(QLatin1String("send")) + 5;
        // The 5 skips "send" and one space: "send  hi" broadcasts " hi", and a bare "send"
        // broadcasts an empty text.
        m_server->broadcastText(line.mid(start).toUtf8());
    } else if (name == QLatin1String("quit")) {
        printStdoutLine(QStringLiteral("OK ") + trimmed);
        QCoreApplication::quit();
        return;
    } else {
        QString error;
        if (!applySwitch(name, value, &error)) {
            printStdoutLine(QStringLiteral("ERR ") + trimmed + QStringLiteral(" (") + error + ')');
            return;
        }
    }
    printStdoutLine(QStringLiteral("OK ") + trimmed);
}

bool Box::applySwitch(const QString &name, const QString &value, QString *error)
{
    // Saved before apply() overwrites it, so setting the mode to its present value broadcasts
    // nothing.
    const bool wasEdgeAiOn = m_settings.edgeAiOn;
    if (!m_settings.apply(name, value, error))
        return false;
    if (name == QLatin1String("slow-read"))
        m_server->setReadRate(m_settings.slowReadBytesPerSec);
    if (name == QLatin1String("log") && !m_log.open(m_settings.logPath)) {
        *error = QStringLiteral("cannot open log file");
        return false;
    }
    // The box tells its clients when its mode changes.
    if (name == QLatin1String("edge-ai-on") && m_settings.edgeAiOn != wasEdgeAiOn)
        broadcastEdgeAiState();
    return true;
}

// Serves the switch command; a mode change asked for by a client is answered on that client's
// connection alone.
void Box::broadcastEdgeAiState()
{
    m_server->broadcastText(JsonObject(m_settings.asciiJson)
                                .text("type", QStringLiteral("edge_ai_state"))
                                .boolean("on", m_settings.edgeAiOn)
                                .toJson());
}
