#include "app/research_widget.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace vesk {

void ResearchWidget::_tab_ocr(QTabWidget *notebook)
{
    auto *page = new QWidget(notebook);
    notebook->addTab(page, QStringLiteral("  🖼️ 文件 OCR  "));
}
void ResearchWidget::_pick_ocr() {}
void ResearchWidget::_route_ocr(const QString &) {}
void ResearchWidget::_do_ocr_upload(const QString &) {}
void ResearchWidget::_handle_doc_ocr_result(const JValue &) {}

} // namespace vesk
