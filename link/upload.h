#pragma once
// The file upload sender: streams one local file to the box as a start
// message, Base64 chunk messages and an end message, on a worker thread of
// its own. It never waits for the box's replies; it only sends and reports.

#include "link/frame_waiter.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace vesk {

// The three message types of one kind of upload.
struct UploadVariant {
    QString start_type;
    QString chunk_type;
    QString end_type;
    // The transcription upload tells the user that the box now has the file.
    bool announce_transcribing = false;
};

const UploadVariant &ocr_upload();
const UploadVariant &asr_upload();

// How the worker's status texts should look; the GUI maps them to colours.
enum class UploadTone { Error, Info };

// How far one upload has come: written by its worker, read by the GUI
// whenever it likes (a progress bar polls it a few times a second).
struct UploadProgress {
    // The file's size once it has been read; -1 before.
    std::atomic<qint64> total{-1};
    // Bytes of the file whose chunk messages have left for the box (handed
    // whole to the kernel), not merely queued.
    std::atomic<qint64> sent{0};
    // Messages known by now not to have left: above zero, the upload has
    // failed, though the worker may still be handing over the rest.
    std::atomic<qint64> not_sent{0};
};

struct UploadPorts {
    // Hands one message, written in the wire form, to the link and returns
    // once the messages before it have left (all but the one before it) or
    // it has been refused, with what became of it: whether the link took it,
    // and later whether it left whole. A refusal is reported by the link
    // itself ("送出失敗: …"), before the message counts as settled.
    std::function<std::shared_ptr<FrameWaiter>(const QString &frame)> send;
    // Puts a status text on the GUI thread; safe from any thread.
    std::function<void(const QString &text, UploadTone tone)> post_status;
    // The variant's busy flag: cleared here only when the upload fails.
    std::shared_ptr<std::atomic<bool>> busy;
    // Set while a worker of this variant runs: set by whoever starts it,
    // cleared by the worker on every way out (after its last report), so
    // that a second worker of the same kind never streams beside it.
    std::shared_ptr<std::atomic<bool>> running;
    // Optional: kept up to date as the chunks leave.
    std::shared_ptr<UploadProgress> progress;
    // Optional: called once at the very end, after the last status text,
    // with whether every message of the stream left.
    std::function<void(bool ok)> finished;
};

// One whole upload on the calling thread: read the file at once, then start,
// chunks, end; then wait until all of it has left. A file that cannot be
// read sends nothing. The closing note (transcription only) comes only when
// every message left whole; otherwise the busy flag is cleared and
// "上傳失敗: " with a description is posted, after the link's own reports of
// the messages it refused. No failure escapes: running out of memory while a
// message is built is reported the same way.
void run_upload(const QString &path, const UploadVariant &variant, const UploadPorts &ports);

// Runs run_upload on a new detached thread and returns at once. A thread that
// cannot be started is reported as a failed upload, with both flags cleared.
void start_upload(const QString &path, const UploadVariant &variant, const UploadPorts &ports);

// The size of a regular file in bytes, asked of the file system; nullopt with
// a description when it cannot be had (missing, a folder, no access).
std::optional<qint64> file_size(const QString &path, QString *error);

// Test seams for failures that cannot be caused on purpose. When set, each
// runs at its point and may throw what the real step throws there.
namespace upload_faults {
// Before each chunk message is built, with the chunk's index (std::bad_alloc).
inline std::atomic<void (*)(qint64 chunk)> before_chunk{nullptr};
// Before the worker's thread is started (std::system_error).
inline std::atomic<void (*)()> before_thread_start{nullptr};
} // namespace upload_faults

} // namespace vesk
