#pragma once

#include "platform/ScreenGeometry.h"

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace norvel {

class AppState;
class HotkeySettings;
class NorvelFloatingPanel;
class PopupView;

// Owns the translation popup's panel: builds it once, places it below the
// selection or near the pointer on the right screen, shows it with the
// keyboard, and hides it (clearing the model's pending selection) when it is
// closed or another window takes the focus. Positions are in window-system
// coordinates (origin at the bottom left of the primary screen, y up).
// Main thread only.
class PopupController : public QObject
{
    Q_OBJECT
public:
    using Screen = platform::ScreenGeometry::Screen;

    explicit PopupController(QObject *parent = nullptr);
    ~PopupController() override;

    // The model, held weakly; no panel is built while it is unset.
    AppState *appState() const;
    void setAppState(AppState *appState);
    // The shortcut the popup's hints name (held weakly; its default when unset).
    void setHotkeySettings(HotkeySettings *hotkeySettings);
    NorvelFloatingPanel *panel() const { return m_panel; }
    PopupView *view() const { return m_view; }

    // point: the pointer when the hot key fired; rect: the selection's
    // rectangle, when one was read.
    void show(QPointF point, std::optional<QRectF> rect);
    void hide();
    bool isShown() const;

    void ensurePanel();
    void positionPanel(NorvelFloatingPanel *panel, QPointF near);
    void positionPanel(NorvelFloatingPanel *panel, const QRectF &below);

    // The placement rules as pure functions: the panel's frame origin (its
    // lower left corner) for a panel of the given size.
    static QPointF originNear(QPointF point, QSizeF size, const QList<Screen> &screens,
                              const std::optional<Screen> &mainScreen);
    static QPointF originBelow(const QRectF &rect, QSizeF size, const QList<Screen> &screens,
                               const std::optional<Screen> &mainScreen);
    // The screen the panel is placed on: the one holding the selection's
    // centre or, without a selection, the pointer; else the main screen.
    static std::optional<Screen> screenFor(QPointF point, const std::optional<QRectF> &rect,
                                           const QList<Screen> &screens, const std::optional<Screen> &mainScreen);

    // How long a lost focus may stay lost before the popup hides.
    static constexpr int resignCheckDelayMs = 50;

Q_SIGNALS:
    void shown();
    void hidden();

private:
    void placeAt(NorvelFloatingPanel *panel, QPointF origin);
    // Sizes the panel to what the view asks for now and, while it is shown,
    // places it again by the rule of the last show.
    void fitPanel();
    QSize preferredPanelSize() const;

    QPointer<AppState> m_appState;
    QPointer<HotkeySettings> m_hotkeySettings;
    NorvelFloatingPanel *m_panel = nullptr;
    PopupView *m_view = nullptr;
    QMetaObject::Connection m_resignObserver;
    quint64 m_showCount = 0;
    // Where the last show placed the panel from: the pointer and the selection.
    QPointF m_lastPoint;
    std::optional<QRectF> m_lastRect;
    // Where the panel was last put, to tell a drag from a click.
    QPoint m_placedAt;
};

} // namespace norvel
