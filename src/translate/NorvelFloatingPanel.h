#pragma once

#include <QWidget>

namespace norvel {

// The translation popup's window: frameless, floating above other windows,
// able to take the keyboard, moved by dragging its background. It never
// takes part in the taskbar. Says when it loses the keyboard focus.
class NorvelFloatingPanel : public QWidget
{
    Q_OBJECT
public:
    explicit NorvelFloatingPanel(QWidget *parent = nullptr);

    // The user has dragged the panel since it was last placed.
    bool wasMovedByUser() const { return m_movedByUser; }
    void setMovedByUser(bool moved) { m_movedByUser = moved; }

Q_SIGNALS:
    void resignedKey();

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    bool m_movedByUser = false;
};

} // namespace norvel
