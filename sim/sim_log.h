#pragma once

// The record of what the box received, one line per message, for tests to
// read while the simulator runs: each line is flushed at once.

#include <QByteArray>
#include <QFile>
#include <QString>

class SimLog
{
public:
    // An empty path turns the log off. Returns false when the file cannot be opened.
    bool open(const QString &path);
    void line(const QByteArray &text);

private:
    QFile m_file;
};
