/*
 * Filters the application's events and offers a window's key presses to a callback before the
 * focused control gets them. Each on_window_keys call adds its own filter, which the window owns
 * as its parent.
 */
#include "app/window_keys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace vesk {

namespace {

class WindowKeys : public QObject {
public:
    WindowKeys(QWidget *window, std::function<bool(const QKeyEvent &)> handle)
        : QObject(window), m_window(window), m_handle(std::move(handle))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt also delivers keys to the native window object; the widget test skips that delivery
        // and makes the cast below valid.
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        auto *w = static_cast<QWidget *>(watched);
        if (!m_window || w->window() != m_window) return false;
        return m_handle(*static_cast<QKeyEvent *>(event));
    }

private:
    QPointer<QWidget> m_window;
    std::function<bool(const QKeyEvent &)> m_handle;
};

} // namespace

void on_window_keys(QWidget *window, std::function<bool(const QKeyEvent &)> handle)
{
    new WindowKeys(window, std::move(handle));
}

bool is_ctrl_key(const QKeyEvent &e, int key)
{
    // The remaining modifiers must equal Ctrl exactly, so Ctrl+Alt+0 does not match.
    const Qt::KeyboardModifiers mods = e.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    return mods == Qt::ControlModifier && e.key() == key;
}

} // namespace vesk
