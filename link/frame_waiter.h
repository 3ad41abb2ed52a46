#pragma once
// What became of one frame that a waiting sender (an upload worker) handed to
// the box link. The link answers twice: once the sender may go on with its
// next frame, and once the frame has left whole or never will.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace vesk {

class FrameWaiter {
public:
    // abandoned: turns true when the link is torn down, after which nothing
    // will answer any more (tests and orderly teardown only).
    explicit FrameWaiter(std::shared_ptr<const std::atomic<bool>> abandoned = nullptr);

    // The sender may go on: the link refused the frame (taken false, with the
    // reason), or took it whole and the frames before the previous one have
    // left. Only the first call counts.
    void release(bool taken, const QString &error = {});
    // The frame's last byte has been handed to the kernel (true), or it never
    // will be: refused, or its connection ended first (false). Only the first
    // call counts.
    void settle(bool left);

    // Waits for release(); returns whether the frame was taken.
    bool wait(QString *error = nullptr);
    // Waits for settle(); returns whether the frame left.
    bool wait_settled();
    // Without waiting: nothing while the frame is still on its way.
    std::optional<bool> settled() const;

    // A frame refused on the spot: released and settled as not sent.
    static std::shared_ptr<FrameWaiter> refused(const QString &error = {});

private:
    template <typename Done>
    bool wait_for(Done done);

    std::shared_ptr<const std::atomic<bool>> m_abandoned;
    mutable std::mutex m;
    std::condition_variable cv;
    bool m_released = false;
    bool m_taken = false;
    QString m_error;
    bool m_settled = false;
    bool m_left = false;
};

} // namespace vesk
