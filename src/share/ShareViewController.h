#pragma once

#include "share/ShareInput.h"
#include "share/ShareRootView.h"
#include "translate/AppState.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace norvel {

class SpeechManager;

// The share program's window: takes the text out of the share request, shows
// the root view for it, and closes when the root view is finished. Until the
// request is known (standard input still being read) it shows the waiting
// pane. Closing the window in any other way ends the request the same way, at
// any time; it is never cancelled.
class ShareViewController : public QWidget
{
    Q_OBJECT
public:
    static constexpr int initialWidth = 440;
    static constexpr int initialHeight = 560;

    // A window whose request is not known yet: start() or setInput() gives it.
    explicit ShareViewController(AppState::Dependencies dependencies = {}, SpeechManager *speech = nullptr,
                                 QWidget *parent = nullptr);
    explicit ShareViewController(ShareInput input, AppState::Dependencies dependencies = {},
                                 SpeechManager *speech = nullptr, QWidget *parent = nullptr);
    ~ShareViewController() override;

    // The request from the program's arguments; without any, from the
    // descriptor standardInput, read while the window shows (a terminal or a
    // closed descriptor gives nothing).
    void start(const QStringList &arguments, int standardInput);

    // Builds the root view for the request; only the first call counts.
    void setInput(ShareInput input);

    // None until the request is known.
    ShareRootView *rootView() const { return m_root; }
    // The pane showing now (the waiting pane until the request is known).
    QWidget *currentPane() const;

Q_SIGNALS:
    // The request is complete; the window has been closed.
    void finished();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void complete();

    std::optional<AppState::Dependencies> m_dependencies;
    SpeechManager *m_speech = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QPointer<ShareWaitingView> m_waiting;
    QPointer<StandardInputReader> m_reader;
    QPointer<ShareRootView> m_root;
    // The panes' width: the root view's own, or less on a screen too narrow.
    int m_paneWidth = ShareRootView::fixedWidth;
    bool m_completed = false;
};

} // namespace norvel
