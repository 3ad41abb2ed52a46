#pragma once

// What the simulated box says: its digests, replies, recognised text,
// transcripts and failure messages, in Traditional Chinese.

#include <QList>
#include <QString>
#include <QStringList>

namespace BoxTexts {

// Newest first.
QStringList digestDates();
// The digest of one day; the empty text for a day the box does not hold.
QString digest(const QString &date);

QString researchReply(const QString &mode, const QString &question, int historyTurns, bool useLit);

struct Source
{
    bool isText = false;
    QString text; // when isText
    QString tag;
    QString title;
    QString source;
    QString excerpt; // empty: the member is left out
};
QList<Source> sources(const QString &mode);

QString ocrText(const QString &fileName, qint64 size);
QStringList asrProgressNotes(qint64 size);
QString asrTranscript(const QString &fileName, qint64 size);
QString asrSummary();

QString researchError();
QString drawError();
QString ocrError();
QString asrError();
QString edgeAiRefusal();

} // namespace BoxTexts
