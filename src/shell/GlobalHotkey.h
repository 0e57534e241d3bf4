#pragma once

#include "platform/GlobalHotkeys.h"

#include <cstdint>
#include <functional>
#include <map>

namespace norvel {

// One system-wide hot key (the translate shortcut): each press runs the
// handler on the main thread, after the key event has been handled, whichever
// application is in front. Held keys fire once per press. Main thread only.
class GlobalHotkey
{
public:
    // 'NVLH': the program's hot-key signature; an id is unique within it.
    static constexpr std::uint32_t signature = 0x4E564C48;

    GlobalHotkey();
    ~GlobalHotkey();
    GlobalHotkey(const GlobalHotkey &) = delete;
    GlobalHotkey &operator=(const GlobalHotkey &) = delete;

    // (Re)registers: a second call replaces the first. Failures are logged
    // only; the instance stays registered (without a working key) until the
    // next register() or unregister(). A combination taken by another
    // application while shortcuts were being recorded is such a failure too,
    // logged when the grabs come back.
    void registerHotkey(std::uint32_t keyCode, std::uint32_t carbonModifiers, std::function<void()> handler);
    void unregisterHotkey();

    std::uint32_t hotkeyId() const { return m_hotkeyId; }
    // True while the combination is held for this hot key.
    bool isGrabbed() const { return m_registration != 0; }

    // The registered instance with this id, if any.
    static GlobalHotkey *registered(std::uint32_t hotkeyId);

private:
    static void dispatch(std::uint32_t hotkeyId);
    static void logFailure(int status);
    void onRegistrationLost(platform::GlobalHotkeys::Id id, int status);

    platform::GlobalHotkeys::Id m_registration = 0; // the grab, while held
    std::function<void()> m_callback;
    std::uint32_t m_hotkeyId = 1;
    QMetaObject::Connection m_lostConnection;

    static std::map<std::uint32_t, GlobalHotkey *> s_registry;
};

} // namespace norvel
