// Session recordings: finishing the file when a session ends, uploading it
// under the session's id, retrying leftovers and finishing it at quit.
//
// A recording is uploaded only with the sign-in of the account that made it
// (its user id is kept beside the file); one of another account stays on disk
// until that account signs in again. A recording this process is still
// finishing or uploading is never picked up by the scan of leftovers, so it is
// neither uploaded twice nor deleted while it is being closed.
#include "coach/AgentController.h"

#include "backend/AgentCapabilities.h"
#include "backend/NorvelAPI.h"
#include "coach/SessionCredentials.h"
#include "platform/AudioFileInfo.h"
#include "platform/Log.h"
#include "platform/MediaModule.h"
#include "voice/SessionRecorder.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <cmath>

namespace norvel {

namespace {

// How long the quit lets stopped uploads end.
constexpr int quitUploadWaitMs = 2000;

const QString noTokenLine = QStringLiteral("[Agent.Recorder] token yok — kayıt sonraki açılışta yüklenecek");
const QString quitKeepsLine =
    QStringLiteral("[Agent.Recorder] çıkış — kayıt gönderilmedi, sonraki açılışta yüklenecek");

QString uuidText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

bool recordsConversation()
{
    const AgentCapabilities caps;
    return caps.generateReply() && caps.saveConversation() && caps.recordConversations();
}

void removeRecording(const QUuid &sessionId, const QString &url)
{
    QFile::remove(url);
    SessionRecorder::removeRecording(sessionId);
}

// The service does not have the recording's session and never will: an
// upload would be refused at every start for seven days.
void dropWithoutSession(const QUuid &sessionId, const QString &url)
{
    nlog(QStringLiteral("[Agent.Recorder] oturumu kaydedilmemiş kayıt siliniyor: ") + uuidText(sessionId));
    removeRecording(sessionId, url);
}

// Whether "session not found" to the recording's upload is the service's
// last word: the session's saves are long settled once the recording
// (finished at the session's end, before its last save ended) or the first
// such answer lies that far back. Sooner, a save the service answered late
// or not at all (a gateway's 5xx, the client's time-out, the quit's cut)
// may still be on its way to being stored.
bool sessionLongSettled(const QUuid &sessionId, const QString &url)
{
    const QDateTime settledBy = platform::Clock::instance().nowUtc().addSecs(-AgentController::sessionSettleSecs);
    const QDateTime finished = QFileInfo(url).fileTime(QFileDevice::FileModificationTime);
    const QDateTime notFoundSince = SessionRecorder::sessionNotFoundSince(sessionId);
    return (finished.isValid() && finished <= settledBy) || (notFoundSince.isValid() && notFoundSince <= settledBy);
}

// A left-over's length, or why the media module could not measure it.
struct Measurement
{
    std::optional<QString> moduleError;
    std::optional<platform::AudioFileInfo> info;
};

// Any thread.
Measurement measureRecording(const QString &path)
{
    QString moduleError;
    if (!platform::MediaModule::load(&moduleError))
        return {moduleError, std::nullopt};
    return {std::nullopt, platform::AudioFileInfo::read(path)};
}

} // namespace

void AgentController::finishAndUploadRecording()
{
    if (!m_recorder)
        return;
    const std::shared_ptr<SessionRecorder> recorder = std::move(m_recorder);
    m_recorder.reset();
    if (!recordsConversation()) {
        recorder->discard();
        return;
    }
    const QUuid sessionId = m_currentSessionId;
    const std::shared_ptr<SessionSaves> saves = m_sessionSaves;
    const QString owner = m_sessionOwner;
    const quint64 generation = m_discardGeneration;
    const platform::CancelToken lifetime = m_uploadLifetime;
    m_recordingsInFlight.insert(sessionId, {recorder, saves});

    QPointer<AgentController> self(this);
    platform::spawn(this, [self, recorder, sessionId, saves, owner, generation, lifetime]() -> QCoro::Task<void> {
        const auto done = [self, sessionId, recorder] {
            if (self && self->m_recordingsInFlight.value(sessionId).recorder == recorder)
                self->m_recordingsInFlight.remove(sessionId);
        };
        auto finishing = recorder->finish();
        const std::optional<SessionRecorder::Finished> finished = co_await std::move(finishing);
        if (!finished) {
            done();
            co_return;
        }
        // The service gets the session before its recording, and a session
        // it never got takes its recording with it.
        auto deciding = recordingKeepsItsSession(self, sessionId, finished->url, saves, generation);
        const bool kept = co_await std::move(deciding);
        if (!self) {
            if (kept)
                nlog(noTokenLine);
            co_return;
        }
        if (!kept) {
            done();
            co_return;
        }
        // The quit sends nothing: a save it cut short may still be on its
        // way to being stored, and the service would not know the session
        // yet. The quit closes the file; the next start sends it.
        if (self->m_quitting) {
            nlog(quitKeepsLine);
            done();
            co_return;
        }
        // Counted from the token on: the quit stops a refresh too.
        const Running running(self, &AgentController::m_uploadsRunning);
        auto fetching = SessionCredentials::fetch(self->m_authManager, lifetime);
        const std::optional<SessionCredentials> credentials = co_await std::move(fetching);
        if (!self)
            co_return;
        if (!credentials) {
            nlog(noTokenLine);
            done();
            co_return;
        }
        if (self->m_discardGeneration != generation) {
            done();
            co_return;
        }
        if (!owner.isEmpty() && owner != credentials->userId) {
            nlog(QStringLiteral("[Agent.Recorder] kayıt başka bir hesabın — o hesap girince yüklenecek"));
            done();
            co_return;
        }
        if (self->m_quitting) {
            nlog(quitKeepsLine);
            done();
            co_return;
        }
        auto uploading = upload(sessionId, finished->url, finished->durationMs, credentials->token, lifetime);
        co_await std::move(uploading);
        done();
    });
}

QCoro::Task<bool> AgentController::recordingKeepsItsSession(QPointer<AgentController> self, QUuid sessionId,
                                                            QString url, std::shared_ptr<SessionSaves> saves,
                                                            quint64 generation)
{
    // By index: the list may grow while a save is awaited. The quit, which
    // cannot wait for this task, decides by the same rule.
    for (qsizetype i = 0; i < saves->tasks.size(); ++i) {
        try {
            auto waiting = saves->tasks.at(i).result();
            co_await std::move(waiting);
        } catch (...) {
            // The save reports its own outcome in saves.
        }
    }
    if (saves->recordingDropped)
        co_return false;
    // Wiped meanwhile: nothing of it is left to keep.
    if (self && self->m_discardGeneration != generation)
        co_return false;
    if (saves->reached)
        co_return true;
    saves->recordingDropped = true;
    dropWithoutSession(sessionId, url);
    co_return false;
}

QCoro::Task<void> AgentController::upload(QUuid sessionId, QString url, qint64 durationMs, QString token,
                                          platform::CancelToken cancel)
{
    try {
        auto sending = NorvelAPI::uploadAgentRecording(sessionId, url, durationMs, token, std::move(cancel));
        co_await std::move(sending);
        removeRecording(sessionId, url);
        nlog(QStringLiteral("[Agent.Recorder] kayıt yüklendi (") + QString::number(durationMs) + QStringLiteral(" ms)"));
    } catch (const NorvelAPIError &error) {
        if (error.kind() == NorvelAPIError::Kind::Http && error.status() == 404) {
            // The service has no such session. Once the session's saves are
            // long settled that is final: the recording could never be
            // taken. Sooner the service may still be storing the session;
            // the recording waits with a note, and is sent once more when
            // that answer would be final.
            if (sessionLongSettled(sessionId, url)) {
                dropWithoutSession(sessionId, url);
            } else {
                SessionRecorder::noteSessionNotFound(sessionId);
                nlog(QStringLiteral("[Agent.Recorder] oturum hizmette henüz yok — kayıt sonra yeniden denenecek: ") +
                     uuidText(sessionId));
            }
        } else if (error.kind() == NorvelAPIError::Kind::Http
                   && permanentRejectStatuses.contains(int(error.status()))) {
            nlog(QStringLiteral("[Agent.Recorder] kayıt reddedildi (HTTP ") + QString::number(error.status())
                 + QStringLiteral(") — dosya siliniyor"));
            removeRecording(sessionId, url);
        } else {
            nlog(QStringLiteral("[Agent.Recorder] kayıt yüklenemedi: ") + error.errorDescription());
        }
    } catch (...) {
        nlog(QStringLiteral("[Agent.Recorder] kayıt yüklenemedi: ") + describeException(std::current_exception()));
    }
}

void AgentController::uploadPendingRecordings()
{
    const QDateTime now = platform::Clock::instance().nowUtc();
    const QDateTime cutoff = now.addSecs(-pendingRecordingMaxAgeSecs);
    std::vector<std::pair<QUuid, QString>> uploads;
    for (const auto &[sessionId, url] : SessionRecorder::pendingRecordings()) {
        if (m_recordingsInFlight.contains(sessionId))
            continue;
        QDateTime modified = QFileInfo(url).fileTime(QFileDevice::FileModificationTime);
        if (!modified.isValid())
            modified = now;
        if (modified < cutoff) {
            nlog(QStringLiteral("[Agent.Recorder] 7 günden eski kayıt siliniyor: ") + uuidText(sessionId));
            removeRecording(sessionId, url);
            continue;
        }
        // The service did not know its session a moment ago: it is asked
        // again only when its answer would be final.
        if (SessionRecorder::sessionNotFoundSince(sessionId).isValid() && !sessionLongSettled(sessionId, url))
            continue;
        uploads.emplace_back(sessionId, url);
    }
    // Still under the temporary name and held by no recorder of ours: left by
    // a process that ended without closing it, never readable as audio.
    for (const auto &[sessionId, path] : SessionRecorder::unfinishedRecordings()) {
        if (m_recordingsInFlight.contains(sessionId) || (m_recorder && m_recorder->sessionId() == sessionId))
            continue;
        nlog(QStringLiteral("[Agent.Recorder] finalize edilmemiş kayıt siliniyor: ") + uuidText(sessionId));
        QFile::remove(path);
        SessionRecorder::removeRecording(sessionId);
    }
    // A batch still running takes no new files; they wait for a later start.
    if (uploads.empty() || m_pendingUploadsRunning)
        return;
    m_pendingUploadsRunning = true;
    for (const auto &upload : uploads)
        m_recordingsInFlight.insert(upload.first, {});
    const quint64 generation = m_discardGeneration;
    const platform::CancelToken lifetime = m_uploadLifetime;

    QPointer<AgentController> self(this);
    platform::spawn(this, [self, uploads, generation, lifetime]() -> QCoro::Task<void> {
        const auto done = [self, &uploads] {
            if (!self)
                return;
            for (const auto &upload : uploads)
                self->m_recordingsInFlight.remove(upload.first);
            self->m_pendingUploadsRunning = false;
        };
        if (!self)
            co_return;
        // Counted from the token on: the quit stops a refresh too.
        const Running running(self, &AgentController::m_uploadsRunning);
        auto fetching = SessionCredentials::fetch(self->m_authManager, lifetime);
        const std::optional<SessionCredentials> credentials = co_await std::move(fetching);
        if (!credentials) {
            done();
            co_return;
        }
        for (const auto &[sessionId, url] : uploads) {
            // After a wipe or once the quit began the rest stay for a later start.
            if (!self || self->m_discardGeneration != generation || lifetime.isCancelled() || self->m_quitting)
                break;
            // Another account's recording waits for that account; so does one
            // whose account cannot be told (its note is there but unreadable),
            // until the age limit removes it.
            const std::optional<QString> owner = SessionRecorder::owner(sessionId);
            if (owner ? *owner != credentials->userId : SessionRecorder::hasOwnerNote(sessionId))
                continue;
            // Measured on a worker: the first measurement opens the media
            // module, tens of milliseconds the popover opening this session
            // must not wait for.
            auto measuring = QtConcurrent::run([path = url] { return measureRecording(path); });
            const Measurement measured = co_await std::move(measuring);
            if (!self || self->m_discardGeneration != generation || self->m_quitting)
                break;
            // Without the media module no file can be measured, and one that
            // cannot be measured must not be deleted as unfinished: they all
            // wait for a start that has the module.
            if (measured.moduleError) {
                nlog(QStringLiteral("[Agent.Recorder] kayıt yüklenmedi, sonraki açılışa kaldı: ") +
                     *measured.moduleError);
                break;
            }
            const std::optional<platform::AudioFileInfo> &info = measured.info;
            if (!info || !(info->sampleRate > 0)) {
                nlog(QStringLiteral("[Agent.Recorder] finalize edilmemiş kayıt siliniyor: ") + uuidText(sessionId));
                removeRecording(sessionId, url);
                continue;
            }
            const auto durationMs = qint64(std::trunc(double(info->frames) / info->sampleRate * 1000.0));
            auto uploading = upload(sessionId, url, durationMs, credentials->token, lifetime);
            co_await std::move(uploading);
        }
        done();
    });
}

void AgentController::finalizeRecordingOnTerminate()
{
    // The open recording, and any that a session end left to a task that will
    // not run any more, are closed now; the next start uploads them. One
    // whose session's saves have all ended without reaching the service goes
    // with its session, as its task would have done; while a save's outcome
    // is unknown the service may have the session, and the recording stays.
    const auto close = [](const QUuid &sessionId, SessionRecorder &recorder,
                          const std::shared_ptr<SessionSaves> &saves) {
        const std::optional<QString> url = recorder.finishSync();
        if (!url || !saves || !saves->settled() || saves->reached || saves->recordingDropped)
            return;
        saves->recordingDropped = true;
        dropWithoutSession(sessionId, *url);
    };
    if (m_recorder) {
        close(m_recorder->sessionId(), *m_recorder, m_sessionSaves);
        m_recorder.reset();
    }
    for (auto it = m_recordingsInFlight.cbegin(); it != m_recordingsInFlight.cend(); ++it)
        if (it->recorder)
            close(it.key(), *it->recorder, it->saves);
}

void AgentController::endUploadsOnTerminate()
{
    m_uploadLifetime.cancel();
    if (m_uploadsRunning == 0)
        return;
    nlog(QStringLiteral("[Agent.Recorder] çıkış — süren yükleme durduruldu, kayıt sonraki açılışta yüklenecek"));
    // A stopped request ends on a later turn of the event loop, which the
    // quit no longer runs: without these turns its task would stay suspended
    // for good. The wait is bounded in case a file is still being read.
    platform::runEventLoopUntil([this] { return m_uploadsRunning == 0; }, quitUploadWaitMs);
}

void AgentController::closeRecorderOnSignOut()
{
    if (!m_recorder)
        return;
    const std::shared_ptr<SessionRecorder> recorder = std::move(m_recorder);
    m_recorder.reset();
    if (!recordsConversation()) {
        recorder->discard();
        return;
    }
    // Finished and kept, with its account beside it, for that account's next
    // session start, when the service has its session. The session itself is
    // not saved here, so one never saved stays unknown to the service, which
    // would refuse its recording at every session start: such a recording
    // goes now. A save still on its way may yet give it its session.
    const QUuid sessionId = recorder->sessionId();
    const std::shared_ptr<SessionSaves> saves = m_sessionSaves;
    const quint64 generation = m_discardGeneration;
    m_recordingsInFlight.insert(sessionId, {recorder, saves});
    QPointer<AgentController> self(this);
    platform::spawn(this, [self, recorder, sessionId, saves, generation]() -> QCoro::Task<void> {
        auto finishing = recorder->finish();
        const std::optional<SessionRecorder::Finished> finished = co_await std::move(finishing);
        if (finished) {
            auto deciding = recordingKeepsItsSession(self, sessionId, finished->url, saves, generation);
            co_await std::move(deciding);
        }
        if (self && self->m_recordingsInFlight.value(sessionId).recorder == recorder)
            self->m_recordingsInFlight.remove(sessionId);
    });
}

} // namespace norvel
