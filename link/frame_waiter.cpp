/*
 * A sender blocks here on two separate answers from the link: release says whether the connection
 * took the frame, settle whether it left whole. They may come in either order, and the first of
 * each kind stands.
 */
#include "link/frame_waiter.h"

#include <chrono>

namespace vesk {

FrameWaiter::FrameWaiter(std::shared_ptr<const std::atomic<bool>> abandoned) : m_abandoned(std::move(abandoned)) {}

void FrameWaiter::release(bool taken, const QString &error)
{
    {
        std::lock_guard l(m);
        if (m_released) return;
        m_released = true;
        m_taken = taken;
        m_error = error;
    }
    cv.notify_all();
}

void FrameWaiter::settle(bool left)
{
    {
        std::lock_guard l(m);
        if (m_settled) return;
        m_settled = true;
        m_left = left;
    }
    cv.notify_all();
}

template <typename Done>
bool FrameWaiter::wait_for(Done done)
{
    std::unique_lock l(m);
    // The link always answers a frame it has seen; the short wake-ups only
    // matter when the link itself is being torn down.
    while (!done()) {
        // stop() sets this flag without notifying cv, so only the timeout below gets it noticed.
        // An answer already given wins, as done() is tested first.
        if (m_abandoned && m_abandoned->load()) return false;
        cv.wait_for(l, std::chrono::milliseconds(100));
    }
    return true;
}

bool FrameWaiter::wait(QString *error)
{
    if (!wait_for([this] { return m_released; })) {
        if (error) *error = QStringLiteral("box 連線已停止");
        return false;
    }
    // wait_for has dropped its lock, but release never changes these values twice.
    std::lock_guard l(m);
    if (error) *error = m_error;
    return m_taken;
}

bool FrameWaiter::wait_settled()
{
    // False also when abandoned unsettled; settled() then gives nullopt.
    if (!wait_for([this] { return m_settled; })) return false;
    std::lock_guard l(m);
    return m_left;
}

std::optional<bool> FrameWaiter::settled() const
{
    std::lock_guard l(m);
    if (!m_settled) return std::nullopt;
    return m_left;
}

std::shared_ptr<FrameWaiter> FrameWaiter::refused(const QString &error)
{
    // Answered both ways before anyone holds it, so waiting on it never blocks.
    auto w = std::make_shared<FrameWaiter>();
    w->release(false, error);
    w->settle(false);
    return w;
}

} // namespace vesk
