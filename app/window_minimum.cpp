#include "app/window_minimum.h"

#include <QLayout>
#include <QVariant>
#include <QWidget>

namespace vesk {

namespace {
constexpr char BUILT_MINIMUM[] = "vesk_built_minimum";
} // namespace

void follow_layout_minimum(QWidget *window)
{
    if (!window->property(BUILT_MINIMUM).isValid()) window->setProperty(BUILT_MINIMUM, window->minimumSize());
    const QSize built = window->property(BUILT_MINIMUM).toSize();
    if (QLayout *layout = window->layout()) layout->activate();
    const QSize least = built.expandedTo(window->minimumSizeHint());
    if (least == window->minimumSize()) return;
    window->setMinimumSize(least);
    // A window that is shown grows at once; without a window manager nobody
    // else would do it.
    if (window->width() < least.width() || window->height() < least.height())
        window->resize(window->size().expandedTo(least));
}

} // namespace vesk
