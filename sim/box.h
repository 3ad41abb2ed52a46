#pragma once

// The simulated box: its listening server, its switches, its research-mode
// state and its run-time commands. Each connection gets a BoxSession.

#include "sim_log.h"
#include "sim_settings.h"

#include <QObject>

class WsConnection;
class WsServer;

class Box : public QObject
{
    Q_OBJECT
public:
    Box(const SimSettings &initial, QObject *parent);

    bool start(quint16 port, QString *error);
    quint16 port() const;

    // One line of standard input: a switch as "name value", or one of
    // "drop-all", "send <frame text>", "quit". Prints "OK <line>" once applied.
    void runCommand(const QString &line);

    SimSettings &settings() { return m_settings; }
    SimLog &log() { return m_log; }
    int takeSessionNumber() { return m_sessions++; }
    int takeReplyNumber() { return m_replies++; }
    int takeDrawNumber() { return m_draws++; }
    int takeTranscriptNumber() { return m_transcripts++; }

private:
    void onConnectionAccepted(WsConnection *connection);
    bool applySwitch(const QString &name, const QString &value, QString *error);
    void broadcastEdgeAiState();

    SimSettings m_settings;
    SimLog m_log;
    WsServer *m_server;
    int m_sessions = 0;
    int m_replies = 0;
    int m_draws = 0;
    int m_transcripts = 0;
};

void printStdoutLine(const QString &line);
