// A long reply streamed into the Writing view, through the real event queue,
// pump drain and reply handlers, offscreen.
//
// Each tick posts a batch of pieces to the queue (the link thread's share of
// the work, not timed), then times what the GUI thread does for them: the
// drain with its handlers, the layout and repaint the drain causes, and the
// events it leaves behind. The pump's idle waits between ticks are left out.
// For comparison the same pieces go into the same view one at a time outside
// a drain, with the layout forced after each one. Scenario "c" is "b" with
// a PMID citation in every sentence, most of them cut across two pieces, as
// literature answers are written: the cost of turning them into links.
//
// Prints one "name value" line per figure.

#include "app/research_widget.h"
#include "bench/bench_support.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTextDocument>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

using namespace vesk;
using namespace vesk::bench;

namespace {

struct Scenario {
    const char *name;
    int pieces;
    int per_tick;
    int newline_every; // 0: no line breaks at all
    bool citations = false;
};

// Nine code points per piece, Chinese and Latin mixed as the box writes them.
QStringList make_pieces(const Scenario &s)
{
    const QString source = s.citations
        ? QStringLiteral("The cohort study (n=412) showed 死亡率顯著下降 [PMID 31234567]，調整後 HR 0.72; "
                         "95% CI 0.61-0.85 [PMID 2345678], 與既往隨機對照試驗的結果一致 [PMID\u00a0３４５６７８９０] "
                         "and consistent across subgroups of age and sex [PMID 456789]. ")
        : QStringLiteral("The cohort study (n=412) showed 死亡率顯著下降，調整後 HR 0.72; 95% CI 0.61-0.85, "
                         "與既往隨機對照試驗的結果一致 and consistent across subgroups of age and sex. ");
    QStringList out;
    out.reserve(s.pieces);
    qsizetype at = 0;
    for (int i = 1; i <= s.pieces; ++i) {
        QString piece;
        while (piece.size() < 9) {
            piece += source.at(at);
            at = (at + 1) % source.size();
        }
        if (s.newline_every > 0 && i % s.newline_every == 0) piece += u'\n';
        out.append(piece);
    }
    return out;
}

JValue chunk(const QString &delta) { return JValue::object({{"type", "research_chunk"}, {"delta", delta}}); }

void post(ResearchWidget &app, const JValue &message) { app._q->post(Event{Event::Kind::Msg, false, message}); }

void force_layout(TextBox *view) { view->document()->documentLayout()->documentSize(); }

void settle(TextBox *view)
{
    QCoreApplication::processEvents();
    force_layout(view);
    view->viewport()->repaint();
    QCoreApplication::processEvents();
}

struct Streamed {
    double total_ms = 0;
    double slowest_tick_ms = 0;
    double total_cpu_ms = 0;
    double slowest_tick_cpu_ms = 0;
    double drain_ms = 0; // the handlers with the one layout at the drain's end
    double paint_ms = 0; // the repaint and the events the tick left behind
    int ticks = 0;
};

struct PerPiece {
    double total_ms = 0;
    double total_cpu_ms = 0;
};

// Out of line, so that a profiler can collect this part alone.
Q_NEVER_INLINE Streamed stream_through_pump(ResearchWidget &app, const QStringList &pieces, int per_tick)
{
    TextBox *view = app._w_out;
    app._clear(QStringLiteral("write"), view);
    post(app, JValue::object({{"type", "research_start"}, {"mode", "write"}}));
    app._drain();
    settle(view);

    Streamed r;
    QElapsedTimer timer;
    for (qsizetype from = 0; from < pieces.size(); from += per_tick) {
        const qsizetype to = std::min<qsizetype>(from + per_tick, pieces.size());
        for (qsizetype i = from; i < to; ++i) post(app, chunk(pieces[i]));
        const double cpu0 = thread_cpu_ms();
        timer.start();
        app._drain();
        force_layout(view);
        const double drained = ms(timer.nsecsElapsed());
        view->viewport()->repaint();
        QCoreApplication::processEvents();
        const double tick = ms(timer.nsecsElapsed());
        r.drain_ms += drained;
        r.paint_ms += tick - drained;
        const double tick_cpu = thread_cpu_ms() - cpu0;
        r.total_ms += tick;
        r.slowest_tick_ms = std::max(r.slowest_tick_ms, tick);
        r.total_cpu_ms += tick_cpu;
        r.slowest_tick_cpu_ms = std::max(r.slowest_tick_cpu_ms, tick_cpu);
        ++r.ticks;
    }
    post(app, JValue::object({{"type", "research_end"}, {"seconds", 1}}));
    app._drain();
    settle(view);
    return r;
}

PerPiece one_layout_per_piece(ResearchWidget &app, const QStringList &pieces)
{
    TextBox *view = app._w_out;
    app._clear(QStringLiteral("write"), view);
    view->append(QStringLiteral("\n"));
    settle(view);

    QElapsedTimer timer;
    const double cpu0 = thread_cpu_ms();
    timer.start();
    for (const QString &piece : pieces) {
        view->append(piece);
        force_layout(view);
    }
    PerPiece r{ms(timer.nsecsElapsed()), thread_cpu_ms() - cpu0};
    settle(view);
    return r;
}

void print(const char *scenario, const char *figure, double value)
{
    std::printf("stream.%s.%s %.1f\n", scenario, figure, value);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    use_offline_environment();
    QApplication qapp(argc, argv);
    const std::unique_ptr<ResearchWidget> window = offline_window();
    ResearchWidget &app = *window;
    app._notebook->setCurrentIndex(1); // the Writing tab, so that its view really paints
    settle(app._w_out);

    const Scenario scenarios[] = {
        {"a", 4000, 100, 0},
        {"b", 20000, 100, 50},
        {"c", 20000, 100, 50, true},
    };
    // "--no-baseline" leaves out the slow comparison, for profiling the drain;
    // "--only <name>" runs one scenario.
    bool baseline = true;
    const char *only = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-baseline") == 0) baseline = false;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    }
    for (const Scenario &s : scenarios) {
        if (only && std::strcmp(only, s.name) != 0) continue;
        const QStringList pieces = make_pieces(s);
        const Streamed streamed = stream_through_pump(app, pieces, s.per_tick);
        print(s.name, "ticks", streamed.ticks);
        print(s.name, "total_ms", streamed.total_ms);
        print(s.name, "slowest_tick_ms", streamed.slowest_tick_ms);
        print(s.name, "total_cpu_ms", streamed.total_cpu_ms);
        print(s.name, "slowest_tick_cpu_ms", streamed.slowest_tick_cpu_ms);
        print(s.name, "drain_and_layout_ms", streamed.drain_ms);
        print(s.name, "repaint_and_events_ms", streamed.paint_ms);
        if (!baseline) continue;
        const PerPiece per_piece = one_layout_per_piece(app, pieces);
        print(s.name, "per_piece_total_ms", per_piece.total_ms);
        print(s.name, "per_piece_total_cpu_ms", per_piece.total_cpu_ms);
        print(s.name, "ratio", streamed.total_ms > 0 ? per_piece.total_ms / streamed.total_ms : 0.0);
        print(s.name, "ratio_cpu", streamed.total_cpu_ms > 0 ? per_piece.total_cpu_ms / streamed.total_cpu_ms : 0.0);
    }
    return 0;
}
