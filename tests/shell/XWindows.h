#pragma once

#include <QString>

#include <vector>

struct _XDisplay;

namespace norvel::test {

// Another X client that finds top-level windows by their title and reads
// it, and focuses windows the way a window manager does for programs that
// take the focus themselves.
class XWindows
{
public:
    XWindows();
    ~XWindows();
    XWindows(const XWindows &) = delete;
    XWindows &operator=(const XWindows &) = delete;

    // A viewable window whose title (_NET_WM_NAME, else WM_NAME) is title,
    // or starts with prefix; or 0.
    unsigned long findByTitle(const QString &title) const { return find(title, true); }
    unsigned long findByTitlePrefix(const QString &prefix) const { return find(prefix, false); }
    // Its title, or an empty string once it is gone.
    QString title(unsigned long window) const;
    // As a window manager focuses a program that sets its focus itself
    // (input hint off, WM_TAKE_FOCUS): the pointer onto the window and a
    // WM_TAKE_FOCUS message to it.
    void offerFocus(unsigned long window);
    // The pointer into the screen's far corner, over no window of the tests.
    void parkPointer();

private:
    unsigned long find(const QString &text, bool whole) const;
    _XDisplay *m_display = nullptr;
};

// The processes below pid (its children, theirs, and so on).
std::vector<long long> descendantsOf(long long pid);
// A process's command line, its arguments joined by spaces.
QString commandLineOf(long long pid);

} // namespace norvel::test
