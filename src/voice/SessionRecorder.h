#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace norvel {
namespace platform {
class SerialQueue;
}

// Writes the audio of one coach session (accepted utterances and spoken
// replies, any rate) into one AAC file, 24 kHz mono, with 0.3 s of silence
// between segments. Every file operation runs on the recorder's own thread,
// in the order of the calls. While it is written the file has a temporary
// name, so the pending listing never offers a recording that is still growing.
// A recorder dropped without finish or discard closes its file as it goes
// (segments still queued are dropped), leaving it for the pending listing.
//
// A recording may name the account it belongs to: the user id is written
// beside the finished file ("<UUID>.owner") just before the file gets its real
// name, and goes away with it, so a leftover recording is never sent with
// another account's sign-in.
//
// A recording whose upload the service answered with "session not found"
// while its session may still have been on its way gets a note beside it
// ("<UUID>.notfound"); the note's time says since when the service has not
// known the session. It goes away with the recording.
class SessionRecorder final
{
public:
    struct Finished
    {
        QString url;
        qint64 durationMs = 0;
    };

    // Label of the recorder's thread (the thread name is cut to 15 bytes).
    static constexpr const char *queueLabel = "com.quillmar.norvel.session-recorder";
    static constexpr int fileRate = 24000;
    static constexpr int silenceFrames = 7200;

    explicit SessionRecorder(QUuid sessionId);
    ~SessionRecorder();
    SessionRecorder(const SessionRecorder &) = delete;
    SessionRecorder &operator=(const SessionRecorder &) = delete;

    QUuid sessionId() const { return m_sessionId; }
    QString url() const { return m_url; }

    static QString recordingsFolder();
    static QString fileURL(const QUuid &sessionId);
    static QString ownerFileURL(const QUuid &sessionId);
    static QString notFoundNoteURL(const QUuid &sessionId);

    // The account the recording belongs to (before finish; an empty id names none).
    void setOwner(const QString &userId);

    // Any thread; returns at once.
    void append(std::vector<float> samples, double sampleRate);
    QCoro::Task<std::optional<Finished>> finish();
    std::optional<QString> finishSync();
    void discard();

    static std::vector<std::pair<QUuid, QString>> pendingRecordings();
    // Recordings still under their temporary name: being written by a live
    // recorder, or left by a process that ended without closing them.
    static std::vector<std::pair<QUuid, QString>> unfinishedRecordings();
    // The user id kept beside a finished recording; none when it names no account.
    static std::optional<QString> owner(const QUuid &sessionId);
    // Something lies where the owner note of the recording goes, readable
    // as a note or not.
    static bool hasOwnerNote(const QUuid &sessionId);
    // Notes that the service did not know the recording's session; an
    // earlier note is kept, with its time. Returns whether a note is there.
    static bool noteSessionNotFound(const QUuid &sessionId);
    // When the service first did not know the recording's session; invalid
    // without a (readable) note.
    static QDateTime sessionNotFoundSince(const QUuid &sessionId);
    // Deletes a finished recording with its notes; failures are ignored.
    static void removeRecording(const QUuid &sessionId);

private:
    struct State;

    QUuid m_sessionId;
    QString m_url;
    std::shared_ptr<State> m_state;
    std::shared_ptr<platform::SerialQueue> m_queue;
};

} // namespace norvel
