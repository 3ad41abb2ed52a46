#pragma once
// The progress bar beside an upload panel's pick button: the share of the
// file that has left for the box, with the sizes in words ("118 / 200 MB").

#include "link/upload.h"

#include <QProgressBar>
#include <QTimer>
#include <memory>

namespace vesk {

class UploadProgressBar : public QProgressBar {
public:
    // How often the bar looks at the worker's progress while it runs.
    static constexpr int POLL_MS = 200;
    // How long a full bar stays after a success.
    static constexpr int SHOW_DONE_MS = 1500;

    explicit UploadProgressBar(QWidget *parent);

    // A new upload of about `size` bytes begins (the worker's own count takes
    // over once it has read the file): shown from zero, following `progress`
    // a few times a second. As soon as a message of the stream is known not
    // to have left (a lost link), the bar shows the failure, with what had
    // left by then. Whatever an earlier upload still reports is ignored from
    // now on.
    void begin(std::shared_ptr<UploadProgress> progress, qint64 size);
    // The upload that `progress` belongs to has ended. Success: full, then
    // gone after a moment. Failure: the failure, in ERR, until the next begin.
    void finish(const std::shared_ptr<UploadProgress> &progress, bool ok);
    // The box has given its final reply while the upload still runs: the bar
    // goes on following the bytes that leave, but no longer tells how the
    // upload ends; it goes once the upload has.
    void box_answered();

    enum class Look { Running, Done, Failed };
    Look look() const { return m_look; }

    // Its width never widens the window: it takes room only where there is some.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void refresh();
    void setLook(Look look);

    std::shared_ptr<UploadProgress> m_progress;
    qint64 m_size = 0;
    Look m_look = Look::Running;
    bool m_failureShown = false; // what had left when it failed, kept from then on
    bool m_answered = false;     // the box has answered the upload under way
    QTimer m_poll;
    QTimer m_hide;
};

} // namespace vesk
