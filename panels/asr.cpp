#include "app/research_widget.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace vesk {

void ResearchWidget::_tab_asr(QTabWidget *notebook)
{
    auto *page = new QWidget(notebook);
    notebook->addTab(page, QStringLiteral("  🎙️ 語音轉逐字稿  "));
    _asr_busy->store(false);
}
void ResearchWidget::_pick_asr() {}
void ResearchWidget::_route_asr() {}
void ResearchWidget::_do_asr_upload(const QString &) {}
void ResearchWidget::_handle_research_asr_status(const JValue &) {}
void ResearchWidget::_handle_research_asr_transcript(const JValue &) {}
void ResearchWidget::_handle_research_asr_summary_start(const JValue &) {}
void ResearchWidget::_handle_research_asr_summary_chunk(const JValue &) {}
void ResearchWidget::_handle_research_asr_summary_end(const JValue &) {}
void ResearchWidget::_handle_research_asr_error(const JValue &) {}

} // namespace vesk
