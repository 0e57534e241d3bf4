#pragma once

#include <QObject>
#include <QRect>

#include <functional>
#include <memory>

class QSystemTrayIcon;
class QTimer;

namespace norvel {

// The tray icon. Left and right clicks both report clicked(); there is no
// context menu. Where no tray host runs, the item has no icon ("no button"):
// it logs that once, and the icon appears when a host starts later.
class StatusItem : public QObject
{
    Q_OBJECT
public:
    explicit StatusItem(QObject *parent = nullptr);
    ~StatusItem() override;

    bool hasButton() const;
    // Calls then() once, on the event loop, when the icon has first been
    // drawn in the tray, at once where there is no tray or the icon is not
    // ours to draw (a StatusNotifierItem host draws it), and after limitMs at
    // the latest (twice that when the host has docked it by then, as its
    // first paint is on its way).
    void whenDrawn(int limitMs, std::function<void()> then);
    // The icon's rectangle on the screen when the tray reports it, else a
    // one-pixel rectangle at the cursor.
    QRect anchor() const;

Q_SIGNALS:
    void clicked();

private:
    void watchEmbedding();

    std::unique_ptr<QSystemTrayIcon> m_tray;
    QTimer *m_embedWatch = nullptr;
    QTimer *m_trayWatch = nullptr;
    int m_embedChecks = 0;
};

} // namespace norvel
