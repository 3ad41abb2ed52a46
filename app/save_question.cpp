/*
 * Puts one question about work at risk and returns one of three answers, from a modal message box
 * or, once answers were prepared, from a queue held in this namespace's variables. Both routes
 * first count and record the request.
 */
#include "app/save_question.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace vesk {

namespace {
// Kept apart from the queue, so that a used-up queue still answers Cancel instead of opening a
// window.
bool g_prepared = false;
QList<SaveQuestion::Answer> g_answers;
std::function<void()> g_meanwhile;
std::optional<SaveQuestion::Request> g_last;
int g_count = 0;
} // namespace

// Replaces answers left from before, but leaves the count and last request standing.
void SaveQuestion::prepareAnswers(const QList<Answer> &answers, std::function<void()> meanwhile)
{
    g_prepared = true;
    g_answers = answers;
    g_meanwhile = std::move(meanwhile);
}

int SaveQuestion::requestCount() { return g_count; }

std::optional<SaveQuestion::Request> SaveQuestion::lastRequest() { return g_last; }

void SaveQuestion::resetRecord()
{
    g_prepared = false;
    g_answers.clear();
    g_meanwhile = nullptr;
    g_last.reset();
    g_count = 0;
}

SaveQuestion::Answer SaveQuestion::ask(QWidget *parent, const Request &request)
{
    ++g_count;
    g_last = request;
    if (g_prepared) {
        // Runs before an answer is taken: with Keep, Discard prepared, a question asked in here
        // gets Keep and the outer one Discard.
        if (g_meanwhile) g_meanwhile();
        return g_answers.isEmpty() ? Answer::Cancel : g_answers.takeFirst();
    }

    QMessageBox box(QMessageBox::Warning, request.title, request.text,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    box.setInformativeText(request.informative);
    // Qt's own translations would say "儲存" and "捨棄"; the window says 存檔.
    box.button(QMessageBox::Save)->setText(request.keepLabel);
    box.button(QMessageBox::Discard)->setText(QStringLiteral("不存檔"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    // A stray Enter keeps the work; Escape stays.
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Save:
        return Answer::Keep;
    case QMessageBox::Discard:
        return Answer::Discard;
    // Escape lands here too, through the escape button.
    default:
        return Answer::Cancel;
    }
}

} // namespace vesk
