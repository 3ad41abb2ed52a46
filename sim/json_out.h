#pragma once

// Writes the box's outgoing JSON. Our own writer rather than QJsonDocument
// because the members must leave in a fixed order and a number must be able
// to travel as written ("8.0" stays "8.0": the client prints it that way).

#include <QByteArray>
#include <QList>
#include <QString>

QByteArray jsonString(const QString &text, bool asciiOnly);
QByteArray jsonList(const QList<QByteArray> &items);

class JsonObject
{
public:
    explicit JsonObject(bool asciiOnly) : m_asciiOnly(asciiOnly) {}

    JsonObject &text(const char *name, const QString &value);
    JsonObject &number(const char *name, const QByteArray &token);
    JsonObject &number(const char *name, qint64 value);
    JsonObject &boolean(const char *name, bool value);
    JsonObject &raw(const char *name, const QByteArray &json);

    QByteArray toJson() const { return '{' + m_members + '}'; }

private:
    void startMember(const char *name);

    bool m_asciiOnly;
    QByteArray m_members;
};
