#include "tests/support/test_support.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QLabel>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vesk::test {

// Port 0 lets the system choose a free port, so test programs can run side by side; port() reads
// back the one chosen. A client is in the list before clientConnected is emitted, so a slot on
// that signal can already answer it.
FakeBox::FakeBox(QObject *parent)
    : QObject(parent), m_server(new QWebSocketServer(QStringLiteral("fake-box"), QWebSocketServer::NonSecureMode, this))
{
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *s = m_server->nextPendingConnection()) {
            s->setParent(this);
            clients.append(s);
            ++connectionCount;
            connect(s, &QWebSocket::textMessageReceived, this, [this](const QString &f) {
                // With keepFrames off a long upload does not pile up in memory, yet frameReceived
                // still reports each text frame.
                if (keepFrames) frames.append(f);
                emit frameReceived(f);
            });
            emit clientConnected();
        }
    });
}

FakeBox::~FakeBox()
{
    for (QWebSocket *s : clients) s->abort();
}

quint16 FakeBox::port() const { return m_server->serverPort(); }

QString FakeBox::url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(port()); }

void FakeBox::sendText(const QString &frame)
{
    if (QWebSocket *c = client()) c->sendTextMessage(frame);
}

// Frames that are not valid JSON are passed over, and the matches keep their order of arrival.
QStringList FakeBox::framesOfType(const QString &type) const
{
    QStringList out;
    for (const QString &f : frames) {
        JValue v;
        if (parse_json(f, v) && v["type"].toString() == type) out.append(f);
    }
    return out;
}

// Aborting sends no close frame, so the client sees a broken connection. The server goes on
// listening, so a client that reconnects is accepted and raises connectionCount.
void FakeBox::dropAll()
{
    for (QWebSocket *s : clients) s->abort();
}

SilentPeer::SilentPeer(Mode mode, QObject *parent) : QObject(parent), m_mode(mode), m_server(new QTcpServer(this))
{
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = m_server->nextPendingConnection()) {
            s->setParent(this);
            ++accepted;
            emit acceptedConnection();
            // In this mode the TCP connection stands but its upgrade request is never answered,
            // which leaves the client waiting for the WebSocket to open.
            if (m_mode == Mode::NoHandshake) continue;
            // The request may arrive in several pieces, so each connection collects its own. The
            // buffer is shared with the lambda because it must outlive this loop pass.
            auto request = std::make_shared<QByteArray>();
            connect(s, &QTcpSocket::readyRead, this, [this, s, request] {
                // The buffer doubles as the state: once the handshake is answered it is set to
                // just the blank line, so this test holds for all later reads. Before that, a
                // request ending in a blank line has already been answered in the same call that
                // completed it.
                if (request->endsWith("\r\n\r\n")) {
                    s->readAll(); // silent from now on: frames and pings are read and ignored
                    return;
                }
                request->append(s->readAll());
                if (!request->contains("\r\n\r\n")) return;
                QByteArray key;
                // Header names are case-insensitive, hence the lowercase comparison; the key
                // itself is cut from the untouched line. The prefix is 18 characters long, and
                // trimmed() also removes the carriage return that splitting at the newline leaves.
                for (const QByteArray &line : request->split('\n'))
                    if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
                // RFC 6455 has the client check this value, the SHA-1 of its key and a fixed GUID
                // in base64, and fail the connection when it differs.
                const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                                   QCryptographicHash::Sha1).toBase64();
                s->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
                *request = "\r\n\r\n";
                ++handshakes;
            });
        }
    });
}

quint16 SilentPeer::port() const { return m_server->serverPort(); }
QString SilentPeer::url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(port()); }

// Returns once the simulator has announced its port. Without VESK_SIM, or when the start fails or
// no announcement comes within ten seconds, m_port is left unset here.
SimProcess::SimProcess(const QStringList &args)
{
    const QString program = qEnvironmentVariable("VESK_SIM");
    if (program.isEmpty()) return;
    m_proc.setProgram(program);
    m_proc.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + args);
    m_proc.setProcessChannelMode(QProcess::SeparateChannels);
    m_proc.start();
    if (!m_proc.waitForStarted(5000)) return;
    QByteArray out;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // Lines already buffered are checked first, because waitForReadyRead() waits for new data
        // only.
        if (m_proc.canReadLine() || m_proc.waitForReadyRead(100)) {
            while (m_proc.canReadLine()) {
                const QByteArray line = m_proc.readLine().trimmed();
                if (line.startsWith("LISTENING ")) {
                    // "LISTENING " is ten characters, so "LISTENING 40123" gives port 40123.
                    m_port = quint16(line.mid(10).toUInt());
                    return;
                }
            }
        }
    }
}

SimProcess::~SimProcess()
{
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.kill();
        m_proc.waitForFinished(3000);
    }
}

QString SimProcess::url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(m_port); }

void SimProcess::command(const QString &line)
{
    m_proc.write((line + u'\n').toUtf8());
    // Pushes the line into the pipe without needing an event loop. It does not wait for the
    // simulator to act on it.
    m_proc.waitForBytesWritten(1000);
}

void setBoxUrl(const QString &url)
{
    qputenv("VESK_RESEARCH_WS", url.toUtf8());
    // Windows removes a variable set to empty text; the client would then
    // take the box's built-in address, which no test may ever reach.
    if (!qEnvironmentVariableIsSet("VESK_RESEARCH_WS"))
        qFatal("VESK_RESEARCH_WS cannot be set to \"%s\" here", qPrintable(url));
    init_default_ws();
}

LinkTimings fastTimings()
{
    LinkTimings t;
    // Pings only where a test is about them: a pong waits for the peer's
    // event loop, which in a test is often the test's own thread, busy with
    // a long text on a loaded machine, and a late pong ends the connection.
    t.ping_interval_ms = 600000;
    t.pong_timeout_ms = 10000;
    t.pause_ms = 100;
    t.open_timeout_ms = 500;
    return t;
}

std::unique_ptr<ResearchWidget> makeApp(const QString &url, AppOptions options)
{
    setBoxUrl(url);
    return std::make_unique<ResearchWidget>(options);
}

std::unique_ptr<ResearchWidget> shownApp()
{
    AppOptions o;
    o.start_link = false;
    auto app = makeApp(QStringLiteral("ws://127.0.0.1:9"), o);
    app->root->show();
    // Keyboard focus needs an active window, so the test program stops here rather than let later
    // checks fail for a misleading reason.
    if (!QTest::qWaitForWindowActive(app->root)) qFatal("the window never became active");
    return app;
}

bool waitConnected(ResearchWidget &app, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        // Both the link's state and the label must agree in the same pass, so a test does not go
        // on before the window shows the connection. qWait() runs the event loop that lets them
        // change.
        if (app.connected() && app._conn->text() == QStringLiteral("已連線")) return true;
        QTest::qWait(10);
    }
    return false;
}

void enterResearchMode(ResearchWidget &app)
{
    deliver(app, QStringLiteral(R"({"type":"edge_ai_state","on":true})"));
}

void deliver(ResearchWidget &app, const QString &json)
{
    JValue v;
    if (!parse_json(json, v)) qFatal("test message does not parse: %s", qPrintable(json));
    deliver(app, v);
}

void deliver(ResearchWidget &app, const JValue &message)
{
    app._q->post(Event{Event::Kind::Msg, false, message});
    app._drain();
}

quint16 unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Read before close(), since a server that is not listening reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

LauncherStubs::LauncherStubs()
{
    m_dir = QDir::tempPath() + QStringLiteral("/vesk-launchers-") + QString::number(QCoreApplication::applicationPid()) +
            u'-' + QString::number(QDateTime::currentMSecsSinceEpoch());
    QDir().mkpath(m_dir);
    m_oldPath = qgetenv("PATH");
    // PATH is replaced, not extended, so the machine's real launchers cannot be found and started.
    // The stubs still run because they name /bin/sh by its full path and printf is built into the
    // usual shells.
    qputenv("PATH", QFile::encodeName(m_dir));
}

LauncherStubs::~LauncherStubs()
{
    qputenv("PATH", m_oldPath);
    QDir(m_dir).removeRecursively();
}

bool LauncherStubs::ready() const
{
    // Waiting for the launchers to end needs the process table.
    return QFileInfo(m_dir).isDir() && QFileInfo(QStringLiteral("/proc/self/cmdline")).exists();
}

void LauncherStubs::add(const QString &name, Kind kind)
{
    m_names.append(name);
    QFile script(m_dir + u'/' + name);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    // One printf, one append: records of launchers started together stay whole.
    script.write("#!/bin/sh\nprintf '%s\\n' \"" + name.toUtf8() + " $#\" \"$@\" >> '" + QFile::encodeName(m_dir) +
                 "/log'\n" + (kind == Kind::Fails ? "exit 1\n" : "exit 0\n"));
    script.close();
    QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner;
    if (kind != Kind::NotExecutable) perms |= QFile::ExeOwner;
    script.setPermissions(perms);
}

namespace {
// A process of ours in the middle of its exec: Qt's detached start returns
// once the new program has closed the start pipe, but its arguments, which
// name the folder, are in place a moment later. Its name, taken from the
// file it runs, is there first; a zombie has ended.
bool starting_stub(const QString &pid, const QStringList &names)
{
    QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
    if (open < 0 || close < open || close + 2 >= line.size()) return false;
    const QString name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
    return names.contains(name) && line.at(close + 2) != 'Z';
}

// True while a process started from the folder still runs, or is about to:
// every launcher started so far shows up here until it has written its
// record and ended.
bool stub_running(const QByteArray &dir, const QStringList &names)
{
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        const QByteArray args = cmdline.readAll();
        if (args.contains(dir + '/')) return true;
        if (args.isEmpty() && starting_stub(pid, names)) return true;
    }
    return false;
}
} // namespace

QStringList LauncherStubs::settledLog()
{
    QDeadlineTimer deadline(10000);
    while (stub_running(QFile::encodeName(m_dir), m_names)) {
        if (deadline.hasExpired()) return {QStringLiteral("(a launcher stub never ended)")};
        QTest::qWait(5);
    }
    QFile log(m_dir + QStringLiteral("/log"));
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Call it after settledLog(): a stub still running would append its record to the new log.
void LauncherStubs::clearLog() { QFile::remove(m_dir + QStringLiteral("/log")); }

// ------------------------------------------------------------ a folder that refuses new files

#ifdef Q_OS_UNIX
namespace {
// The customary unprivileged account ("nobody").
constexpr uid_t UNPRIVILEGED_ID = 65534;
} // namespace

// Root is not bound by permission bits, so the refusal can only be observed from a process that
// has given root up.
bool ReplaceOnlyFolder::needsChild() { return ::geteuid() == 0; }

QString ReplaceOnlyFolder::childSavePath() { return qEnvironmentVariable("VESK_CHILD_SAVE"); }

bool ReplaceOnlyFolder::canCreateBeside(const QString &path)
{
    const QString probe = QFileInfo(path).dir().filePath(QStringLiteral(".probe-%1").arg(::getpid()));
    QFile file(probe);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.close();
    QFile::remove(probe);
    return true;
}

ReplaceOnlyFolder::ReplaceOnlyFolder(const QString &fileName, const QByteArray &content)
{
    char pattern[] = "/tmp/vesk-replace-only-XXXXXX";
    // mkdtemp() writes the final name into the array. If it fails, m_base stays empty and the
    // destructor has nothing to remove.
    if (!::mkdtemp(pattern)) return;
    m_base = QString::fromLocal8Bit(pattern);
    m_folder = m_base + QStringLiteral("/folder");
    m_file = m_folder + u'/' + fileName;
    if (!QDir().mkdir(m_folder)) return;
    QFile file(m_file);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) return;
    file.close();
    const QByteArray base = QFile::encodeName(m_base), folder = QFile::encodeName(m_folder),
                     target = QFile::encodeName(m_file);
    if (needsChild()) {
        // The folder stays root's (0755: others may enter and read, not
        // create); the file becomes the unprivileged user's.
        m_ready = ::chmod(base.constData(), 0755) == 0 && ::chmod(folder.constData(), 0755) == 0
                  && ::chown(target.constData(), UNPRIVILEGED_ID, UNPRIVILEGED_ID) == 0
                  && ::chmod(target.constData(), 0644) == 0;
    } else {
        // The owner can still rewrite the file but not add another beside it. The probe confirms
        // that the file system really enforces the mode.
        m_ready = ::chmod(target.constData(), 0644) == 0 && ::chmod(folder.constData(), 0555) == 0
                  && !canCreateBeside(m_file);
    }
}

ReplaceOnlyFolder::~ReplaceOnlyFolder()
{
    // An empty path would make QDir mean the current directory, which must not be deleted.
    // Otherwise the folder gets its write permission back first, because removing its entries
    // needs it.
    if (m_base.isEmpty()) return;
    ::chmod(QFile::encodeName(m_folder).constData(), 0755);
    QDir(m_base).removeRecursively();
}

QStringList ReplaceOnlyFolder::entries() const
{
    // Hidden files are listed too, so a temporary file with a leading dot does not go unnoticed.
    return QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

int ReplaceOnlyFolder::runChild(const QString &function, QByteArray *output)
{
    // A copy of this program where the unprivileged user may run it, in case
    // the build folder is closed to others.
    const QString program = m_base + QStringLiteral("/test-program");
    if (!QFile::exists(program) && !QFile::copy(QCoreApplication::applicationFilePath(), program)) return -1;
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                       | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                       | QFileDevice::ExeGroup);
    QProcess child;
    // Starts empty, so the child inherits nothing beyond what is set below. VESK_CHILD_SAVE is
    // what makes childSavePath() non-empty there.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), m_base);
    env.insert(QStringLiteral("VESK_CHILD_SAVE"), m_file);
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(m_base);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child between fork and exec. Dropping the groups needs root, so runChild() is
    // only of use when needsChild() is true.
    child.setChildProcessModifier([] {
        // Groups first, the user last: once the user is dropped, nothing
        // else may be changed. A child that stays root must not pass.
        if (::setgroups(0, nullptr) != 0 || ::setgid(UNPRIVILEGED_ID) != 0 || ::setuid(UNPRIVILEGED_ID) != 0
            || ::geteuid() == 0)
            ::_exit(125);
    });
    child.start(program, {function});
    if (!child.waitForStarted(10000)) return -1;
    child.waitForFinished(60000);
    if (output) *output = child.readAll();
    // A child killed by a signal has no meaningful exit code and is reported as -1, like one that
    // could not be started.
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

#else // folder permissions of this kind are POSIX ones

bool ReplaceOnlyFolder::needsChild() { return false; }
QString ReplaceOnlyFolder::childSavePath() { return qEnvironmentVariable("VESK_CHILD_SAVE"); }
bool ReplaceOnlyFolder::canCreateBeside(const QString &) { return true; }
ReplaceOnlyFolder::ReplaceOnlyFolder(const QString &, const QByteArray &) {}
ReplaceOnlyFolder::~ReplaceOnlyFolder() = default;
QStringList ReplaceOnlyFolder::entries() const { return {}; }
int ReplaceOnlyFolder::runChild(const QString &, QByteArray *) { return -1; }

#endif

} // namespace vesk::test
