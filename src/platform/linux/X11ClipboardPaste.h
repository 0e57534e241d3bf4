#pragma once

#include "platform/ClipboardPaste.h"
#include "platform/Clock.h"
#include "platform/GlobalHotkeys.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QPromise>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct _XDisplay;

namespace norvel::platform {

class SyntheticKeys;

// The paste on X11: the text is put on CLIPBOARD (and PRIMARY for the xterm
// family, which pastes that), the focused window's stroke is posted, and the
// earlier contents come back once the target has read the text.
//
// "Read" means the X server handed us a request for the text's data (not just
// for the list of formats) from the program that owns the focused window: a
// clipboard manager that copies every new clipboard does not count, or the old
// contents could come back before the target asked. A short settle follows the
// last read, since some programs fetch several formats of one paste. A text
// the target has not read by the time-out stays on the clipboard.
//
// Pastes asked for while one is under way wait in a queue, and so does a
// paste's Return; each stroke first waits for Norvel's shortcut keys to come up.
//
// A text ready while the program that got the stroke before has not read it
// yet, and still has the focus, joins that paste instead of getting a stroke
// of its own: a busy program (saving a file, running a script) handles its
// strokes only when it wakes, and by then a second stroke's text would have
// replaced the first, which it would paste twice. The clipboard keeps its
// owner meanwhile and only the text it hands out grows, so a read asked at the
// stroke's time is still answered. However long the program is busy, each
// sentence lands once and in order; one that never reads leaves them all,
// joined, on the clipboard.
//
// After a read the next paste waits for the settle, and that wait is bounded:
// programs read over and over, or through another X connection than their
// window's (which is not seen as theirs), and the next paste must not hang on
// any of them, nor land long after in a window the user has moved to.
class X11ClipboardPaste final : public QObject, public ClipboardPaste, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    // Longest wait for the target's read; after it the text stays on the
    // clipboard and the earlier contents are given up.
    static constexpr Millis restoreTimeout{5000};
    // Quiet time after the target's last read before the restore, or before
    // the next paste.
    static constexpr Millis settleAfterRead{250};
    // Longest a paste waits, from its stroke, for its read and settle before
    // the next one goes (into the window in front then) or the earlier
    // clipboard comes back after a read: a program that polls the clipboard
    // never lets the settle pass. A single read near the limit still gets
    // its whole settle, so the longest wait is the limit and one settle.
    static constexpr Millis readWaitLimit{1000};
    // How often a paste that waits for the read of the one before looks
    // whether that one's target still has the focus.
    static constexpr Millis focusPoll{50};
    // Longest the quit serves the text it left on the clipboard, from the
    // moment it was left, for a clipboard manager to read it.
    static constexpr Millis quitServeLimit{1000};
    // Quiet time after that read, for a second format and for the answer to
    // leave before the exit.
    static constexpr Millis quitServeSettle{100};
    // The least gap between a paste's stroke and its Return, which also
    // waits for the read of its text.
    static constexpr Millis returnAfterPaste{150};
    // Longest a Return waits for the read of its text: programs that read
    // asynchronously (GTK, Tk, xterm) would handle a Return posted earlier
    // before the text, and send an empty line. After it the Return is given
    // up, and the log says so.
    static constexpr Millis returnReadLimit{3000};
    // How long after its answer to a ping a program has surely handled the
    // stroke before it (and asked for the text, if it reads it).
    static constexpr Millis awakeGrace{100};
    // Longest wait for Norvel's own shortcut keys to come up before a stroke.
    static constexpr Millis keysUpTimeout = GlobalHotkeys::strokeKeysUpLimit;

    explicit X11ClipboardPaste(SyntheticKeys &keys);
    ~X11ClipboardPaste() override;

    bool paste(const QString &text, Then then = Then::nothing) override;
    QCoro::Task<void> strokesPosted() override;
    bool hasStrokesPending() const override { return m_done < m_asked && strokesDue(); }

    // A paste whose earlier clipboard has not come back yet.
    bool isRestorePending() const { return m_pending; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    void stopForQuit() override;
    void leaveAtQuit(const QString &text) override;
    void serveAtQuit() override;

Q_SIGNALS:
    // The earlier contents came back (restored true), or were left alone
    // (false): something else owns the clipboard now, or nothing read the
    // text within the time-out.
    void restoreFinished(bool restored);
    // Every stroke asked for up to the count-th has been posted or given up.
    void strokesDone(quint64 count);

protected:
    void holdRestore() override;
    void releaseRestore() override;

private:
    using Formats = QMap<QString, QByteArray>;
    struct Job
    {
        quint64 number = 0;
        QString text;
        Then then = Then::nothing;
        // The X client that had the focus when the text was ready.
        unsigned long readyClient = 0;
    };
    // What the clipboard (and PRIMARY) hand out while strokes are live: each
    // read is answered by the stroke its program got (answer, for the
    // request being handled), anyone else gets the latest text.
    struct Served
    {
        QString text;
        std::optional<QString> answer;
    };
    // A stroke posted before the latest whose program has not read it (busy
    // when the user moved on, or left behind by a newer stroke into the same
    // program): its program still gets its own text when it reads.
    struct Earlier
    {
        unsigned long client = 0;
        qint64 pid = 0;
        unsigned long stamp = 0;
        QString text;
        bool read = false;
        // Left behind by a newer stroke into the same program, which seemed
        // done with it: only a read that names it by its time gets it.
        bool passedOver = false;
        std::unique_ptr<Timer> timer;
    };
    // Which stroke a read asks for.
    enum class Reader { someoneElse, latest, earlier };

    // What the clipboard (0) or PRIMARY (1) holds now, when this process owns it.
    static Formats snapshot(int mode);
    // The earlier contents taken for the next stroke; nothing for a
    // selection whose formats could not be kept.
    struct Taken
    {
        std::optional<Formats> clipboard;
        std::optional<Formats> primary;
    };
    // Takes what the next stroke would replace, off the main thread when
    // another program owns it (it may take seconds for each format); false
    // when it is done already and the stroke may go now.
    bool takeEarlierContents(bool primary);
    bool ensureDisplay();
    // Whether this process owns the clipboard (0) or PRIMARY (1) by the X
    // server's word as well as Qt's.
    bool holds(int mode);
    unsigned long focusedClient();
    // The window keys go to now (through a focused frame, or under the
    // pointer when the focus follows it); None when they reach no window.
    unsigned long focusedWindow();
    // The window _NET_ACTIVE_WINDOW names, when it lies inside frame; else 0.
    unsigned long activeWindowWithin(unsigned long frame);
    // Whether posted keys would reach a window of this process.
    bool keysReachThisProcess();
    // Posts what is due next, when nothing it must follow is still going on.
    void pump();
    // Whether what is still to be posted is due: a stroke waiting for the
    // shortcut keys or for the earlier clipboard to be read, a Return waiting
    // for its gap, a paste held by a copy. A paste waiting for the read of
    // the one before is not.
    bool strokesDue() const { return m_waitingForKeys || m_saving || m_returnJob || !m_awaitingRead; }
    // Whether a paste waits for the read of the one before (not yet seen).
    bool waitingForRead() const { return m_awaitingRead && !m_readSeen && !m_queue.empty(); }
    // Whether the program that got the last paste no longer has the focus.
    bool targetLostFocus() { return lostFocus(m_targetClient); }
    bool lostFocus(unsigned long client);
    // Whether the next text can join the stroke posted last: unread by its
    // program, which still has the focus, and its text still the clipboard's.
    enum class Join { no, yes, untilAwake };
    Join canJoin(const Job &job);
    void join(const Job &job, bool appendText = true);
    // Joined while its program may still be busy; given back to the queue
    // when it shows it is awake without having read.
    void joinUntilAwake(const Job &job);
    void keepJoined();
    void unjoin();
    void onTargetAwake();
    // Whether the program that got the last stroke is still busy with its
    // input: it answers pings and has not answered the one sent after the
    // stroke. One that answered and did not read will not read it.
    bool strokeTargetBusy();
    // The X server's time now.
    unsigned long serverTime();
    // Pings the focused window's program when it answers pings; the window pinged, or 0.
    unsigned long pingFocusedProgram(unsigned long stamp);
    // Handles what our own connection was sent (the answers to pings).
    void drainEvents();
    // Whether a process has data waiting unread on one of its sockets (its
    // X connection among them); nothing when that cannot be read.
    std::optional<bool> hasUnreadInput(qint64 pid);
    // The process of an X client (by the X server's word), or 0.
    qint64 processOf(unsigned long client);
    // Decides which stroke a read by requestor at time asks for; index into
    // m_earlier for an earlier one.
    std::pair<Reader, std::size_t> matchRead(unsigned long requestor, unsigned long time);
    void onEarlierRead(std::size_t index);
    void dropEarlier(unsigned long client, unsigned long stamp);
    // The Return of the stroke posted last waits for the read of its text.
    void awaitReadForReturn();
    void giveUpReturn(const QString &why);
    void tryReturn();
    // Sets the clipboard (and PRIMARY) to the text of a new stroke.
    void offer(const QString &text, bool primary);
    // Looks at the focus while a paste waits for the read of the one before.
    void watchFocus();
    // The next paste goes without waiting longer for the read of this one.
    void endReadWait(const QString &why);
    // The queued pastes given up at once, their texts joined on the clipboard.
    void leaveQueueOnClipboard(const QString &why);
    // The queued texts, joined, and the number of the last; the queue is empty after.
    std::pair<QString, quint64> takeQueue();
    // Puts a text the quit leaves after the ones left before it.
    void leave(const QString &text);
    // Whether the stroke went out.
    bool post(const Job &job);
    void pressReturn();
    // The Return still due, given up or posted: its number.
    quint64 takeReturn();
    // An earlier stroke unread by the time-out.
    void expireEarlier();
    // A stroke unread by the time-out: the earlier clipboard is given up,
    // once no copy holds the restore.
    void expireNow();
    void finish(quint64 number);
    void wakeStrokeWaiters();
    // Goes on once Norvel's shortcut keys are up (true) or the wait gave up.
    void afterKeysUp(std::function<void(bool up)> next);
    void dropPending();
    void onTargetRead();
    void onSettled();
    void expire();
    void giveUp();
    void restore();

    SyntheticKeys &m_keys;
    _XDisplay *m_display = nullptr;
    unsigned long m_resourceMask = 0;
    unsigned long m_clipboardAtom = 0, m_targetsAtom = 0, m_timestampAtom = 0;

    // Pastes not posted yet, in order.
    std::deque<Job> m_queue;
    quint64 m_asked = 0, m_done = 0;
    // Callers of strokesPosted() waiting for the next finish().
    std::vector<std::shared_ptr<QPromise<void>>> m_strokeWaiters;
    // The last paste refused at once, for paste()'s answer.
    quint64 m_refused = 0;
    bool m_waitingForKeys = false;
    // The earlier contents are being read for the next stroke; what was
    // taken, until that stroke goes.
    bool m_saving = false;
    std::optional<Taken> m_taken;
    // The Return of the paste posted last, due after the gap.
    std::optional<Job> m_returnJob;
    // The Return is ready once its text was read and the gap after the
    // stroke has passed.
    std::unique_ptr<Timer> m_returnWait;
    std::unique_ptr<Timer> m_strokeGap;
    bool m_gapPassed = false;
    bool m_returnReady = false;
    // The X client that got that paste.
    unsigned long m_returnTarget = 0;

    // The stroke posted last, as long as its text may still grow: the text
    // the clipboard hands out, the objects Qt holds for it, its program, and
    // whether that program read it.
    std::shared_ptr<Served> m_served;
    std::deque<Earlier> m_earlier;
    qint64 m_strokePid = 0;
    unsigned long m_strokeStamp = 0;
    // The window pinged after the stroke (0: its program answers no pings),
    // and whether it answered.
    unsigned long m_pingedWindow = 0;
    bool m_pingAnswered = false;
    bool m_targetAwake = false;
    std::unique_ptr<Timer> m_awakeCheck;
    // The stroke's text without what joined it until its program is awake.
    QString m_strokeText;
    std::vector<Job> m_joinedUntilAwake;
    unsigned long m_stampWindow = 0;
    unsigned long m_protocolsAtom = 0, m_pingAtom = 0;
    bool m_watchingRoot = false;
    QPointer<QMimeData> m_liveClipboard;
    QPointer<QMimeData> m_livePrimary;
    unsigned long m_strokeTarget = 0;
    bool m_strokeRead = false;

    bool m_pending = false;
    // The paste posted last has not been read and settled, and its time-out has not passed.
    bool m_awaitingRead = false;
    bool m_readSeen = false;
    // Reads of the paste posted last by its program, and whether its read
    // wait has reached the limit.
    int m_reads = 0;
    bool m_limitPassed = false;
    int m_holds = 0;
    bool m_expiryDue = false;
    bool m_watchPrimary = false;
    QString m_text;
    // What PRIMARY was given; an earlier paste's text when the latest did not use it.
    QString m_primaryText;
    // The X client whose windows may read the text; 0 when unknown (anyone's read counts).
    unsigned long m_targetClient = 0;
    std::optional<Formats> m_savedClipboard;
    std::optional<Formats> m_savedPrimary;
    std::unique_ptr<Timer> m_timeout;
    std::unique_ptr<Timer> m_settle;
    std::unique_ptr<Timer> m_readWait;
    std::unique_ptr<Timer> m_focusWatch;

    bool m_quitting = false;
    // What the quit left on the clipboard, since when, and when another
    // program last read it.
    QString m_leftAtQuit;
    QElapsedTimer m_leftSince;
    QElapsedTimer m_leftRead;
};

} // namespace norvel::platform
