#pragma once

#include <QDateTime>
#include <QObject>

#include <optional>

class QWidget;

namespace norvel {

// What the shell needs of the voice coach: the coach controller and its state
// as the delegate and the popover use them. The coach work provides the one
// implementation (over its controller and state) and hands it to AppDelegate;
// until then the delegate runs without a coach: the popover shows no coach
// rows and quitting has no session to end.
class CoachSeam : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Onboarding finished: signed in (or own provider), permissions, model loaded.
    virtual bool isReady() const = 0;

    virtual bool hudHidden() const = 0;
    // Stores the value also when unchanged; false clears the snooze.
    virtual void setHudHidden(bool hidden) = 0;
    virtual std::optional<QDateTime> hudSnoozedUntil() const = 0;

    virtual bool isMicIdle() const = 0;
    virtual bool isProcessing() const = 0;
    virtual bool isSessionActive() const = 0;

    virtual void beginSessionIfNeeded(bool greet) = 0;
    virtual void endSession() = 0;
    virtual void setCloseSessionWhenIdle(bool close) = 0;
    virtual void finalizeRecordingOnTerminate() = 0;
    // True while the summary save that endSession() started is still running.
    virtual bool isSavingSession() const = 0;

    // The coach panel shown inside the popover.
    virtual QWidget *createPanel(QWidget *parent) = 0;

Q_SIGNALS:
    // Any of the values above changed.
    void changed();
    // The session summary save ended (successfully or not).
    void sessionSaveFinished();
    // The coach's popover shortcut was pressed (no shortcut being recorded).
    void popoverShortcutPressed();
};

} // namespace norvel
