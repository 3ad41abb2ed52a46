#include "app/research_widget.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace vesk {

void ResearchWidget::_tab_write(QTabWidget *notebook)
{
    auto *page = new QWidget(notebook);
    notebook->addTab(page, QStringLiteral("  ✍️ 寫作  "));
}
void ResearchWidget::_tab_query(QTabWidget *notebook)
{
    auto *page = new QWidget(notebook);
    notebook->addTab(page, QStringLiteral("  🔎 文獻查詢  "));
}
void ResearchWidget::_send_write() {}
void ResearchWidget::_send_query() {}
void ResearchWidget::_clear(const QString &, TextBox *) {}
TextBox *ResearchWidget::_out_for(const std::optional<QString> &) const { return nullptr; }
void ResearchWidget::_handle_research_start(const JValue &) {}
void ResearchWidget::_handle_research_chunk(const JValue &) {}
void ResearchWidget::_handle_research_end(const JValue &) {}
void ResearchWidget::_handle_research_sources(const JValue &) {}
void ResearchWidget::_handle_research_busy(const JValue &) {}
void ResearchWidget::_handle_research_error(const JValue &) {}

} // namespace vesk
