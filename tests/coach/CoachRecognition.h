#pragma once

#include "platform/SpeechRecognitionEngine.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvel::test {

// What the coach's scripted speech recognition does, and when: the model
// download with its progress (or a failure), the warm-up, and the
// transcriptions. Each hold makes that step wait until the test releases it.
class CoachRecognition : public QObject
{
    Q_OBJECT
public:
    // The engine cannot run here (its program is missing): it says so when
    // asked, and a download fails with this before anything is fetched.
    std::optional<QString> missingProgram;
    // A held answer to that question waits until releaseCheck() (the
    // program is still being tried).
    bool holdCheck = false;
    void releaseCheck() { Q_EMIT checkReleased(); }
    // Download.
    QList<double> progressSteps{0.25, 0.998, 0.999, 1.0};
    // Report the steps from another thread, as a real download does.
    bool progressFromAnotherThread = false;
    std::optional<QString> downloadFailure;
    // A held download waits until releaseDownload() or until its caller
    // cancels it, which ends it with the transfer's cancellation, as a real
    // download does.
    bool holdDownload = false;
    void releaseDownload()
    {
        ++m_releases;
        Q_EMIT downloadReleased();
    }
    // The first pipelinesToHold pipelines wait, once their model is on disk,
    // until releasePipelines() (a server that is slow to start).
    int pipelinesToHold = 0;
    void releasePipelines() { Q_EMIT pipelinesReleased(); }
    // Warm-up (the two seconds of low noise).
    bool holdWarmup = false;
    void releaseWarmup() { Q_EMIT warmupReleased(); }
    // Transcriptions of utterances.
    QString text = QStringLiteral("hello coach");
    std::optional<QString> transcriptionFailure;
    bool holdTranscription = false;
    void releaseTranscription() { Q_EMIT transcriptionReleased(); }

    // Observed.
    QStringList downloads; // variants, in order
    int downloadsRunning = 0;
    int maxDownloadsRunning = 0;
    int cancelledDownloads = 0;
    int releases() const { return m_releases; }
    int pipelines = 0;
    int warmups = 0;
    int transcriptions = 0;
    std::vector<float> lastSamples;
    // What each pipeline, in order, was given to tell the user with.
    QList<std::function<void(const QString &)>> noticeHandlers;

    std::shared_ptr<platform::SpeechRecognitionEngine> engine();

Q_SIGNALS:
    void checkReleased();
    void downloadReleased();
    void pipelinesReleased();
    void warmupReleased();
    void transcriptionReleased();

private:
    int m_releases = 0;
};

// Puts a model's files on disk, as a finished download leaves them.
void installModelFiles(const QString &variant);

} // namespace norvel::test
