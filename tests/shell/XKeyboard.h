#pragma once

#include <QString>

#include <cstdint>
#include <vector>

struct _XDisplay;

namespace norvel::test {

// Another X client for the tests: types through XTest as a person would and
// grabs keys as another application would.
class XKeyboard
{
public:
    XKeyboard();
    ~XKeyboard();
    XKeyboard(const XKeyboard &) = delete;
    XKeyboard &operator=(const XKeyboard &) = delete;

    bool isOpen() const { return m_display != nullptr; }

    // X11 key code of a key symbol name in the current layout ("Alt_L", "v").
    unsigned keycode(const char *keysymName) const;
    // X11 key code of a stored key code.
    static unsigned keycodeOfStored(std::uint32_t storedCode);

    void press(unsigned keycode);
    void release(unsigned keycode);
    // Presses the modifiers of a stored mask and the key, then releases all.
    void type(std::uint32_t storedCode, std::uint32_t mask);
    // The two halves of type(): between them the key is held and repeats.
    void hold(std::uint32_t storedCode, std::uint32_t mask);
    void letGo(std::uint32_t storedCode, std::uint32_t mask);
    // Auto-repeat timing of the keyboard (so a held key repeats quickly).
    void setRepeatRate(unsigned delayMs, unsigned intervalMs);
    // Switches key auto-repeat off (a held key is one press) or on.
    void setAutoRepeat(bool on);
    // Toggles Caps Lock.
    void toggleCapsLock();

    // Grabs the combination on the root window as another application would;
    // returns the X error code (0 when taken).
    int grab(std::uint32_t storedCode, std::uint32_t mask);

    // Moves the pointer to (x, y) on the root window and clicks the first button.
    void click(int x, int y);

    // Input focus and pointer onto the window (found by WM_CLASS instance name).
    unsigned long findWindow(const QString &instanceName) const;
    // Widths of every viewable window with that instance name.
    std::vector<int> viewableWidths(const QString &instanceName) const;
    // No window has the keyboard (XWayland while a Wayland window has it).
    void focusNowhere();
    void focus(unsigned long window);
    // As a window manager that focuses its own frame: puts the window into a
    // frame made by this client, names the window active (_NET_ACTIVE_WINDOW)
    // and gives the frame the input focus, the pointer over the window.
    // Returns the frame.
    unsigned long focusThroughFrame(unsigned long window);
    // Whether a window manager has taken the screen (owns WM_S0).
    bool windowManagerRuns() const;
    // A window property of 32-bit items (CARDINAL, WINDOW or ATOM); 0 is the root.
    std::vector<unsigned long> property(unsigned long window, const char *name) const;
    // The window the window manager calls active, or 0.
    unsigned long activeWindow() const;
    // The viewable window of the process that the window manager manages, or 0.
    unsigned long shownWindowOf(long long pid) const;

private:
    void flush();
    std::vector<unsigned> modifierKeys(std::uint32_t mask) const;
    _XDisplay *m_display = nullptr;
};

} // namespace norvel::test
