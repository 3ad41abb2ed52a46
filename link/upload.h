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
    // Optional: runs the worker's body on a thread of its own and returns at
    // once; a new detached thread when not given. It may throw what starting
    // a thread throws (std::system_error).
    std::function<void(std::function<void()> body)> launch;
};

// A panel's uploads as the GUI thread follows them (GUI thread only). Each
// upload has a number; the box's final reply answers the latest one. What a
// worker reports of an upload that the box has answered, or that a newer one
// has followed, comes too late: the box's word stays.
class UploadTurns {
public:
    // A new upload begins: its number.
    quint64 begin() { return ++m_latest; }
    // The box has given its final reply (to the latest upload).
    void box_answered() { m_answered = m_latest; }
    // Whether a report of this upload may still be shown.
    bool awaits_box(quint64 upload) const { return upload == m_latest && upload > m_answered; }

private:
    quint64 m_latest = 0;
    quint64 m_answered = 0;
};

// One whole upload on the calling thread: read the file at once, then start,
// chunks, end; then wait until all of it has left. A file that cannot be
// read sends nothing. The closing note (transcription only) comes only when
// every message left whole; otherwise the busy flag is cleared and
// "上傳失敗: " with a description is posted, after the link's own reports of
// the messages it refused. No failure escapes: running out of memory while a
// message is built is reported the same way.
void run_upload(const QString &path, const UploadVariant &variant, const UploadPorts &ports);

// Runs run_upload on a thread of its own (ports.launch) and returns at once. A
// thread that cannot be started is reported as a failed upload, with both
// flags cleared.
void start_upload(const QString &path, const UploadVariant &variant, const UploadPorts &ports);

// The size of a regular file in bytes, asked of the file system; nullopt with
// a description when it cannot be had (missing, a folder, no access).
std::optional<qint64> file_size(const QString &path, QString *error);


} // namespace vesk
