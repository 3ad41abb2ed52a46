// Find in a 1 MiB digest, offscreen: the Digest view holds one digest of
// 1 MiB (UTF-8) with thousands of citations; the find bar is opened with
// Ctrl+F and a search is typed into its field one key at a time, as a person
// types it.
//
// Timed per key, in the GUI thread's CPU time (wall time beside it): from
// the key event until the view has repainted (search,
// count, current match selected and scrolled into sight, highlights). A frame
// is 16.7 ms at 60 Hz. Beside it, for comparison in the same run: the paint
// with every match highlighted at once instead of those near the part in
// sight, and the bar's refresh while a reply streams in.
//
// Prints one "name value" line per figure.

#include "app/find_bar.h"
#include "app/research_widget.h"
#include "bench/bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTextDocument>
#include <cstdio>
#include <vector>

using namespace vesk;
using namespace vesk::bench;

namespace {

constexpr qsizetype TARGET_BYTES = 1024 * 1024;

QString make_digest()
{
    const QString paragraph = QStringLiteral(
        "本週 NEJM 一項多中心隨機對照試驗顯示，SGLT2 抑制劑可降低心衰竭住院風險（HR 0.74, 95% CI 0.65-0.85），"
        "與既往研究一致 [PMID %1]；ＳＧＬＴ２ 與 GLP-1 受體促效劑併用的資料仍有限 [PMID %2]。\n");
    QString out = QStringLiteral("【每日文獻快報】2026-12-15（週二）\n\n");
    for (int i = 0; out.toUtf8().size() < TARGET_BYTES; ++i) {
        QString block;
        for (int j = 0; j < 50; ++j, ++i) block += paragraph.arg(30000000 + i).arg(31000000 + i);
        out += block;
    }
    return out;
}

void print(const char *figure, double value)
{
    std::printf("find.%s %.2f\n", figure, value);
    std::fflush(stdout);
}

void send_key(QWidget *to, int key, const QString &text, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(to, &release);
}

// One key into the field, until the view has repainted: the GUI thread's
// own CPU time (the machine is shared with builds), the wall time beside it.
std::vector<double> g_wall;
double key_ms(FindBar *bar, int key, const QString &text, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QElapsedTimer timer;
    timer.start();
    const double cpu0 = thread_cpu_ms();
    send_key(bar->field(), key, text, mods);
    bar->view()->viewport()->repaint();
    g_wall.push_back(ms(timer.nsecsElapsed()));
    return thread_cpu_ms() - cpu0;
}

// The view's repaint alone, as the floor of every key.
double repaint_ms(TextBox *view)
{
    const double cpu0 = thread_cpu_ms();
    view->viewport()->repaint();
    return thread_cpu_ms() - cpu0;
}

double max_of(const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); }

} // namespace

int main(int argc, char **argv)
{
    use_offline_environment();
    QApplication qapp(argc, argv);
    const std::unique_ptr<ResearchWidget> window = offline_window();
    ResearchWidget &app = *window;
    app._notebook->setCurrentIndex(0);
    QCoreApplication::processEvents();

    const QString content = make_digest();
    print("content_bytes", double(content.toUtf8().size()));
    app._q->post(Event{Event::Kind::Msg, false, JValue::object({{"type", "digest_content"}, {"content", content}})});
    app._drain();
    TextBox *view = app._dg_out;
    view->scrollToTop();
    QCoreApplication::processEvents();

    std::vector<double> bare;
    for (int i = 0; i < 9; ++i) bare.push_back(repaint_ms(view));
    print("repaint_without_bar.median_cpu_ms", median(bare));

    // A reply streaming in without the bar, as the floor of the same with it.
    const auto stream_piece = [&] {
        const double cpu0 = thread_cpu_ms();
        TextBox::beginDrain();
        view->append(QStringLiteral("串流中的一段 SGLT2 文字。\n"));
        TextBox::endDrain();
        QCoreApplication::processEvents(); // an open bar's refresh runs from the event loop
        view->viewport()->repaint();
        return thread_cpu_ms() - cpu0;
    };
    std::vector<double> stream_bare;
    for (int i = 0; i < 20; ++i) stream_bare.push_back(stream_piece());
    print("stream_piece_without_bar.median_cpu_ms", median(stream_bare));

    FindBar *bar = FindBar::of(view);
    bar->open(view);

    // Typed one key at a time; each word twice, the field emptied between.
    const QString words[] = {QStringLiteral("sglt2"), QStringLiteral("心衰竭住院"), QStringLiteral("pmid 3000"),
                             QStringLiteral("sglt2"), QStringLiteral("心衰竭住院"), QStringLiteral("pmid 3000")};
    std::vector<double> typed, first_key;
    int matches_of_first = 0;
    for (const QString &word : words) {
        for (int i = 0; i < word.size(); ++i) {
            const double t = key_ms(bar, Qt::Key_unknown, word.mid(i, 1));
            (i == 0 ? first_key : typed).push_back(t);
            if (i == 0) matches_of_first = std::max(matches_of_first, bar->matchCount());
        }
        key_ms(bar, Qt::Key_A, QString(), Qt::ControlModifier);
        key_ms(bar, Qt::Key_Backspace, QString());
    }
    print("key.median_cpu_ms", median(typed));
    print("key.max_cpu_ms", max_of(typed));
    print("key.median_wall_ms", median(g_wall));
    print("first_key.median_cpu_ms", median(first_key));
    print("first_key.max_cpu_ms", max_of(first_key));
    print("first_key.most_matches", matches_of_first);

    // Enter walks through the matches, far ones included.
    for (const QChar c : QStringLiteral("sglt2")) key_ms(bar, Qt::Key_unknown, QString(c));
    print("sglt2.matches", bar->matchCount());
    std::vector<double> next, wrap;
    for (int i = 0; i < 30; ++i) next.push_back(key_ms(bar, Qt::Key_Return, QStringLiteral("\r")));
    for (int i = 0; i < 9; ++i) wrap.push_back(key_ms(bar, Qt::Key_Return, QStringLiteral("\r"), Qt::ShiftModifier));
    print("next.median_cpu_ms", median(next));
    print("next.max_cpu_ms", max_of(next));
    print("previous_with_wrap.median_cpu_ms", median(wrap));
    print("highlighted_near_sight", double(view->extraSelections().size()));

    // The same paint with every match highlighted, as a bar without the
    // near-sight rule would do.
    std::vector<double> near_paint, all_paint, all_set;
    const QList<QTextEdit::ExtraSelection> near = view->extraSelections();
    QList<QTextEdit::ExtraSelection> all;
    for (int i = 0; i < bar->matchCount(); ++i) {
        QTextEdit::ExtraSelection s;
        s.cursor = QTextCursor(view->document());
        s.cursor.setPosition(bar->matchStart(i));
        s.cursor.setPosition(bar->matchStart(i) + 5, QTextCursor::KeepAnchor);
        s.format.setBackground(QColor(0x6e, 0x54, 0x00));
        all.append(s);
    }
    for (int i = 0; i < 9; ++i) {
        double cpu0 = thread_cpu_ms();
        view->setExtraSelections(all);
        all_set.push_back(thread_cpu_ms() - cpu0);
        view->viewport()->repaint();
        all_paint.push_back(thread_cpu_ms() - cpu0);
        view->setExtraSelections({});
        cpu0 = thread_cpu_ms();
        view->setExtraSelections(near);
        view->viewport()->repaint();
        near_paint.push_back(thread_cpu_ms() - cpu0);
        view->setExtraSelections({});
    }
    view->setExtraSelections(near);
    print("highlight_near.median_cpu_ms", median(near_paint));
    print("highlight_all.median_cpu_ms", median(all_paint));
    print("highlight_all.set_only_median_cpu_ms", median(all_set));
    print("highlight_all_over_near", median(all_paint) / median(near_paint));

    // A reply streaming into the open bar's view: one drain's appends, then
    // the bar's refresh (fold the new text, search, count, highlights).
    std::vector<double> stream;
    for (int i = 0; i < 20; ++i) stream.push_back(stream_piece());
    print("stream_piece_with_bar.median_cpu_ms", median(stream));
    print("stream_piece_with_bar.max_cpu_ms", max_of(stream));
    print("sglt2.matches_after_stream", bar->matchCount());
    return 0;
}
