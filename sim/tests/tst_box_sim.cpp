// Runs the real vesk-box-sim program and talks to it as the client does:
// the client's own tests rely on these answers, so they are checked here
// against an independent WebSocket implementation (QWebSocket).

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

// Owns one simulator process, one client socket and a temporary directory for the log. A test
// constructs it, calls connectToSim() once and only then uses send() and command(): the first line
// on standard output is the port announcement, which command() would otherwise take for its own
// answer.
class SimFixture
{
public:
    explicit SimFixture(const QStringList &switches)
    {
        m_logPath = m_dir.filePath(QStringLiteral("sim.log"));
        // Port 0 lets the system choose a free port, so parallel runs do not collide, and the 0.01
        // scale turns a simulated second into 10 ms. The test's switches come last, so they win
        // over these defaults when a name is repeated.
        m_process.start(QStringLiteral(VESK_BOX_SIM_PATH),
                        QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                    QStringLiteral("--timing-scale"), QStringLiteral("0.01"),
                                    QStringLiteral("--log"), m_logPath}
                            + switches);
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &m_socket,
                         [this](const QString &text) {
                             // A frame that is not a JSON object is stored as an empty object, so
                             // it still counts towards the size of m_received.
                             m_received.append(QJsonDocument::fromJson(text.toUtf8()).object());
                         });
    }

    ~SimFixture()
    {
        // The socket goes first because m_received is destroyed before m_socket, and a late
        // message would be appended to a dead list. Waiting for the killed process lets it release
        // the log before the temporary directory is removed.
        m_socket.abort();
        m_process.kill();
        m_process.waitForFinished();
    }

    // Reads "LISTENING <port>" and connects.
    bool connectToSim()
    {
        const QByteArray line = readStdoutLine();
        if (!line.startsWith("LISTENING "))
            return false;
        // The spy must exist before open(), or the signal could be missed. "LISTENING " is 10
        // characters long, so mid(10) leaves just the port number.
        QSignalSpy connected(&m_socket, &QWebSocket::connected);
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(QString::fromLatin1(line.mid(10)))));
        return connected.wait(5000);
    }

    QByteArray readStdoutLine()
    {
        // Output may arrive in pieces, so it waits until a whole line is there. The 5 seconds
        // apply to each wait, and a timeout yields an empty line, which fails the caller's
        // comparison.
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(5000))
                return {};
        }
        return m_process.readLine().trimmed();
    }

    // Expects exactly one output line per command. Reading it also proves that the command was
    // applied, which matters because standard input and the socket have no common order.
    QByteArray command(const QByteArray &line)
    {
        m_process.write(line + '\n');
        return readStdoutLine();
    }

    void send(const QByteArray &json) { m_socket.sendTextMessage(QString::fromUtf8(json)); }

    // Finds the first message of a type, or gives -1. Tests wait for a result of at least 0 before
    // they use it as an index.
    qsizetype indexOf(const QString &type) const
    {
        for (qsizetype i = 0; i < m_received.size(); ++i) {
            if (m_received[i].value(QLatin1String("type")).toString() == type)
                return i;
        }
        return -1;
    }

    QStringList logLines() const
    {
        // The file is opened afresh on each call and can be read while the simulator runs, since
        // SimLog flushes after each line.
        QFile file(m_logPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QWebSocket m_socket;
    QList<QJsonObject> m_received;

private:
    QTemporaryDir m_dir;
    QString m_logPath;
    QProcess m_process;
};

// Each test creates its own SimFixture, so no switch, message or log line carries over to another.
// Slots ending in _data supply the rows for the test of the same name.
class TestBoxSim : public QObject
{
    Q_OBJECT
private slots:
    void greetingIsAnswered_data();
    void greetingIsAnswered();
    void researchReplyStreamsWithSourcesAndEnd();
    void uploadIsCheckedAndLogged_data();
    void uploadIsCheckedAndLogged();
    void refusedUploadIsAnsweredAtItsStartOnly();
    void drawResultIsPng();
    void pongsCanBeSwitchedOffAtRunTime();
};

void TestBoxSim::greetingIsAnswered_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("dateCount");
    // The 4 is the number of dates in BoxTexts::digestDates() and must follow it.
    QTest::newRow("defaults") << QStringList{} << false << 4;
    QTest::newRow("mode on, no digests")
        << QStringList{QStringLiteral("--edge-ai-on"), QStringLiteral("--no-digests")} << true << 0;
}

void TestBoxSim::greetingIsAnswered()
{
    QFETCH(QStringList, switches);
    QFETCH(bool, on);
    QFETCH(int, dateCount);
    SimFixture sim(switches);
    QVERIFY(sim.connectToSim());
    sim.send(R"({"type": "client_hello", "role": "research"})");
    sim.send(R"({"type": "get_edge_ai_state"})");
    sim.send(R"({"type": "digest_list"})");
    // Three messages go out but two answers are expected: the client_hello gets none. The macro
    // keeps the event loop running while it waits, which the socket needs in order to receive.
    QTRY_COMPARE(sim.m_received.size(), 2);
    QCOMPARE(sim.m_received[0].value(QLatin1String("type")).toString(), QStringLiteral("edge_ai_state"));
    QCOMPARE(sim.m_received[0].value(QLatin1String("on")).toBool(), on);
    const QJsonArray dates = sim.m_received[1].value(QLatin1String("dates")).toArray();
    QCOMPARE(dates.size(), dateCount);
    for (qsizetype i = 1; i < dates.size(); ++i)
        QVERIFY(dates[i - 1].toString() > dates[i].toString()); // newest first
}

void TestBoxSim::researchReplyStreamsWithSourcesAndEnd()
{
    SimFixture sim({QStringLiteral("--sources-after-end")});
    QVERIFY(sim.connectToSim());
    sim.send(R"({"type": "research_ask", "text": "\u6c7a\u7b56", "mode": "query", "use_lit": true, )"
             R"("history": [{"role": "user", "content": "a"}, {"role": "assistant", "content": "b"}, )"
             R"({"role": "user", "content": "\u6c7a\u7b56"}]})");
    // A second question while the first streams is refused.
    sim.send(R"({"type": "research_ask", "text": "x", "mode": "write", "use_lit": false, "history": []})");
    QTRY_VERIFY(sim.indexOf(QStringLiteral("research_sources")) >= 0);

    QCOMPARE(sim.m_received.first().value(QLatin1String("mode")).toString(), QStringLiteral("query"));
    // Greater than 0 rather than at least 0: the refusal must exist and must not come before the
    // first question's opening message.
    QVERIFY(sim.indexOf(QStringLiteral("research_busy")) > 0);
    QString reply;
    // The reply arrives in pieces that may split the phrase, so the deltas are joined before
    // searching.
    for (const QJsonObject &message : std::as_const(sim.m_received)) {
        if (message.value(QLatin1String("type")).toString() == QLatin1String("research_chunk"))
            reply += message.value(QLatin1String("delta")).toString();
    }
    QVERIFY2(reply.contains(QStringLiteral("本次收到 3 則對話紀錄")), qPrintable(reply));
    QVERIFY(sim.indexOf(QStringLiteral("research_end")) < sim.indexOf(QStringLiteral("research_sources")));
    QVERIFY(sim.m_received[sim.indexOf(QStringLiteral("research_end"))].value(QLatin1String("seconds")).isDouble());
}

void TestBoxSim::uploadIsCheckedAndLogged_data()
{
    QTest::addColumn<bool>("withStart");
    // Added to the true size in the start message: an offset of 1 announces 600002 bytes for a
    // file of 600001, and the upload must be reported as failed.
    QTest::addColumn<qint64>("sizeOffset");
    QTest::addColumn<bool>("ok");
    QTest::newRow("whole file") << true << qint64(0) << true;
    QTest::newRow("size announced too large") << true << qint64(1) << false;
    QTest::newRow("chunks without a start") << false << qint64(0) << false;
}

void TestBoxSim::uploadIsCheckedAndLogged()
{
    QFETCH(bool, withStart);
    QFETCH(qint64, sizeOffset);
    QFETCH(bool, ok);
    SimFixture sim({});
    QVERIFY(sim.connectToSim());

    // 600001 bytes make two full chunks and a rest: 2 × 262144 + 75713. No chunk length is a
    // multiple of 3, so each one's base64 ends in its own padding and has to be decoded
    // separately.
    QByteArray file(600001, Qt::Uninitialized);
    for (char &byte : file)
        byte = char(QRandomGenerator::global()->bounded(256));
    if (withStart)
        sim.send("{\"type\": \"doc_ocr_start\", \"name\": \"scan.png\", \"size\": "
                 + QByteArray::number(file.size() + sizeOffset) + '}');
    for (qsizetype at = 0; at < file.size(); at += 262144)
        sim.send("{\"type\": \"doc_ocr_chunk\", \"data\": \"" + file.mid(at, 262144).toBase64() + "\"}");
    sim.send(R"({"type": "doc_ocr_end"})");

    QTRY_VERIFY(sim.indexOf(QStringLiteral("doc_ocr_result")) >= 0);
    const QJsonObject result = sim.m_received[sim.indexOf(QStringLiteral("doc_ocr_result"))];
    QCOMPARE(result.value(QLatin1String("ok")).toBool(), ok);
    // A success carries its content in "text", a failure its reason in "msg"; whichever applies
    // must not be empty.
    QVERIFY(!result.value(ok ? QLatin1String("text") : QLatin1String("msg")).toString().isEmpty());

    const QStringList log = sim.logLines();
    // The blank after the name limits the filter to the chunk records. The log gives decoded byte
    // counts, not base64 lengths.
    QCOMPARE(log.filter(QStringLiteral("doc_ocr_chunk ")),
             (QStringList{QStringLiteral("doc_ocr_chunk 262144"), QStringLiteral("doc_ocr_chunk 262144"),
                          QStringLiteral("doc_ocr_chunk 75713")}));
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex());
    // Without a start message there is no name and the size is logged as -1, but the received
    // bytes are still counted and hashed.
    const QString expected = withStart
        ? QStringLiteral("UPLOAD ocr name=scan.png size=%1 received=600001 ok=%2 sha256=%3")
              .arg(QString::number(file.size() + sizeOffset), ok ? QStringLiteral("true") : QStringLiteral("false"), sha)
        : QStringLiteral("UPLOAD ocr name= size=-1 received=600001 ok=false sha256=%1").arg(sha);
    QCOMPARE(log.last(), expected);
}

// With refuse-uploads the box answers a recording's start with its error at
// once, reads the rest of the stream and answers nothing more.
void TestBoxSim::refusedUploadIsAnsweredAtItsStartOnly()
{
    SimFixture sim({QStringLiteral("--refuse-uploads")});
    QVERIFY(sim.connectToSim());
    sim.send(R"({"type": "research_asr_start", "name": "talk.wav", "size": 300000})");
    // Waiting here, before any chunk is sent, shows that the error answers the start message
    // alone.
    QTRY_VERIFY(sim.indexOf(QStringLiteral("research_asr_error")) >= 0);
    const QByteArray bytes(300000, 'a');
    for (qsizetype at = 0; at < bytes.size(); at += 262144)
        sim.send("{\"type\": \"research_asr_chunk\", \"data\": \"" + bytes.mid(at, 262144).toBase64() + "\"}");
    sim.send(R"({"type": "research_asr_end"})");
    // The box answers in order: once the digest is back, the end has been read.
    sim.send(R"({"type": "digest_get", "date": "2026-01-01"})");
    // No digest exists for that date, but only the arrival of the answer matters: it marks the
    // point up to which the box has read.
    QTRY_VERIFY(sim.indexOf(QStringLiteral("digest_content")) >= 0);
    QTest::qWait(200); // the box's own delays, at this timing scale
    QStringList types;
    for (const QJsonObject &m : sim.m_received)
        if (m.value(QLatin1String("type")).toString().startsWith(QLatin1String("research_asr_")))
            types.append(m.value(QLatin1String("type")).toString());
    // Comparing the whole list catches a second error as well as a late progress note or result.
    QCOMPARE(types, QStringList{QStringLiteral("research_asr_error")});
}

void TestBoxSim::drawResultIsPng()
{
    SimFixture sim({});
    QVERIFY(sim.connectToSim());
    // The switch travels over standard input and the request over the socket, so the OK must be
    // seen before drawing is requested.
    QCOMPARE(sim.command("corrupt-draw on"), QByteArray("OK corrupt-draw on"));
    sim.send(R"({"type": "draw_request", "prompt": "cell"})");
    QTRY_VERIFY(sim.indexOf(QStringLiteral("draw_result")) >= 0);
    const auto takeResult = [&sim] {
        const qsizetype at = sim.indexOf(QStringLiteral("draw_result"));
        // Takes the message out of the list; otherwise the second wait would be satisfied at once
        // by the first result.
        const QString b64 = sim.m_received.takeAt(at).value(QLatin1String("b64")).toString();
        return QImage::fromData(QByteArray::fromBase64(b64.toLatin1()), "PNG");
    };
    QVERIFY(takeResult().isNull()); // the spoiled one
    sim.send(R"({"type": "draw_request", "prompt": "cell"})");
    QTRY_VERIFY(sim.indexOf(QStringLiteral("draw_result")) >= 0);
    // Shows that the switch spoiled one picture only. The size is the default of
    // paintIllustrationPng().
    QCOMPARE(takeResult().size(), QSize(512, 384));
}

void TestBoxSim::pongsCanBeSwitchedOffAtRunTime()
{
    SimFixture sim({});
    QVERIFY(sim.connectToSim());
    QSignalSpy pongs(&sim.m_socket, &QWebSocket::pong);
    sim.m_socket.ping("first");
    // Proves that pongs arrive at all; without it, the silence checked at the end would mean
    // nothing. Argument 1 of the signal is the payload, after the elapsed time.
    QVERIFY(pongs.wait(5000));
    QCOMPARE(pongs.first().at(1).toByteArray(), QByteArray("first"));

    QCOMPARE(sim.command("no-pong on"), QByteArray("OK no-pong on"));
    // The box handles frames in order, so a pong would come before this answer.
    sim.m_socket.ping("second");
    sim.send(R"({"type": "get_edge_ai_state"})");
    QTRY_VERIFY(sim.indexOf(QStringLiteral("edge_ai_state")) >= 0);
    // Delivers anything still queued, so a wrongly sent second pong would be counted.
    QCoreApplication::processEvents();
    QCOMPARE(pongs.size(), 1);
}

// Creates a QCoreApplication without a GUI, which is enough for sockets, processes and decoding a
// QImage. The moc include below is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestBoxSim)
#include "tst_box_sim.moc"
