// Saves a 100 KiB reply, every structure of a Markdown reply in it (headings,
// emphasis, lists, tables, code, citations in several digit forms), as a Word
// document through the Writing panel's save, and as Markdown for comparison.
//
// Prints one figure per line ("name value"), medians of ROUNDS rounds:
//   docx.reply_kib          the reply's size in UTF-8
//   docx.convert_ms         Markdown to .docx bytes alone (wall clock)
//   docx.convert_cpu_ms     the same, the GUI thread's own CPU time
//   docx.read_cpu_ms        of which Qt's Markdown reader alone (CPU time)
//   docx.save_ms            the save action end to end, the dialog answered
//                           in advance: read the view, convert, write the file
//                           (target: well under 1000)
//   docx.markdown_save_ms   the same save as Markdown
//   docx.file_kib           the .docx file's size

#include "app/docx_writer.h"
#include "app/file_dialog.h"
#include "app/research_widget.h"
#include "bench/bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextDocument>

#include <cstdio>
#include <functional>

using namespace vesk;
using namespace vesk::bench;

namespace {

constexpr qsizetype TARGET_BYTES = 100 * 1024;
constexpr int ROUNDS = 7;

QString section(int i)
{
    const QString n = QString::number(i);
    const QString pmid = QString::number(20000000 + i * 7919 % 9999999);
    return QStringLiteral("## %1. 敗血症休克之早期處置\n\n"
                          "Early norepinephrine with **fluid resuscitation** lowered *28-day mortality* "
                          "(HR 0.74, 95% CI 0.65-0.85; p < 0.001) [PMID %2]; the effect held in <b>older</b> "
                          "patients [PMID １２３４５６７%3] and in those with lactate > 4 mmol/L [PMID\u3000%2].\n\n"
                          "- 早期抗生素（一小時內）[PMID %2]\n"
                          "  - 依當地抗藥性選擇\n"
                          "- 乳酸追蹤 `lactate >= 2`\n\n"
                          "1. 評估灌流\n"
                          "2. 給予晶體液 30 mL/kg\n"
                          "3. 血管加壓素 ***目標 MAP 65***\n\n"
                          "| 研究 | 病人數 | PMID |\n"
                          "|---|---:|---|\n"
                          "| ARISE | 1600 | [PMID 25272316] |\n"
                          "| ProCESS | 1341 | [PMID 24635773] |\n\n"
                          "```\nif (map < 65) start_vasopressor();\n```\n\n")
        .arg(n, pmid, QString::number(i % 10));
}

QString make_reply()
{
    QString out = QStringLiteral("# 敗血症文獻回顧\n\n");
    for (int i = 1; out.toUtf8().size() < TARGET_BYTES; ++i) out += section(i);
    return out;
}

double median_of(int rounds, const std::function<double()> &round)
{
    std::vector<double> values;
    for (int i = 0; i < rounds; ++i) values.push_back(round());
    return median(values);
}

} // namespace

int main(int argc, char **argv)
{
    use_offline_environment();
    QApplication qapp(argc, argv);
    auto app = offline_window();
    const QString reply = make_reply();
    std::printf("docx.reply_kib %.1f\n", double(reply.toUtf8().size()) / 1024.0);

    QString error;
    QByteArray bytes;
    const double convert = median_of(ROUNDS, [&] {
        QElapsedTimer timer;
        timer.start();
        bytes = markdown_to_docx(reply, &error);
        return ms(timer.nsecsElapsed());
    });
    if (bytes.isEmpty()) {
        std::fprintf(stderr, "no document: %s\n", qPrintable(error));
        return 1;
    }
    const double convert_cpu = median_of(ROUNDS, [&] {
        const double start = thread_cpu_ms();
        markdown_to_docx(reply);
        return thread_cpu_ms() - start;
    });
    const double read_cpu = median_of(ROUNDS, [&] {
        const double start = thread_cpu_ms();
        QTextDocument document;
        document.setMarkdown(reply, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub
                                                                    | QTextDocument::MarkdownNoHTML));
        return thread_cpu_ms() - start;
    });
    std::printf("docx.convert_ms %.1f\n", convert);
    std::printf("docx.convert_cpu_ms %.1f\n", convert_cpu);
    std::printf("docx.read_cpu_ms %.1f\n", read_cpu);

    app->_w_out->append(reply);
    QTemporaryDir dir;
    auto save_as = [&](const QString &name, const QString &filter) {
        return median_of(ROUNDS, [&] {
            FileDialog::setNextFileName(dir.filePath(name), filter);
            QElapsedTimer timer;
            timer.start();
            app->_save(app->_w_out);
            return ms(timer.nsecsElapsed());
        });
    };
    std::printf("docx.save_ms %.1f\n", save_as(QStringLiteral("reply.docx"), QStringLiteral("Word 文件 (*.docx)")));
    std::printf("docx.markdown_save_ms %.1f\n", save_as(QStringLiteral("reply.md"), QStringLiteral("Markdown (*.md)")));
    std::printf("docx.file_kib %.1f\n", double(QFileInfo(dir.filePath(QStringLiteral("reply.docx"))).size()) / 1024.0);
    return 0;
}
