#pragma once

#include "share/ShareInput.h"
#include "share/ShareRootView.h"
#include "translate/AppState.h"

#include <QPointer>
#include <QWidget>

namespace norvel {

class SpeechManager;

// The share program's window: takes the text out of the share request, shows
// the root view for it, and closes when the root view is finished. Closing the
// window in any other way ends the request the same way; it is never
// cancelled.
class ShareViewController : public QWidget
{
    Q_OBJECT
public:
    static constexpr int initialWidth = 440;
    static constexpr int initialHeight = 560;

    explicit ShareViewController(ShareInput input, AppState::Dependencies dependencies = {},
                                 SpeechManager *speech = nullptr, QWidget *parent = nullptr);
    ~ShareViewController() override;

    ShareRootView *rootView() const { return m_root; }

Q_SIGNALS:
    // The request is complete; the window has been closed.
    void finished();

private:
    void complete();

    QPointer<ShareRootView> m_root;
    bool m_completed = false;
};

} // namespace norvel
