#pragma once
// The question before work is lost (closing the window, clearing a
// conversation): Qt's standard message box with three answers. Every such
// question goes through here, so that tests can answer it in advance instead
// of blocking on a modal window (as app/file_dialog.h does for file dialogs).

#include <QList>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace vesk {

class SaveQuestion {
public:
    // Keep: save or copy first (the button reads keepLabel); Discard: go on
    // without; Cancel: stay as things are.
    enum class Answer { Keep, Discard, Cancel };
    struct Request {
        QString title;
        QString text;        // what would be lost
        QString informative; // the question itself
        QString keepLabel;   // "存檔" or "複製"
    };

    static Answer ask(QWidget *parent, const Request &request);

    // Test seam: the next questions are answered with these, in order,
    // without a window; meanwhile runs first, inside each question, as what
    // happens while the real one is up (a reply streams on, a second close).
    // Once answers were prepared, a question beyond them answers Cancel, so
    // that an unexpected question never blocks a test (requestCount() tells
    // it was asked).
    static void prepareAnswers(const QList<Answer> &answers, std::function<void()> meanwhile = {});
    static int requestCount();
    static std::optional<Request> lastRequest();
    // Forgets the record and the prepared answers, and asks for real again.
    static void resetRecord();
};

} // namespace vesk
