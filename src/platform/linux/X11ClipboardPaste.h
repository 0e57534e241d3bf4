#pragma once

#include "platform/ClipboardPaste.h"
#include "platform/Clock.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QMap>
#include <QObject>

#include <memory>
#include <optional>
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
class X11ClipboardPaste final : public QObject, public ClipboardPaste, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    // Longest wait for the target's read; after it the text stays on the
    // clipboard and the earlier contents are given up.
    static constexpr Millis restoreTimeout{5000};
    // Quiet time after the target's last read before the restore.
    static constexpr Millis settleAfterRead{250};
    // The gap a Return asked for during a copy keeps after its paste, as the
    // caller would have left it: some programs paste asynchronously.
    static constexpr Millis returnAfterDeferredPaste{150};

    explicit X11ClipboardPaste(SyntheticKeys &keys);
    ~X11ClipboardPaste() override;

    bool paste(const QString &text) override;
    bool pressReturn() override;

    // A paste whose earlier clipboard has not come back yet.
    bool isRestorePending() const { return m_pending; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

Q_SIGNALS:
    // The earlier contents came back (restored true), or were left alone
    // (false): something else owns the clipboard now, or nothing read the
    // text within the time-out.
    void restoreFinished(bool restored);

protected:
    void holdRestore() override;
    void releaseRestore() override;

private:
    using Formats = QMap<QString, QByteArray>;
    static Formats snapshot(int mode);
    bool ensureDisplay();
    unsigned long focusedClient();
    // Whether posted keys would reach a window of this process.
    bool keysReachThisProcess();
    void dropPending();
    void onTargetRead();
    void restore();
    void expire();
    void runDeferred();

    SyntheticKeys &m_keys;
    _XDisplay *m_display = nullptr;
    unsigned long m_resourceMask = 0;
    unsigned long m_clipboardAtom = 0, m_targetsAtom = 0, m_timestampAtom = 0;

    bool m_pending = false;
    bool m_readSeen = false;
    int m_holds = 0;
    bool m_restoreDue = false, m_expiryDue = false;
    // Strokes asked for while a copy held the clipboard, in order: a text to
    // paste, or none for a Return.
    std::vector<std::optional<QString>> m_deferred;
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
};

} // namespace norvel::platform
