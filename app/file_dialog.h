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
        QString directory;       // the folder the dialog opened in (saves)
        QString suggestedName;   // the name it proposed, with its extension (saves)
        QString selectedFilter;  // the filter chosen when it was answered
    };

    // Returns the chosen path, or an empty text when the user cancelled.
    static QString getOpenFileName(QWidget *parent, const QString &title, const QStringList &filters);
    // A bare name takes the extension of the filter chosen (the first one
    // unless the user picks another), which starts as defaultSuffix. The
    // dialog opens in saveDirectory() and proposes suggestedName (without
    // extension; none when empty) completed with that extension, whatever
    // dots the name holds. *selectedFilter, when given, receives the filter
    // chosen when the dialog was answered.
    static QString getSaveFileName(QWidget *parent, const QString &title, const QStringList &filters,
                                   const QString &defaultSuffix, const QString &suggestedName = QString(),
                                   QString *selectedFilter = nullptr);

    // The folder a save dialog opens in: the last folder saved to in this
    // run, else the user's documents folder (else the home folder).
    static QString saveDirectory();
    // The extension a filter stands for: "純文字 (*.txt)" gives "txt"; empty
    // for a filter without one ("*", "*.*").
    static QString filterSuffix(const QString &filter);
    // The kind of file a save writes, as the extension of one of the
    // filters: the extension of the chosen path when it names one of them
    // (in any case), else that of the filter chosen.
    static QString formatSuffix(const QString &path, const QStringList &filters, const QString &selectedFilter);

    // Test seam: the next dialog returns this path at once (an empty text
    // answers as a cancel), without opening a window, as if the user had
    // typed it with the given filter chosen (empty: the first filter).
    static void setNextFileName(const QString &path, const QString &selectedFilter = QString());
    // Test seam: the next save dialog is accepted at once with the name it
    // proposed, in the folder it opened in, after the given filter was
    // chosen (empty: the first), as the real dialog's name field then reads.
    static void acceptProposedName(const QString &selectedFilter = QString());
    static void clearNextFileName();
    // How many dialogs were asked for, and the last request (tests only).
    static int requestCount();
    static std::optional<Request> lastRequest();
    // Forgets the record, the prepared answer and the last folder saved to.
    static void resetRecord();

private:
    static std::optional<QString> takePrepared(Request &request);
};

} // namespace vesk
