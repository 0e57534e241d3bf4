#pragma once

#include "platform/SpeechRecognitionEngine.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace norvel::test {

// The speech-recognition engine as the coach panel's tests script it: a model
// download that reports its progress steps and then, when held, waits for the
// test before it finishes or fails.
class PanelRecognition : public QObject
{
    Q_OBJECT
public:
    QList<double> progressSteps{0.427};
    bool holdDownload = false;
    std::optional<QString> downloadFailure;
    void releaseDownload() { Q_EMIT downloadReleased(); }

    QStringList downloads; // variants, in order

    std::shared_ptr<platform::SpeechRecognitionEngine> engine();

Q_SIGNALS:
    void downloadReleased();
};

// Puts a model's files on disk, as a finished download leaves them.
void writeModelFiles(const QString &variant, int bytes = 4096);

} // namespace norvel::test
