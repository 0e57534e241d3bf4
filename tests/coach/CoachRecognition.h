#pragma once

#include "platform/SpeechRecognitionEngine.h"

#include <QList>
#include <QObject>
#include <QString>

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
    // Download.
    QList<double> progressSteps{0.25, 0.998, 0.999, 1.0};
    // Report the steps from another thread, as a real download does.
    bool progressFromAnotherThread = false;
    std::optional<QString> downloadFailure;
    bool holdDownload = false;
    void releaseDownload() { Q_EMIT downloadReleased(); }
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
    int pipelines = 0;
    int warmups = 0;
    int transcriptions = 0;
    std::vector<float> lastSamples;

    std::shared_ptr<platform::SpeechRecognitionEngine> engine();

Q_SIGNALS:
    void downloadReleased();
    void warmupReleased();
    void transcriptionReleased();
};

// Puts a model's files on disk, as a finished download leaves them.
void installModelFiles(const QString &variant);

} // namespace norvel::test
