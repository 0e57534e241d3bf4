#pragma once

#include "platform/SpeechRecognitionEngine.h"

#include <QObject>

#include <memory>

namespace norvel::test {

// What the scripted recognition answers and when. Each transcription waits
// for `release()` when `hold` is set, then answers `text` or fails.
struct MicRecognitionScript : QObject
{
    Q_OBJECT
public:
    QString text = QStringLiteral("merhaba dünya");
    bool fail = false;
    bool hold = false;
    bool holdWarmup = false;
    int calls = 0;
    std::vector<float> lastSamples;
    void release() { Q_EMIT released(); }
Q_SIGNALS:
    void released();
};

// An engine whose "model" is a folder with a config.json and whose pipeline
// answers from the script.
std::shared_ptr<platform::SpeechRecognitionEngine> makeMicRecognitionEngine(std::shared_ptr<MicRecognitionScript> script);

} // namespace norvel::test
