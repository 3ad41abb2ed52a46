#include "app/research_widget.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace vesk {

void ResearchWidget::_tab_digest(QTabWidget *notebook)
{
    auto *page = new QWidget(notebook);
    notebook->addTab(page, QStringLiteral("  📰 今日快報  "));
}
void ResearchWidget::_set_dg_date(const QString &date) { _dg_date = date; }
void ResearchWidget::_refresh_digests() {}
void ResearchWidget::_load_digest(const QString &) {}
void ResearchWidget::_insert_pmid_links(TextBox *, const QString &) {}
void ResearchWidget::_handle_digest_list(const JValue &) {}
void ResearchWidget::_handle_digest_content(const JValue &) {}

} // namespace vesk
