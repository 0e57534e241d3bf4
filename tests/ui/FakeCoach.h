#pragma once

#include "app/CoachSeam.h"

#include <QLabel>
#include <QStringList>

namespace norvel::test {

// A coach whose state the test sets and whose calls it records.
class FakeCoach : public CoachSeam
{
    Q_OBJECT
public:
    using CoachSeam::CoachSeam;

    bool ready = false;
    bool hidden = false;
    std::optional<QDateTime> snoozedUntil;
    bool micIdle = true;
    bool processing = false;
    bool sessionActive = false;
    bool saving = false;
    QStringList calls;

    bool isReady() const override { return ready; }
    bool hudHidden() const override { return hidden; }
    void setHudHidden(bool value) override
    {
        calls << QStringLiteral("setHudHidden(%1)").arg(value ? QStringLiteral("true") : QStringLiteral("false"));
        hidden = value;
        if (!value)
            snoozedUntil.reset();
        Q_EMIT changed();
    }
    std::optional<QDateTime> hudSnoozedUntil() const override { return snoozedUntil; }
    bool isMicIdle() const override { return micIdle; }
    bool isProcessing() const override { return processing; }
    bool isSessionActive() const override { return sessionActive; }
    void beginSessionIfNeeded(bool greet) override
    {
        calls << QStringLiteral("begin(greet=%1)").arg(greet ? QStringLiteral("true") : QStringLiteral("false"));
    }
    void endSession() override { calls << QStringLiteral("endSession"); }
    void setCloseSessionWhenIdle(bool close) override
    {
        calls << QStringLiteral("closeWhenIdle(%1)").arg(close ? QStringLiteral("true") : QStringLiteral("false"));
    }
    void finalizeRecordingOnTerminate() override { calls << QStringLiteral("finalizeRecording"); }
    bool isSavingSession() const override { return saving; }
    QWidget *createPanel(QWidget *parent) override { return new QLabel(QStringLiteral("coach panel"), parent); }

    void finishSave()
    {
        saving = false;
        calls << QStringLiteral("saveFinished");
        Q_EMIT sessionSaveFinished();
    }
};

} // namespace norvel::test
