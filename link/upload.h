#pragma once
// The file upload sender: streams one local file to the box as a start
// message, Base64 chunk messages and an end message, on a worker thread of
// its own. It never waits for the box; it only sends and reports.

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

struct UploadPorts {
    // Hands one message, written in the wire form, to the link and returns
    // once the messages before it have left (all but the one before it) or
    // it has failed (a failure is reported by the link itself, never to the
    // sender).
    std::function<void(const QString &frame)> send;
    // Puts a status text on the GUI thread; safe from any thread.
    std::function<void(const QString &text, UploadTone tone)> post_status;
    // The variant's busy flag: cleared here only when the upload fails.
    std::shared_ptr<std::atomic<bool>> busy;
};

// One whole upload on the calling thread: read the file at once, then start,
// chunks, end. A file that cannot be read sends nothing.
void run_upload(const QString &path, const UploadVariant &variant, const UploadPorts &ports);

// Runs run_upload on a new detached thread and returns at once.
void start_upload(const QString &path, const UploadVariant &variant, UploadPorts ports);

// The size of a regular file in bytes, asked of the file system; nullopt with
// a description when it cannot be had (missing, a folder, no access).
std::optional<qint64> file_size(const QString &path, QString *error);

} // namespace vesk
