#pragma once
// Shared pieces of the test suite: a box peer in the test's own process, the
// simulator as a child process, and an application wired to either.

#include "app/research_widget.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QTcpServer>
#include <QString>
#include <QStringList>
#include <QWebSocket>
#include <QWebSocketServer>
#include <memory>

namespace vesk::test {

// A box peer on 127.0.0.1 (port chosen by the system) that records every text
// frame it receives and can answer.
class FakeBox : public QObject {
    Q_OBJECT
public:
    explicit FakeBox(QObject *parent = nullptr);
    ~FakeBox() override;

    quint16 port() const;
    QString url() const;

    QStringList frames;              // every text frame received, in order
    // Off: frames are only signalled, not kept (uploads of hundreds of MiB).
    bool keepFrames = true;
    QList<QWebSocket *> clients;     // accepted connections, newest last
    int connectionCount = 0;

    QWebSocket *client() const { return clients.isEmpty() ? nullptr : clients.last(); }
    // Sends raw frame text to the newest client.
    void sendText(const QString &frame);
    // Frames received whose "type" member is the given one.
    QStringList framesOfType(const QString &type) const;
    // Aborts every connection (no closing handshake).
    void dropAll();

signals:
    void frameReceived(const QString &frame);
    void clientConnected();

private:
    QWebSocketServer *m_server;
};

// A TCP peer that never completes a WebSocket connection the normal way:
// either it accepts and never answers the handshake, or it answers the
// handshake and then stays silent (no pongs, nothing read back).
class SilentPeer : public QObject {
    Q_OBJECT
public:
    enum class Mode { NoHandshake, HandshakeThenSilent };
    explicit SilentPeer(Mode mode, QObject *parent = nullptr);
    quint16 port() const;
    QString url() const;
    int accepted = 0;      // TCP connections accepted
    int handshakes = 0;    // handshakes answered
signals:
    void acceptedConnection();
private:
    Mode m_mode;
    QTcpServer *m_server;
};

// The box simulator as a child process.
class SimProcess {
public:
    explicit SimProcess(const QStringList &args = {});
    ~SimProcess();
    bool started() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString url() const;
    void command(const QString &line); // one stdin command
    QProcess &process() { return m_proc; }
private:
    QProcess m_proc;
    quint16 m_port = 0;
};

// Points the client at a URL the way a user's environment does.
void setBoxUrl(const QString &url);

// Link timings compressed for tests; the shipped values stay in LinkTimings.
LinkTimings fastTimings();

// An application against the given URL, with the link started.
std::unique_ptr<ResearchWidget> makeApp(const QString &url, AppOptions options = {});
// An application whose link never starts, its window shown and active.
std::unique_ptr<ResearchWidget> shownApp();

// Waits (pumping the event loop) until the application shows a connection.
bool waitConnected(ResearchWidget &app, int timeout_ms = 10000);

// Puts an already connected application into research mode as a box report would.
void enterResearchMode(ResearchWidget &app);

// Feeds one message straight into the application's event queue and drains it.
void deliver(ResearchWidget &app, const QString &json);
void deliver(ResearchWidget &app, const JValue &message);

// A port on 127.0.0.1 that nothing listens on (connects are refused).
quint16 unusedPort();

// A folder in which whoever saves may replace one existing file but may not
// create files: the user's own file in a folder that is not theirs.
// Folder permissions do not stop root, so when the tests run as root the
// save runs in a child process (this very test program, one test function)
// under an unprivileged user, who owns the file and not the folder; otherwise
// the folder is made read-only and the save runs in the test's own process.
class ReplaceOnlyFolder {
public:
    ReplaceOnlyFolder(const QString &fileName, const QByteArray &content);
    ~ReplaceOnlyFolder();
    bool ready() const { return m_ready; }
    QString filePath() const { return m_file; }
    // The names of the files in the folder.
    QStringList entries() const;
    // True when the save must run in a child process (see runChild).
    static bool needsChild();
    // Runs the test function of this program in a child process as the
    // unprivileged user, with VESK_CHILD_SAVE set to filePath(). Returns its
    // exit code (0: the function passed); its output goes to output.
    int runChild(const QString &function, QByteArray *output);
    // In a child so started: the path to save to; empty in a normal run.
    static QString childSavePath();
    // Whether a new file can be created in the folder of path right now.
    static bool canCreateBeside(const QString &path);
private:
    QString m_base;
    QString m_folder;
    QString m_file;
    bool m_ready = false;
};

// Recording stand-ins for the browser launchers in a temporary folder that
// becomes the whole PATH while this object lives, so that no test can start a
// real browser. Each stub appends "<name> <argument count>" and then its
// arguments, one a line, to a shared log.
class LauncherStubs {
public:
    LauncherStubs();
    ~LauncherStubs();
    bool ready() const;
    // A stub under this name; a failing one logs and exits with status 1, a
    // non-executable one is never found on PATH.
    enum class Kind { Works, Fails, NotExecutable };
    void add(const QString &name, Kind kind = Kind::Works);
    // The log once every launcher started so far has ended (Linux: read from
    // the process table).
    QStringList settledLog();
    void clearLog();
private:
    QString m_dir;
    QStringList m_names;
    QByteArray m_oldPath;
};

} // namespace vesk::test
