#include "sim_log.h"

bool SimLog::open(const QString &path)
{
    m_file.close();
    if (path.isEmpty())
        return true;
    m_file.setFileName(path);
    return m_file.open(QIODevice::WriteOnly | QIODevice::Append);
}

void SimLog::line(const QByteArray &text)
{
    if (!m_file.isOpen())
        return;
    // A frame with a raw line break must still make exactly one line.
    QByteArray oneLine = text;
    oneLine.replace('\r', "\\r").replace('\n', "\\n");
    oneLine.append('\n');
    m_file.write(oneLine);
    m_file.flush();
}
