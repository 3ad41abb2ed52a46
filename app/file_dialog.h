#pragma once
// Every file dialog of the client goes through here, so that tests can answer
// a dialog in advance instead of blocking on a modal window.

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace vesk {

class FileDialog {
public:
    struct Request {
        enum class Kind { Open, Save } kind = Kind::Open;
        QString title;
        QStringList filters;     // "Name (*.a *.b)", in order
        QString defaultSuffix;   // without the dot
    };

    // Returns the chosen path, or an empty text when the user cancelled.
    static QString getOpenFileName(QWidget *parent, const QString &title, const QStringList &filters);
    static QString getSaveFileName(QWidget *parent, const QString &title, const QStringList &filters,
                                   const QString &defaultSuffix);

    // Test seam: the next dialog returns this path at once (an empty text
    // answers as a cancel), without opening a window.
    static void setNextFileName(const QString &path);
    static void clearNextFileName();
    // How many dialogs were asked for, and the last request (tests only).
    static int requestCount();
    static std::optional<Request> lastRequest();
    static void resetRecord();

private:
    static std::optional<QString> takePrepared(const Request &request);
};

} // namespace vesk
