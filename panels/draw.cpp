#include "app/research_widget.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace vesk {

void ResearchWidget::_tab_draw(QTabWidget *notebook)
{
    auto *page = new QWidget(notebook);
    notebook->addTab(page, QStringLiteral("  🎨 繪圖  "));
}
void ResearchWidget::_send_draw() {}
void ResearchWidget::_save_draw() {}
void ResearchWidget::_show_draw_text(const QString &) {}
void ResearchWidget::_handle_draw_start(const JValue &) {}
void ResearchWidget::_handle_draw_result(const JValue &) {}
void ResearchWidget::_handle_draw_busy(const JValue &) {}
void ResearchWidget::_handle_draw_error(const JValue &) {}

} // namespace vesk
