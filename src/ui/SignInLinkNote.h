#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QUrl;

namespace norvel {

// Shown under a browser sign-in button when no browser could be started for
// the sign-in page (a minimal desktop), or, for a sign-in still pending, when
// its place shows again: gives the page's address to copy into a browser by
// hand. Hidden until then.
class SignInLinkNote : public QWidget
{
    Q_OBJECT
public:
    explicit SignInLinkNote(QWidget *parent = nullptr);

    // After a sign-in button's click: shows the note for a page no browser
    // took, hides it when one did (opened) or no sign-in started (empty page).
    void showResult(const QUrl &page, bool opened);
    // For a sign-in that still waits for its callback, when its place shows
    // again: the page to copy, also where a browser was started for it (it
    // may have failed after it started). Hidden for an empty page.
    void showPending(const QUrl &page, bool opened);

    QLabel *message() const { return m_message; }
    QLineEdit *linkField() const { return m_link; }
    QPushButton *copyButton() const { return m_copy; }

private:
    void showLink(const QUrl &page);

    QLabel *m_message = nullptr;
    QLineEdit *m_link = nullptr;
    QPushButton *m_copy = nullptr;
};

} // namespace norvel
