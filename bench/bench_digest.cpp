// A long digest shown in the Digest view, offscreen: one digest_content of
// 1 MiB (UTF-8) with 10,000 PMID citations of mixed forms, handed to the real
// event queue and drain.
//
// Timed per round: from handing the message to the drain until the view's
// document is laid out in full and its viewport has repainted. The drain ends
// the view's one edit block, which lays the whole new text out there and
// then, so "drain" includes the layout; the split figures cut it apart.
// Parsing the frame is the link thread's work and is printed apart. The first round pays
// for cold caches and for binding every PMID; later rounds replace the same
// digest, as a repeated refresh does.
//
// The same digest with its tabs as blanks is shown beside it, round by round,
// until the view has nothing left to do (the work on a row's tab stops runs
// after the drain): a tab should cost about what a blank costs.
//
// Prints one "name value" line per figure.

#include "app/research_widget.h"
#include "bench/bench_support.h"
#include "panels/pmid.h"
#include "panels/pmid_links.h"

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

constexpr qsizetype TARGET_BYTES = 1024 * 1024;
constexpr int CITATIONS = 10000;
int ROUNDS = 9;

QString digits_in(const QString &ascii, char32_t zero)
{
    QString out;
    for (QChar c : ascii) {
        const char32_t d = zero + char32_t(c.unicode() - u'0');
        out += QString::fromUcs4(&d, 1);
    }
    return out;
}

// The mixed forms a box digest may hold: plain ASCII citations above all,
// odd white space, other scripts' digits, and look-alikes that stay plain.
QString citation(int i)
{
    const QString ascii = QString::number(10000000 + (i * 7919) % 89999999).left(6 + i % 4);
    switch (i % 10) {
    case 0: return QStringLiteral("[PMID  %1]").arg(ascii);
    case 1: return QStringLiteral("[PMID\t%1]").arg(ascii);
    case 2: return QStringLiteral("[PMID\u00a0%1]").arg(ascii);
    case 3: return QStringLiteral("[PMID\u3000%1]").arg(ascii);
    case 4: return QStringLiteral("[PMID %1]").arg(digits_in(ascii, 0xFF10)); // full-width
    case 5: return QStringLiteral("[PMID %1]").arg(digits_in(ascii, 0x0660)); // Arabic-Indic
    case 6: return QStringLiteral("[PMID\n%1]").arg(ascii);
    default: return QStringLiteral("[PMID %1]").arg(ascii);
    }
}

QString make_digest()
{
    const QString prose = QStringLiteral(
        "本週 NEJM 一項多中心隨機對照試驗顯示，SGLT2 抑制劑可降低心衰竭住院風險（HR 0.74, 95% CI 0.65-0.85），"
        "與既往研究一致；另有 [pmid 1234567] 與 [PMID 12345] 等格式不符的引用維持原樣。");
    // Text between citations sized so that 10,000 citations fill 1 MiB.
    const qsizetype citeBytes = citation(7).toUtf8().size();
    const qsizetype gapBytes = TARGET_BYTES / CITATIONS - citeBytes;
    QString gap;
    qsizetype bytes = 0;
    for (qsizetype at = 0; bytes < gapBytes; ++at) {
        const QChar c = prose.at(at % prose.size());
        gap += c;
        bytes += c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 ? 2 : 3;
    }

    QString out = QStringLiteral("【每日文獻快報】2026-12-15（週二）\n\n");
    for (int i = 0; i < CITATIONS; ++i) {
        out += gap.mid(i % 7); // vary the paragraphs a little
        out += citation(i);
        out += (i % 6 == 5) ? QStringLiteral("\n\n") : QStringLiteral(" ");
    }
    // Fill up to exactly 1 MiB.
    const qsizetype missing = TARGET_BYTES - out.toUtf8().size();
    if (missing > 0) out += QString(missing / 3, u'。') + QString(missing % 3, u'.');
    return out;
}

// A digest of short rows, one citation each, every sixth with a tab inside
// it: rows that fit the view, so that the tab's gap is kept row by row.
QString make_row_digest()
{
    const QString prose = QStringLiteral(
        "SGLT2 抑制劑降低心衰竭住院風險 HR 0.74 (95% CI 0.65-0.85) 與既往研究一致，亦見於 eGFR 較低者");
    QString out = QStringLiteral("【每日文獻快報】2026-12-15（週二）\n\n");
    qsizetype bytes = out.toUtf8().size();
    for (int i = 0; bytes < TARGET_BYTES; ++i) {
        const QString ascii = QString::number(10000000 + (i * 7919) % 89999999);
        const QString row = prose.left(8 + i % 37) + (i % 6 == 5 ? QStringLiteral(" [PMID\t%1]\n") : QStringLiteral(" [PMID %1]\n")).arg(ascii);
        bytes += row.toUtf8().size();
        if (bytes > TARGET_BYTES) break;
        out += row;
    }
    return out;
}

struct Round {
    double drain_ms = 0;  // the handler (empty the view, insert text and links) and the layout
    double paint_ms = 0;  // the viewport's repaint
    double total_ms = 0;
    double total_cpu_ms = 0;
};

Round show_once(ResearchWidget &app, const JValue &message)
{
    TextBox *view = app._dg_out;
    Round r;
    QElapsedTimer timer;
    const double cpu0 = thread_cpu_ms();
    timer.start();
    app._q->post(Event{Event::Kind::Msg, false, message});
    app._drain();
    const QSizeF size = view->document()->documentLayout()->documentSize();
    const double laid = ms(timer.nsecsElapsed());
    view->viewport()->repaint();
    r.total_ms = ms(timer.nsecsElapsed());
    r.total_cpu_ms = thread_cpu_ms() - cpu0;
    r.drain_ms = laid;
    r.paint_ms = r.total_ms - laid;
    if (size.height() <= 0) std::fprintf(stderr, "the digest was not laid out\n");
    QCoreApplication::processEvents();
    return r;
}

struct Split {
    double scan_ms = 0;     // finding the citations
    double empty_ms = 0;    // emptying the view
    double insert_ms = 0;   // appending text and links inside the edit block
    double close_ms = 0;    // closing the edit block: the one layout
};

// The drain's work cut into its steps, with the handler's own calls.
Split split_once(ResearchWidget &app, const QString &content)
{
    TextBox *view = app._dg_out;
    Split r;
    QElapsedTimer timer;
    timer.start();
    const auto pieces = scan_pmid_citations(content);
    r.scan_ms = ms(timer.nsecsElapsed());
    TextBox::beginDrain();
    timer.restart();
    view->empty();
    r.empty_ms = ms(timer.nsecsElapsed());
    timer.restart();
    app._insert_pmid_links(view, content);
    r.insert_ms = ms(timer.nsecsElapsed());
    timer.restart();
    TextBox::endDrain();
    view->document()->documentLayout()->documentSize();
    r.close_ms = ms(timer.nsecsElapsed());
    view->viewport()->repaint();
    QCoreApplication::processEvents();
    return r;
}

// The same text appended as one plain run, as the floor the toolkit's own
// layout sets: the difference to a round above is what the links cost.
double plain_once(ResearchWidget &app, const QString &content)
{
    TextBox *view = app._dg_out;
    QElapsedTimer timer;
    timer.start();
    TextBox::beginDrain();
    view->empty();
    view->append(content);
    TextBox::endDrain();
    view->document()->documentLayout()->documentSize();
    view->viewport()->repaint();
    const double total = ms(timer.nsecsElapsed());
    QCoreApplication::processEvents();
    return total;
}

// Processor time from handing the message to the drain until the view is
// laid out and painted and the event loop has run what the drain left it
// (the rows' own tab stops among it). Out of line, so that a profiler can
// collect this part alone.
Q_NEVER_INLINE double shown_until_settled_cpu_ms(ResearchWidget &app, const JValue &message)
{
    TextBox *view = app._dg_out;
    const double cpu0 = thread_cpu_ms();
    app._q->post(Event{Event::Kind::Msg, false, message});
    app._drain();
    QCoreApplication::processEvents();
    view->document()->documentLayout()->documentSize();
    view->viewport()->repaint();
    QCoreApplication::processEvents();
    return thread_cpu_ms() - cpu0;
}

void print(const QByteArray &figure, double value)
{
    std::printf("digest.%s %.1f\n", figure.constData(), value);
    std::fflush(stdout);
}

// Tabs against blanks, alternating so that both meet the same load.
void compare_tabs_with_blanks(ResearchWidget &app, const char *scenario, const QString &content)
{
    const auto message = [](const QString &text) {
        return JValue::object({{"type", "digest_content"}, {"content", text}});
    };
    QString blanks = content;
    blanks.replace(u'\t', u' ');
    const JValue withTabs = message(content), withoutTabs = message(blanks);
    const QByteArray name(scenario);
    print(name + ".tab_characters", double(content.count(u'\t')));
    std::vector<double> tabbed, blank;
    for (int i = 0; i < ROUNDS; ++i) {
        tabbed.push_back(shown_until_settled_cpu_ms(app, withTabs));
        blank.push_back(shown_until_settled_cpu_ms(app, withoutTabs));
    }
    print(name + ".with_tabs.median_cpu_ms", median(tabbed));
    print(name + ".without_tabs.median_cpu_ms", median(blank));
    std::printf("digest.%s.ratio %.2f\n", scenario, median(tabbed) / median(blank));
    std::fflush(stdout);
}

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
    // "--tabs [rounds]" runs the comparison of tabs with blanks alone, for profiling.
    if (argc > 1 && std::strcmp(argv[1], "--tabs") == 0) {
        if (argc > 2) ROUNDS = std::max(1, std::atoi(argv[2]));
        compare_tabs_with_blanks(app, "tabs.paragraphs", content);
        compare_tabs_with_blanks(app, "tabs.rows", make_row_digest());
        return 0;
    }
    const JValue message = JValue::object({{"type", "digest_content"}, {"content", content}});
    print("content_bytes", double(content.toUtf8().size()));
    const std::vector<PmidPiece> pieces = scan_pmid_citations(content);
    print("citations_found",
          double(std::count_if(pieces.begin(), pieces.end(), [](const PmidPiece &p) { return p.isCitation(); })));

    // The link thread's share, for reference.
    const QString frame = QString::fromLatin1(write_json(message));
    QElapsedTimer timer;
    timer.start();
    JValue parsed;
    parse_json(frame, parsed);
    print("parse_frame_ms", ms(timer.nsecsElapsed()));

    // Linked and plain rounds alternate, so that both meet the same load on a
    // shared machine.
    std::vector<Round> rounds;
    std::vector<double> plain;
    for (int i = 0; i < ROUNDS; ++i) {
        rounds.push_back(show_once(app, parsed));
        plain.push_back(plain_once(app, content));
    }

    const Round &first = rounds.front();
    print("first.total_ms", first.total_ms);
    print("first.total_cpu_ms", first.total_cpu_ms);
    print("first.drain_and_layout_ms", first.drain_ms);
    print("first.paint_ms", first.paint_ms);
    std::vector<double> total, cpu, drain, paint;
    for (size_t i = 1; i < rounds.size(); ++i) {
        total.push_back(rounds[i].total_ms);
        cpu.push_back(rounds[i].total_cpu_ms);
        drain.push_back(rounds[i].drain_ms);
        paint.push_back(rounds[i].paint_ms);
    }
    print("again.median_total_ms", median(total));
    print("again.median_total_cpu_ms", median(cpu));
    print("again.median_drain_and_layout_ms", median(drain));
    print("again.median_paint_ms", median(paint));
    print("plain_text.median_total_ms", median(plain));
    print("bound_pmids", double(PmidLinks::of(app._dg_out)->bound().size()));

    compare_tabs_with_blanks(app, "tabs.paragraphs", content);
    compare_tabs_with_blanks(app, "tabs.rows", make_row_digest());

    const Split split = split_once(app, content);
    print("split.scan_ms", split.scan_ms);
    print("split.empty_ms", split.empty_ms);
    print("split.insert_ms", split.insert_ms);
    print("split.close_and_layout_ms", split.close_ms);

    return 0;
}
