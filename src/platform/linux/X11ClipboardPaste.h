#pragma once

#include "platform/ClipboardPaste.h"
#include "platform/Clock.h"
#include "platform/GlobalHotkeys.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QElapsedTimer>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QPromise>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

struct _XDisplay;

namespace norvel::platform {

class SyntheticKeys;

// The paste on X11: the text goes on CLIPBOARD (and PRIMARY for the xterm
// family, which pastes that), the focused window's stroke is posted, and the
// clipboard keeps the dictation afterwards.
//
// Every stroke has one record, from its posting to its end: the window it
// went to, that window's program, the server time just before it, its text,
// how often its program read it, and its Return. This process stays the
// owner of the clipboard while strokes live and answers each request from
// the records: a program that got strokes reads the text of its own stroke
// (the one its request's time names, or, without a usable time, the first it
// has not read), anyone else reads the latest dictation. The owner stays
// when the text changes (a new owner would refuse requests named by earlier
// strokes' times), but the selection is taken again under it, so that
// programs that keep what they read until the owner changes (Chromium) hear
// of the new text. Programs read late
// (busy for seconds), more than once (Chromium's browser process as the keys
// arrive, then its page), with the key event's time, with none (Tk,
// Chromium) or with a fresh one (Java), and one program may own several
// windows; answering by record gives each its own text whatever the order.
//
// A text ready for a window whose last stroke is still unread joins that
// stroke while its program may still be busy with it: a second stroke would
// be handled after the first and the program would paste twice. Busy is told
// by the ping sent after the stroke, or for programs that answer none by
// input waiting unread on their X connection; where neither tells (Java's
// toolkit reads X on a thread of its own, Chromium's browser process answers
// pings for a busy page), the text joins; where its connection cannot be
// looked at, only while a Return would still wait for the read. A program
// seen to be awake without reading (a button had the focus) gets a stroke of
// its own, and the text of the stroke it passed over is named in the log. A
// text for another window of a program still busy with its stroke waits for
// that read (on the clipboard meanwhile): Tk handles the second stroke while
// it waits for the first one's text, and the two answers would overwrite
// each other.
class X11ClipboardPaste final : public QObject, public ClipboardPaste, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    // The least gap between a paste's stroke and its Return.
    static constexpr Millis returnAfterPaste{150};
    // Longest a Return waits for the read of its text, from its stroke or
    // from the last text joined to it: programs that read asynchronously
    // (GTK, Tk, xterm) would handle a Return posted earlier before the text,
    // and send an empty line. After it the Return is given up, and the log
    // says so.
    static constexpr Millis returnReadLimit{3000};
    // How long after its answer to a ping a program has surely handled the
    // stroke before it (and asked for the text, if it reads it).
    static constexpr Millis awakeGrace{100};
    // How often a waiting Return looks whether the focus left its window.
    static constexpr Millis focusPoll{50};
    // How long a stroke's record lives at most: a program busy that long
    // (swapping, a stopped process) still gets its own text when it wakes
    // before, and nothing of another stroke after.
    static constexpr Millis strokeLifetime{60000};
    // Longest the quit serves the text it left on the clipboard, from the
    // moment it was left, for a clipboard manager to read it.
    static constexpr Millis quitServeLimit{1000};
    // Quiet time after that read, for a second format and for the answer to
    // leave before the exit.
    static constexpr Millis quitServeSettle{100};
    // Longest wait for Norvel's own shortcut keys to come up before a stroke.
    static constexpr Millis keysUpTimeout = GlobalHotkeys::strokeKeysUpLimit;

    explicit X11ClipboardPaste(SyntheticKeys &keys);
    ~X11ClipboardPaste() override;

    bool paste(const QString &text, Then then = Then::nothing) override;
    QCoro::Task<void> strokesPosted() override;
    bool hasStrokesPending() const override { return m_done < m_asked && strokesDue(); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    void stopForQuit() override;
    void leaveAtQuit(const QString &text) override;
    void serveAtQuit() override;

    // Whether a process's X connection holds input it has not read; nothing
    // when the kernel does not say. Tests stand in for a kernel that cannot.
    using UnreadCheck = std::function<std::optional<bool>(qint64 pid, const char *display)>;
    void setUnreadCheck(UnreadCheck check) { m_unreadCheck = std::move(check); }

Q_SIGNALS:
    // Every stroke asked for up to the count-th has been posted or given up.
    void strokesDone(quint64 count);

protected:
    void holdStrokes() override { ++m_holds; }
    void releaseStrokes() override;

private:
    struct Job
    {
        quint64 number = 0;
        QString text;
        Then then = Then::nothing;
        // The window that had the focus when the text was ready.
        unsigned long readyWindow = 0;
    };
    // Where keys go now: the program's top-level window and what it says of itself.
    struct Target
    {
        unsigned long window = 0;
        unsigned long client = 0;
        bool answersPings = false;
        // Java: its toolkit reads the X connection on a thread of its own.
        bool readsOffItsEventThread = false;
    };
    // One stroke, from its posting to its end.
    struct Stroke
    {
        quint64 number = 0;
        Target target;
        qint64 pid = 0;
        // Server time just before its keys.
        unsigned long stamp = 0;
        QString text;
        // Monotonic time its stroke went, or its last text joined it.
        qint64 lastTextAt = 0;
        bool primary = false;
        int reads = 0;
        // Chromium's browser process reads once as the keys arrive; its page
        // reads again when it pastes.
        int readsToPaste = 1;
        // Left behind by a newer stroke into its window, given up at the
        // bound, or no longer served (another program took the selection):
        // it hands out no text any more.
        bool ended = false;
        bool passedOver = false;
        bool pingAnswered = false;
        // It has handled its stroke (by its answer to the ping, or by its
        // connection holding nothing unread for a while).
        bool awake = false;
        int idlePolls = 0;
        // Texts joined while its program did not answer the ping yet: given
        // back to the queue if it turns out awake without having read.
        std::vector<Job> joinedUntilAwake;
        qsizetype lengthBeforeThem = 0;
        quint64 numberBeforeThem = 0;
        bool returnBeforeThem = false;
        bool wantsReturn = false;
        bool gapPassed = false;
        std::unique_ptr<Timer> gap;
        std::unique_ptr<Timer> returnWait;
        std::unique_ptr<Timer> awakeCheck;
        std::unique_ptr<Timer> lifetime;
        bool read() const { return reads >= readsToPaste; }
    };
    // What the selections hand out: the latest dictation, or the answer for
    // the request being handled (nothing: refused).
    struct Served
    {
        QString latest;
        std::optional<std::optional<QString>> answer;
    };
    enum class Busy { busy, awake, unknown };

    bool ensureDisplay();
    unsigned long serverTime();
    // The window keys go to now (through a focused frame, or under the
    // pointer when the focus follows it); None when they reach no window.
    unsigned long focusedWindow();
    unsigned long activeWindowWithin(unsigned long frame);
    Target focusedTarget();
    bool keysReachThisProcess();
    bool holds(int mode);
    qint64 processOf(unsigned long client);
    void ping(const Stroke &stroke);
    void drainEvents();
    Busy busyWith(const Stroke &stroke);

    void pump();
    bool strokesDue() const;
    // A stroke's Return that only waits for its gap: the next stroke follows it.
    bool returnDue() const;
    bool post(const Job &job, const Target &target);
    void join(Stroke &stroke, const Job &job, bool untilAwake = false);
    void onAwake(Stroke &stroke);
    // The first queued paste is not posted: its text is left on the clipboard.
    void refuse(const QString &why);
    void offer(const QString &latest, bool primary);
    // Tells those who watch the selection's owner that what it hands out changed.
    // Returns once the X server has handled every request Qt made so far.
    void syncQtConnection();
    void announce(unsigned long selection);
    void endStroke(Stroke &stroke, const QString &why);
    void endAll(bool primary);
    Stroke *lastLiveIn(unsigned long window);
    // An unread stroke of the target's program into another of its windows.
    Stroke *unreadInAnotherWindow(const Target &target);
    Stroke *byWindowStamp(unsigned long window, unsigned long stamp);
    // The record a request by requestor at time answers; nullptr: anyone
    // else; refused: a stroke that ended, whose program gets no other text.
    Stroke *matchRead(unsigned long requestor, unsigned long time, bool *refused);
    void onRead(Stroke &stroke);
    void awaitRead(Stroke &stroke);
    void tryReturn(Stroke &stroke);
    void giveUpReturn(Stroke &stroke, const QString &why);
    void watchFocus();
    void finish(quint64 number);
    void wakeStrokeWaiters();
    void afterKeysUp(std::function<void(bool up)> next);
    void leaveQueueOnClipboard(const QString &why);
    QString takeQueue(quint64 *last);
    void leave(const QString &text);
    void prune();

    SyntheticKeys &m_keys;
    UnreadCheck m_unreadCheck;
    _XDisplay *m_display = nullptr;
    unsigned long m_resourceMask = 0;
    unsigned long m_clipboardAtom = 0;
    std::set<unsigned long> m_textTargets;
    unsigned long m_protocolsAtom = 0, m_pingAtom = 0;
    unsigned long m_stampWindow = 0;
    bool m_watchingRoot = false;

    // Pastes not posted yet, in order.
    std::deque<Job> m_queue;
    quint64 m_asked = 0, m_done = 0;
    quint64 m_refused = 0;
    std::vector<std::shared_ptr<QPromise<void>>> m_strokeWaiters;
    bool m_waitingForKeys = false;
    bool m_pumping = false;
    int m_staleTurns = 0;
    // The next stroke waits for its program to read the one into its other window.
    bool m_waitingForOtherWindow = false;
    std::unique_ptr<Timer> m_otherWindowWait;
    int m_holds = 0;

    // Every stroke whose program may still read it, oldest first.
    std::deque<Stroke> m_strokes;
    // Programs seen to read every paste twice.
    std::set<qint64> m_readsTwice;
    std::shared_ptr<Served> m_served;
    QPointer<QMimeData> m_liveClipboard;
    QPointer<QMimeData> m_livePrimary;
    std::unique_ptr<Timer> m_focusWatch;

    bool m_quitting = false;
    // What the quit left on the clipboard, since when, and when another
    // program last read it.
    QString m_leftAtQuit;
    QElapsedTimer m_leftSince;
    QElapsedTimer m_leftRead;
};

} // namespace norvel::platform
