#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>

namespace norvel::platform {

// A key combination as shortcuts store it: a stored key code (see KeyCodes.h)
// and a modifier mask with command 0x100, shift 0x200, option 0x800 and
// control 0x1000. Here command is Super, option is Alt, control is Ctrl.
struct KeyCombination
{
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    friend bool operator==(const KeyCombination &, const KeyCombination &) = default;
};

namespace ModifierMask {
inline constexpr std::uint32_t command = 0x100;
inline constexpr std::uint32_t shift = 0x200;
inline constexpr std::uint32_t option = 0x800;
inline constexpr std::uint32_t control = 0x1000;
inline constexpr std::uint32_t all = command | shift | option | control;
} // namespace ModifierMask

// System-wide shortcuts: exactly the registered combinations reach Norvel from
// whichever application is in front, and nothing else is watched. While
// suspended (a shortcut is being recorded) no combination is taken from the
// other applications, so the recorder and the focused control see the keys.
// Main thread only.
class GlobalHotkeys : public QObject
{
    Q_OBJECT
public:
    using Id = std::uint64_t;

    // The outcome of add(): id 0 and a non-zero status when the combination
    // could not be taken. Status values: an X protocol error code (10, BadAccess:
    // another client holds the combination), or one of the codes below.
    struct Registration
    {
        Id id = 0;
        int status = 0;
        bool ok() const { return id != 0; }
    };
    static constexpr int statusNoDisplay = -1;
    static constexpr int statusUnknownKey = -2;

    // When a combination should fire.
    enum class Repeat {
        OncePerPress, // a held combination fires once, on its first press
        EveryRepeat,  // each auto-repeat of a held combination fires again
    };

    using QObject::QObject;

    // Takes the combination and calls onPress on the main thread, after the
    // event has been handled, at each press. Several registrations of one
    // combination share one grab and each fires. While suspended the
    // combination is not held, but one another client holds fails all the same.
    virtual Registration add(KeyCombination combination, Repeat repeat, std::function<void()> onPress) = 0;
    // Forgets the registration; the combination is given back when no other
    // registration holds it. Unknown ids are ignored.
    virtual void remove(Id id) = 0;

    // Releases every combination while true, restores them when false again.
    // A combination another client took meanwhile cannot be restored: its
    // registrations are dropped, each with registrationLost().
    virtual void setSuspended(bool suspended) = 0;
    virtual bool isSuspended() const = 0;

    // Whether the key of a taken combination is down now. While it is, its
    // grab sends the whole keyboard to Norvel: keys posted for another
    // program reach Norvel instead, and GTK programs report no focused element.
    virtual bool isTakenKeyDown() const = 0;

    // Waits until no taken combination's key is down, for at most limit, and
    // then gives the focused program a moment to take its focus back. False
    // when a key is still down at the limit.
    static QCoro::Task<bool> waitUntilTakenKeysUp(Millis limit);
    // How long a synthetic stroke (a paste, its Return, a copy) waits so.
    static constexpr Millis strokeKeysUpLimit{3000};

    // The process's layer, made on first use: the X11 one when an X display
    // can be opened, else one whose registrations fail with statusNoDisplay.
    static GlobalHotkeys &shared();

Q_SIGNALS:
    // The registration is gone: its combination could not be taken back (status
    // as in Registration).
    void registrationLost(platform::GlobalHotkeys::Id id, int status);
};

// Says once per process, in the log, that on a Wayland session shortcuts,
// paste and selection reading reach X11 (XWayland) windows only.
void noteSessionLimitsOnce();

} // namespace norvel::platform
