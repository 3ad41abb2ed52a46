#pragma once

// The box's side of one client connection: it answers each message as the
// box's message contract fixes, with simulated delays.

#include "json_out.h"
#include "upload_stream.h"

#include <QJsonObject>
#include <QObject>
#include <QRandomGenerator>

class Box;
class Timeline;
class WsConnection;
struct SimSettings;

class BoxSession : public QObject
{
    Q_OBJECT
public:
    // Lives as a child of the connection and ends with it.
    BoxSession(WsConnection *connection, Box *box);

private:
    void onText(const QByteArray &utf8);
    void onBinary(const QByteArray &bytes);
    void onClosed();
    void dispatch(const QString &type, const QJsonObject &message);

    void answerEdgeAiState();
    void answerDigestList();
    void answerDigestGet(const QJsonObject &message);
    void answerEnterEdgeAi();
    void answerExitEdgeAi();
    void answerResearchAsk(const QJsonObject &message);
    void answerDraw(const QJsonObject &message);
    void startUpload(UploadStream &stream, const char *kind, const QJsonObject &message);
    bool &refused(const UploadStream &stream);
    void refuseUpload(UploadStream &stream);
    void addChunk(UploadStream &stream, const QString &type, const QJsonObject &message);
    UploadOutcome endUpload(UploadStream &stream, const char *kind);
    void answerOcrEnd();
    void answerAsrEnd();
    void sendJunk();

    void streamPieces(Timeline *timeline, const QString &text, const QString &type);
    QByteArray sourcesJson(const QString &mode) const;
    void logUpload(const char *kind, const UploadOutcome &outcome);

    JsonObject message(const char *type) const;
    void send(const JsonObject &message);
    void sendRaw(const QByteArray &utf8);
    SimSettings &settings() const;

    WsConnection *m_connection;
    Box *m_box;
    Timeline *m_reply;
    Timeline *m_drawing;
    Timeline *m_ocrWork;
    Timeline *m_asrWork;
    UploadStream m_ocr;
    UploadStream m_asr;
    // A stream refused at its start: the rest of it is read and goes unanswered.
    bool m_ocrRefused = false;
    bool m_asrRefused = false;
    bool m_greeted = false;
    QRandomGenerator m_random;
};
