/*
 * Decides whether losing a piece of work calls for a question, and words that question. would_lose
 * makes the decision; loss_question builds the texts and takes its verb from keep_by, so the
 * button and the sentences name the same action. No state is held here.
 */
#include "app/unsaved_work.h"

namespace vesk {

KeepBy keep_by(Work work)
{
    switch (work) {
    case Work::WriteReply:
    case Work::QueryReply:
    case Work::Drawing:
        return KeepBy::Saving;
    case Work::OcrText:
    case Work::Transcript:
    case Work::Summary:
        break;
    }
    return KeepBy::Copying;
}

namespace {
QString work_name(Work work)
{
    switch (work) {
    case Work::WriteReply:
        return QStringLiteral("寫作的回覆");
    case Work::QueryReply:
        return QStringLiteral("文獻查詢的回覆");
    case Work::OcrText:
        return QStringLiteral("OCR 的文字");
    case Work::Transcript:
        return QStringLiteral("逐字稿");
    case Work::Summary:
        return QStringLiteral("重點摘要");
    case Work::Drawing:
        break;
    }
    return QStringLiteral("生成的圖");
}

// Where the copying views' text can go besides the clipboard.
QString passed_to(Work work)
{
    return work == Work::OcrText ? QStringLiteral("寫作/查詢") : QStringLiteral("寫作");
}
} // namespace

LossQuestion loss_question(Work work, bool streaming, Losing why)
{
    LossQuestion q;
    const bool saving = keep_by(work) == KeepBy::Saving;
    q.keepLabel = saving ? QStringLiteral("存檔") : QStringLiteral("複製");
    // Streaming is tested first, so its wording applies to every kind of work. Otherwise OcrText,
    // for example, gives "OCR 的文字還沒複製或丟進寫作/查詢。".
    if (streaming) q.text = work_name(work) + QStringLiteral("還在生成中，還沒") + q.keepLabel + u'。';
    else if (work == Work::Drawing) q.text = work_name(work) + QStringLiteral("還沒存檔。");
    else if (saving) q.text = work_name(work) + QStringLiteral("還沒存檔或複製。");
    else q.text = work_name(work) + QStringLiteral("還沒複製或丟進") + passed_to(work) + QStringLiteral("。");
    const QString before = why == Losing::Closing ? QStringLiteral("關閉視窗前") : QStringLiteral("清空前");
    q.informative = before + QStringLiteral("要先") + q.keepLabel + QStringLiteral("嗎？不") + q.keepLabel
                    + QStringLiteral("的話，這份內容就會遺失。");
    return q;
}

// Without content there is no question, even if arrived is still set. A reply saved midway has
// arrived false, yet streaming alone still makes it count.
bool would_lose(const WorkState &state) { return state.holds && (state.arrived || state.streaming); }

} // namespace vesk
