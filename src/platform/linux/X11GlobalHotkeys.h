#pragma once

#include "platform/GlobalHotkeys.h"
#include "platform/linux/X11Support.h"

#include <memory>
#include <set>
#include <vector>

class QSocketNotifier;

namespace norvel::platform {

// Passive key grabs on the root windows, over a connection of our own, so it
// works whatever platform plugin Qt runs on. Each combination is grabbed with
// every Caps Lock / Num Lock state, as those locks are part of X11's modifier
// state and would otherwise stop the match.
class X11GlobalHotkeys final : public GlobalHotkeys
{
    Q_OBJECT
public:
    // Nothing when no X display can be opened.
    static std::unique_ptr<X11GlobalHotkeys> open(QObject *parent = nullptr);
    ~X11GlobalHotkeys() override;

    Registration add(KeyCombination combination, Repeat repeat, std::function<void()> onPress) override;
    void remove(Id id) override;
    void setSuspended(bool suspended) override;
    bool isSuspended() const override { return m_suspended; }
    bool isTakenKeyDown() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry
    {
        Id id = 0;
        unsigned keycode = 0;
        unsigned state = 0;
        Repeat repeat = Repeat::OncePerPress;
        std::shared_ptr<std::function<void()>> onPress;
    };

    X11GlobalHotkeys(_XDisplay *display, QObject *parent);
    bool isGrabbed(unsigned keycode, unsigned state) const;
    int grab(unsigned keycode, unsigned state);
    void ungrab(unsigned keycode, unsigned state);
    std::vector<unsigned> lockVariants() const;
    void readEvents();
    void handlePress(unsigned keycode, unsigned state);
    // Runs the registrations of the combination; true when any matched.
    bool fire(unsigned keycode, unsigned eventState, bool isRepeat);
    void handleRelease(unsigned keycode, unsigned long time);

    _XDisplay *m_display;
    x11::ModifierBits m_bits;
    QSocketNotifier *m_notifier = nullptr;
    std::vector<Entry> m_entries;
    Id m_nextId = 1;
    bool m_suspended = false;
    bool m_detectableRepeat = false;
    std::set<unsigned> m_down; // key codes pressed and not yet released
};

} // namespace norvel::platform
