/*
 * Plays the box for one client: text frames are parsed, logged and dispatched by their type, and
 * answers go out at once or as delayed steps on a timeline. Replies, drawings, OCR and speech work
 * each have their own timeline, so they can overlap, while steps within one must keep their order.
 * An upload runs from start through chunks to an end message, whose outcome decides the answer.
 * Settings and the running numbers belong to the box and are shared by all sessions.
 */
#include "box_session.h"

#include "box.h"
#include "box_texts.h"
#include "picture.h"
#include "sim_settings.h"
#include "timeline.h"
#include "ws_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>
#include <utility>

namespace {

// Simulated durations at timing scale 1.0, in milliseconds.
constexpr int kPieceMinMs = 20;
// bounded(21) yields 0 to 20, so a piece waits 20 to 40 ms.
constexpr int kPieceJitterMs = 21;
constexpr int kAfterPiecesMs = 40;
constexpr int kDrawMs = 1800;
constexpr int kOcrMs = 1200;
constexpr int kAsrNoteMs = 400;
constexpr int kAsrTranscriptMs = 900;
constexpr int kAsrFailMs = 200;

// research_end travels with whole and fractional numbers alike; "8.0" is a
// whole value written with a fraction, which the client prints as written.
const QByteArray kReplySeconds[] = {"12", "3.7", "8.0", "21", "5.25"};
// Kept as text so that "18.0" reaches the client with its fraction; a number type would lose it.
const QByteArray kTranscriptSeconds[] = {"47.3", "52", "18.0"};

// Gives -1 for a size that is missing, not a number, negative, fractional or too large: 1024 stays
// 1024, 10.5 becomes -1, and 0 is accepted.
qint64 announcedSize(const QJsonValue &value)
{
    if (!value.isDouble())
        return -1;
    const double size = value.toDouble();
    // The limit lies just under 2^53, up to which a double holds every whole number exactly, so
    // the cast below loses nothing.
    if (size < 0 || std::floor(size) != size || size > 9.0e15)
        return -1;
    return qint64(size);
}

bool isUploadChunk(const QString &type)
{
    return type == QLatin1String("doc_ocr_chunk") || type == QLatin1String("research_asr_chunk");
}

} // namespace

// The random seed comes from the session number (0 gives 17, 1 gives 7936), so the same order of
// connections and questions cuts replies into the same pieces with the same delays on every run.
BoxSession::BoxSession(WsConnection *connection, Box *box)
    : QObject(connection)
    , m_connection(connection)
    , m_box(box)
    , m_reply(new Timeline(&box->settings(), this))
    , m_drawing(new Timeline(&box->settings(), this))
    , m_ocrWork(new Timeline(&box->settings(), this))
    , m_asrWork(new Timeline(&box->settings(), this))
    , m_random(quint32(box->takeSessionNumber()) * 7919u + 17u)
{
    connect(connection, &WsConnection::textReceived, this, &BoxSession::onText);
    connect(connection, &WsConnection::binaryReceived, this, &BoxSession::onBinary);
    connect(connection, &WsConnection::closed, this, &BoxSession::onClosed);
}

// Hands out the box's live settings, not a copy: a write here is seen by the other sessions too.
SimSettings &BoxSession::settings() const
{
    return m_box->settings();
}

// Starts a message with its type and reads the ASCII switch anew each time, so a change applies
// from the next message built.
JsonObject BoxSession::message(const char *type) const
{
    JsonObject object(settings().asciiJson);
    object.text("type", QString::fromLatin1(type));
    return object;
}

void BoxSession::send(const JsonObject &message)
{
    sendRaw(message.toJson());
}

void BoxSession::sendRaw(const QByteArray &utf8)
{
    m_connection->sendText(utf8);
}

void BoxSession::onText(const QByteArray &utf8)
{
    QJsonParseError error;
    // Broken JSON and non-object values end up as an empty object with an empty type. Such a frame
    // is still logged, then matches nothing in dispatch().
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    const QJsonObject message = document.isObject() ? document.object() : QJsonObject();
    const QString type = message.value(QLatin1String("type")).toString();

    // Chunks leave before the logging below, which would otherwise copy their whole payload into
    // the log; addChunk() writes one short line instead.
    if (isUploadChunk(type)) {
        addChunk(type == QLatin1String("doc_ocr_chunk") ? m_ocr : m_asr, type, message);
        return;
    }
    m_box->log().line(utf8);
    dispatch(type, message);
}

// Uploads arrive as text chunks, so a binary frame has no effect beyond its size in the log.
void BoxSession::onBinary(const QByteArray &bytes)
{
    m_box->log().line("BINARY " + QByteArray::number(bytes.size()));
}

void BoxSession::onClosed()
{
    // The timelines stop first so that no queued answer is sent on the closed connection. An
    // upload still open is then abandoned, which gives it an UPLOAD line even though its end
    // message never came.
    m_reply->stop();
    m_drawing->stop();
    m_ocrWork->stop();
    m_asrWork->stop();
    const QString lost = QStringLiteral("連線中斷，上傳未完成。");
    if (m_ocr.isActive())
        logUpload("ocr", m_ocr.abandon(lost));
    if (m_asr.isActive())
        logUpload("asr", m_asr.abandon(lost));
}

// Chunk types are absent from this chain because onText() has already taken them out.
void BoxSession::dispatch(const QString &type, const QJsonObject &message)
{
    // Unknown types, and anything that is not a message, go unanswered.
    if (type == QLatin1String("get_edge_ai_state"))
        answerEdgeAiState();
    else if (type == QLatin1String("digest_list"))
        answerDigestList();
    else if (type == QLatin1String("digest_get"))
        answerDigestGet(message);
    else if (type == QLatin1String("enter_edge_ai"))
        answerEnterEdgeAi();
    else if (type == QLatin1String("exit_edge_ai"))
        answerExitEdgeAi();
    else if (type == QLatin1String("research_ask"))
        answerResearchAsk(message);
    else if (type == QLatin1String("draw_request"))
        answerDraw(message);
    else if (type == QLatin1String("doc_ocr_start"))
        startUpload(m_ocr, "ocr", message);
    else if (type == QLatin1String("doc_ocr_end"))
        answerOcrEnd();
    else if (type == QLatin1String("research_asr_start"))
        startUpload(m_asr, "asr", message);
    else if (type == QLatin1String("research_asr_end"))
        answerAsrEnd();
}

void BoxSession::answerEdgeAiState()
{
    send(message("edge_ai_state").boolean("on", settings().edgeAiOn));
}

void BoxSession::answerDigestList()
{
    QList<QByteArray> dates;
    // With digests switched off the client still gets an answer, with an empty list.
    if (!settings().noDigests) {
        for (const QString &date : BoxTexts::digestDates())
            dates.append(jsonString(date, settings().asciiJson));
    }
    send(message("digest_list").raw("dates", jsonList(dates)));
    // The greeting ends with digest_list; the junk follows it once per connection.
    if (!m_greeted && settings().junk)
        sendJunk();
    // Set even when no junk was sent, so switching junk on after the first digest_list does not
    // affect this connection.
    m_greeted = true;
}

// Covers text that is not JSON, a cut-off object, an empty frame, JSON that is no object, and
// objects whose type is missing, not a string, wrongly cased or unknown. They go out raw because
// message() always writes a proper type. The 1999 date makes it visible if a client takes one for
// real.
void BoxSession::sendJunk()
{
    const QByteArray frames[] = {
        "hello from the box",
        "{\"type\": \"edge_ai_state\", \"on\": tru",
        "",
        "[\"edge_ai_state\", true]",
        "42",
        "\"digest_list\"",
        "null",
        "{\"on\": true, \"dates\": [\"1999-01-01\"]}",
        "{\"type\": 7, \"on\": true}",
        "{\"type\": null, \"on\": true}",
        "{\"type\": \"Digest_List\", \"dates\": [\"1999-01-01\"]}",
        "{\"type\": \"EDGE_AI_STATE\", \"on\": true}",
        "{\"type\": \"box_heartbeat\", \"seq\": 1}",
    };
    for (const QByteArray &frame : frames)
        sendRaw(frame);
}

// The reply does not repeat the date, so a client has to pair replies with requests by their
// order.
void BoxSession::answerDigestGet(const QJsonObject &request)
{
    const QString date = request.value(QLatin1String("date")).toString();
    send(message("digest_content").text("content", BoxTexts::digest(date)));
}

void BoxSession::answerEnterEdgeAi()
{
    // A refusal leaves the mode as it was.
    if (settings().refuseEdgeAi || settings().errors) {
        send(message("edge_ai_error").text("msg", BoxTexts::edgeAiRefusal()));
        return;
    }
    // The mode is shared, so get_edge_ai_state on another connection reports the change as well.
    settings().edgeAiOn = true;
    send(message("edge_ai_state").boolean("on", true));
}

void BoxSession::answerExitEdgeAi()
{
    settings().edgeAiOn = false;
    send(message("edge_ai_state").boolean("on", false));
}

void BoxSession::answerResearchAsk(const QJsonObject &request)
{
    // The running check covers this session alone; another connection can ask while this reply
    // streams. Busy is tested before errors, so with both switched on the client gets
    // research_busy.
    if (settings().busy || m_reply->isRunning()) {
        send(message("research_busy"));
        return;
    }
    if (settings().errors) {
        send(message("research_error").text("msg", BoxTexts::researchError()));
        return;
    }
    // Any mode other than "write", a missing one included, is treated as a query.
    const QString mode = request.value(QLatin1String("mode")).toString() == QLatin1String("write")
                             ? QStringLiteral("write")
                             : QStringLiteral("query");
    const QJsonValue history = request.value(QLatin1String("history"));
    const int turns = history.isArray() ? int(history.toArray().size()) : 0;
    const bool useLit = request.value(QLatin1String("use_lit")).toBool();
    const QString reply = BoxTexts::researchReply(
        mode, request.value(QLatin1String("text")).toString(), turns, useLit);

    // Taken after the refusals above, so a refused question does not advance the cycle. Reply
    // number 3 gets "21" seconds and, under Alternate, its sources after the end, since 3 is odd;
    // number 0 gets them before.
    const int number = m_box->takeReplyNumber();
    const QByteArray seconds = kReplySeconds[number % std::size(kReplySeconds)];
    // A query always brings sources, a written text only when use_lit is set.
    const bool withSources = mode == QLatin1String("query") || useLit;
    const auto order = settings().sourcesOrder;
    const bool sourcesFirst = order == SimSettings::SourcesOrder::BeforeEnd
                              || (order == SimSettings::SourcesOrder::Alternate && number % 2 == 0);
    const QByteArray sources = sourcesJson(mode);

    send(message("research_start").text("mode", mode));
    streamPieces(m_reply, reply, QStringLiteral("research_chunk"));
    // End and late sources leave in one step: once the end is out, the box
    // takes the next question.
    m_reply->after(kAfterPiecesMs, [this, withSources, sourcesFirst, sources, seconds] {
        if (withSources && sourcesFirst)
            sendRaw(sources);
        send(message("research_end").number("seconds", seconds));
        if (withSources && !sourcesFirst)
            sendRaw(sources);
    });
}

// Queues the whole text at once as pieces of 2 to 6 code points. The order on the wire depends on
// each delay counting from the step before it on the same timeline. An empty text queues nothing.
void BoxSession::streamPieces(Timeline *timeline, const QString &text, const QString &type)
{
    qsizetype at = 0;
    while (at < text.size()) {
        const int codePoints = 2 + int(m_random.bounded(5));
        qsizetype end = at;
        // A surrogate pair counts as one code point but moves on by two units, so no piece ends
        // inside a pair, which could not be encoded as UTF-8. "a", one pair and "b" make 3 code
        // points in 4 units.
        for (int i = 0; i < codePoints && end < text.size(); ++i)
            end += text.at(end).isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
        const QString piece = text.mid(at, end - at);
        const int delay = kPieceMinMs + int(m_random.bounded(kPieceJitterMs));
        // Encoded now rather than when sent, so switching ASCII output midway leaves queued pieces
        // unchanged.
        const QByteArray frame = message(type.toLatin1().constData()).text("delta", piece).toJson();
        timeline->after(delay, [this, frame] { sendRaw(frame); });
        at = end;
    }
}

QByteArray BoxSession::sourcesJson(const QString &mode) const
{
    const bool ascii = settings().asciiJson;
    QList<QByteArray> items;
    for (const BoxTexts::Source &source : BoxTexts::sources(mode)) {
        // The list mixes two shapes: a text source becomes a plain JSON string, the others become
        // objects.
        if (source.isText) {
            items.append(jsonString(source.text, ascii));
            continue;
        }
        JsonObject item(ascii);
        item.text("tag", source.tag).text("title", source.title).text("source", source.source);
        // An empty excerpt is left out altogether, so clients must cope without that key.
        if (!source.excerpt.isEmpty())
            item.text("excerpt", source.excerpt);
        items.append(item.toJson());
    }
    return message("research_sources").raw("items", jsonList(items)).toJson();
}

void BoxSession::answerDraw(const QJsonObject &request)
{
    if (settings().busy || m_drawing->isRunning()) {
        send(message("draw_busy"));
        return;
    }
    send(message("draw_start"));
    if (settings().errors) {
        // Unlike a research error, this one follows the start message, after 1800 / 3 = 600 ms at
        // scale 1.0. Until then a further request gets draw_busy.
        m_drawing->after(kDrawMs / 3, [this] {
            send(message("draw_error").text("msg", BoxTexts::drawError()));
        });
        return;
    }
    // Mixing in the draw number gives the same prompt a different seed when it is asked again.
    const quint32 seed = qHash(request.value(QLatin1String("prompt")).toString())
                         ^ quint32(m_box->takeDrawNumber());
    m_drawing->after(kDrawMs, [this, seed] {
        QByteArray png;
        // Checked when the drawing is due, so the switch also hits one already under way. It
        // clears itself, spoiling a single picture across all sessions.
        if (settings().corruptDraw) {
            settings().corruptDraw = false;
            png = brokenPngBytes();
        } else {
            png = paintIllustrationPng(seed);
        }
        send(message("draw_result").text("b64", QString::fromLatin1(png.toBase64())));
    });
}

// Tells the streams apart by address, so callers must pass the member itself; whatever is not
// m_ocr counts as speech.
bool &BoxSession::refused(const UploadStream &stream)
{
    return &stream == &m_ocr ? m_ocrRefused : m_asrRefused;
}

// The flag makes later chunks and the end message go unanswered, so this is the client's one
// reply. The two kinds report failure differently: OCR as a result with ok false, speech as an
// error type of its own.
void BoxSession::refuseUpload(UploadStream &stream)
{
    refused(stream) = true;
    if (&stream == &m_ocr)
        send(message("doc_ocr_result").boolean("ok", false).text("msg", BoxTexts::ocrError()));
    else
        send(message("research_asr_error").text("msg", BoxTexts::asrError()));
}

void BoxSession::startUpload(UploadStream &stream, const char *kind, const QJsonObject &request)
{
    // A new start replaces an unfinished upload of the same kind, which is logged first; the other
    // kind carries on untouched.
    if (stream.isActive())
        logUpload(kind, stream.abandon(QStringLiteral("被新的上傳取代。")));
    // Cleared on each start, or an earlier refusal would swallow this upload too.
    refused(stream) = false;
    if (settings().refuseUploads) {
        refuseUpload(stream);
        return;
    }
    stream.start(request.value(QLatin1String("name")).toString(),
                 announcedSize(request.value(QLatin1String("size"))));
    send(message(&stream == &m_ocr ? "doc_ocr_ready" : "research_asr_ready"));
}

void BoxSession::addChunk(UploadStream &stream, const QString &type, const QJsonObject &request)
{
    if (refused(stream)) {
        m_box->log().line(type.toLatin1() + " refused");
        return;
    }
    const QJsonValue data = request.value(QLatin1String("data"));
    // A chunk without text data counts as undecodable.
    const qint64 decoded = stream.addChunk(data.isString() ? data.toString() : QStringLiteral("?"));
    // Logs, for example, "doc_ocr_chunk 4096", or "doc_ocr_chunk invalid" when the decoded size is
    // negative.
    m_box->log().line(type.toLatin1() + ' '
                      + (decoded < 0 ? QByteArray("invalid") : QByteArray::number(decoded)));
}

// Writes the UPLOAD line as soon as the end message arrives, ahead of the delayed answer.
UploadOutcome BoxSession::endUpload(UploadStream &stream, const char *kind)
{
    const UploadOutcome outcome = stream.finish();
    logUpload(kind, outcome);
    return outcome;
}

void BoxSession::logUpload(const char *kind, const UploadOutcome &outcome)
{
    // All values go into a single arg() call, which replaces the markers in one pass; with chained
    // calls a file name containing "%3" would be filled in by a later value.
    m_box->log().line(QStringLiteral("UPLOAD %1 name=%2 size=%3 received=%4 ok=%5 sha256=%6")
                          .arg(QString::fromLatin1(kind), outcome.name, QString::number(outcome.size),
                               QString::number(outcome.received),
                               outcome.ok ? QStringLiteral("true") : QStringLiteral("false"),
                               QString::fromLatin1(outcome.sha256Hex))
                          .toUtf8());
}

void BoxSession::answerOcrEnd()
{
    // Reads and clears the flag in one step: the refusal was answered at the start, so this end
    // message gets nothing more.
    if (std::exchange(m_ocrRefused, false))
        return;
    const UploadOutcome outcome = endUpload(m_ocr, "ocr");
    const bool failed = settings().errors;
    // The outcome is captured by value because m_ocr may hold a new upload by the time this runs.
    // The errors switch likewise counts as it stood when the end arrived.
    m_ocrWork->after(kOcrMs, [this, outcome, failed] {
        // A real upload problem takes precedence over the simulated error.
        if (!outcome.ok) {
            send(message("doc_ocr_result").boolean("ok", false).text("msg", outcome.problem));
        } else if (failed) {
            send(message("doc_ocr_result").boolean("ok", false).text("msg", BoxTexts::ocrError()));
        } else {
            send(message("doc_ocr_result")
                     .boolean("ok", true)
                     .text("text", BoxTexts::ocrText(outcome.name, outcome.received)));
        }
    });
}

void BoxSession::answerAsrEnd()
{
    if (std::exchange(m_asrRefused, false))
        return;
    const UploadOutcome outcome = endUpload(m_asr, "asr");
    // A failed upload is answered after 200 ms with no progress notes, and takes no transcript
    // number.
    if (!outcome.ok) {
        m_asrWork->after(kAsrFailMs, [this, outcome] {
            send(message("research_asr_error").text("msg", outcome.problem));
        });
        return;
    }
    const QStringList notes = BoxTexts::asrProgressNotes(outcome.received);
    if (settings().errors) {
        // Relies on the list holding at least one note. The client sees one sign of progress
        // before the error.
        m_asrWork->after(kAsrNoteMs, [this, note = notes.first()] {
            send(message("research_asr_status").text("msg", note));
        });
        m_asrWork->after(kAsrNoteMs, [this] {
            send(message("research_asr_error").text("msg", BoxTexts::asrError()));
        });
        return;
    }
    // Each note is a step of its own: with two notes, the transcript is due at 400 + 400 + 900 =
    // 1700 ms at scale 1.0.
    for (const QString &note : notes) {
        m_asrWork->after(kAsrNoteMs, [this, note] {
            send(message("research_asr_status").text("msg", note));
        });
    }
    // The running number picks the entry modulo 3, so the fourth transcript shows 47.3 again.
    const QByteArray seconds =
        kTranscriptSeconds[m_box->takeTranscriptNumber() % std::size(kTranscriptSeconds)];
    m_asrWork->after(kAsrTranscriptMs, [this, outcome, seconds] {
        send(message("research_asr_transcript")
                 .text("text", BoxTexts::asrTranscript(outcome.name, outcome.received))
                 .number("seconds", seconds));
    });
    m_asrWork->after(kAsrNoteMs, [this] { send(message("research_asr_summary_start")); });
    // The pieces must share the timeline with the start and end messages around them, or they
    // could arrive outside that frame.
    streamPieces(m_asrWork, BoxTexts::asrSummary(), QStringLiteral("research_asr_summary_chunk"));
    m_asrWork->after(kAfterPiecesMs, [this] { send(message("research_asr_summary_end")); });
}
