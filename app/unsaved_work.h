#pragma once
// Which of the box's work the user has not kept yet: a reply, an OCR text, a
// transcript or summary, a picture that arrived and was neither saved,
// copied nor passed to another panel since. Closing the window, or clearing
// a conversation, asks first while such work is there. Nothing here is kept
// between runs. Widget-free: the application tells it what happened.

#include <QString>
#include <array>

namespace vesk {

// In the window's order: the order in which closing asks about them.
enum class Work { WriteReply, QueryReply, OcrText, Transcript, Summary, Drawing };
inline constexpr std::array<Work, 6> ALL_WORK = {Work::WriteReply, Work::QueryReply, Work::OcrText,
                                                 Work::Transcript, Work::Summary,    Work::Drawing};

// How the user keeps a piece of work: the Writing and Query views and the
// picture are saved to a file; the other views are copied.
enum class KeepBy { Saving, Copying };
KeepBy keep_by(Work work);

// Why the work would be lost.
enum class Losing { Closing, Clearing };

// The question before the work is lost: what would be lost, and what to do.
struct LossQuestion {
    QString text;
    QString informative;
    QString keepLabel; // "存檔" or "複製"
};
LossQuestion loss_question(Work work, bool streaming, Losing why);

// What is known of one piece of work when the user is about to lose it.
struct WorkState {
    bool arrived = false;   // the box wrote it and the user has not kept it since
    bool streaming = false; // the box is still writing it
    bool holds = false;     // there is anything to lose (text that is not blank, a picture)
};

// The rule: a question only where something would be lost, and a reply still
// streaming is never kept, whatever was saved of it before.
bool would_lose(const WorkState &state);

class UnsavedWork {
public:
    // The box wrote into it (a piece of a reply, a result, a picture).
    void arrived(Work work) { at(work) = true; }
    // The user saved, copied or passed it on.
    void kept(Work work)
    {
        at(work) = false;
        ++m_kept[index(work)];
    }
    // It is gone (the view was emptied): nothing left to lose.
    void gone(Work work) { at(work) = false; }
    bool hasArrived(Work work) const { return m_arrived[index(work)]; }
    // How often it was kept: an action that may keep it (a save whose dialog
    // can be cancelled) kept it when this grew.
    int timesKept(Work work) const { return m_kept[index(work)]; }

private:
    static std::size_t index(Work work) { return std::size_t(work); }
    bool &at(Work work) { return m_arrived[index(work)]; }
    std::array<bool, ALL_WORK.size()> m_arrived{};
    std::array<int, ALL_WORK.size()> m_kept{};
};

} // namespace vesk
