#include "translate/PopupController.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/WindowActivation.h"
#include "shell/HotkeySettings.h"
#include "translate/AppState.h"
#include "translate/NorvelFloatingPanel.h"
#include "translate/PopupView.h"
#include "ui/FreshLayout.h"

#include <QVBoxLayout>

#include <functional>

namespace norvel {
namespace {

constexpr int panelWidth = 360;
constexpr int panelHeight = 280;
constexpr qreal pointerOffset = 12;
constexpr qreal rectGap = 8;
constexpr qreal edgeMargin = 8;

// NSMouseInRect, unflipped: the left and top edges belong to the rectangle.
bool mouseInRect(QPointF p, const QRectF &r)
{
    return p.x() >= r.left() && p.x() < r.left() + r.width() && p.y() > r.top() && p.y() <= r.top() + r.height();
}

// NSPointInRect: the left and bottom edges belong to the rectangle.
bool pointInRect(QPointF p, const QRectF &r)
{
    return p.x() >= r.left() && p.x() < r.left() + r.width() && p.y() >= r.top() && p.y() < r.top() + r.height();
}

// Keeps a panel inside a visible frame (y up: top() is the lowest y) with the
// margins, flipping it to flipY when it would leave the bottom.
QPointF clamped(QPointF origin, QSizeF size, const QRectF &visible, qreal flipY)
{
    qreal x = origin.x();
    qreal y = origin.y();
    const qreal minX = visible.left(), maxX = visible.left() + visible.width();
    const qreal minY = visible.top(), maxY = visible.top() + visible.height();
    if (x + size.width() > maxX)
        x = maxX - size.width() - edgeMargin;
    if (x < minX)
        x = minX + edgeMargin;
    if (y < minY)
        y = flipY;
    if (y + size.height() > maxY)
        y = maxY - size.height() - edgeMargin;
    return {x, y};
}

} // namespace

PopupController::PopupController(QObject *parent) : QObject(parent) {}

AppState *PopupController::appState() const
{
    return m_appState;
}

void PopupController::setAppState(AppState *appState)
{
    m_appState = appState;
}

void PopupController::setHotkeySettings(HotkeySettings *hotkeySettings)
{
    m_hotkeySettings = hotkeySettings;
}

PopupController::~PopupController()
{
    disconnect(m_resignObserver);
    delete m_panel;
}

std::optional<PopupController::Screen> PopupController::screenFor(QPointF point, const std::optional<QRectF> &rect,
                                                                  const QList<Screen> &screens,
                                                                  const std::optional<Screen> &mainScreen)
{
    for (const Screen &s : screens)
        if (rect ? pointInRect(rect->center(), s.frame) : mouseInRect(point, s.frame))
            return s;
    return mainScreen;
}

QPointF PopupController::originNear(QPointF point, QSizeF size, const QList<Screen> &screens,
                                    const std::optional<Screen> &mainScreen)
{
    const QPointF origin(point.x() + pointerOffset, point.y() - pointerOffset - size.height());
    const std::optional<Screen> screen = screenFor(point, std::nullopt, screens, mainScreen);
    if (!screen)
        return origin;
    return clamped(origin, size, screen->visibleFrame, point.y() + pointerOffset);
}

QPointF PopupController::originBelow(const QRectF &rect, QSizeF size, const QList<Screen> &screens,
                                     const std::optional<Screen> &mainScreen)
{
    const QPointF origin(rect.center().x() - size.width() / 2, rect.top() - rectGap - size.height());
    const std::optional<Screen> screen = screenFor(rect.center(), rect, screens, mainScreen);
    if (!screen)
        return origin;
    return clamped(origin, size, screen->visibleFrame, rect.top() + rect.height() + rectGap);
}

void PopupController::ensurePanel()
{
    if (m_panel || !m_appState)
        return;
    auto *panel = new NorvelFloatingPanel;
    QPointer<PopupController> self(this);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new PopupView(
        m_appState,
        [self] {
            if (self)
                self->hide();
        },
        m_hotkeySettings, nullptr, panel);
    layout->addWidget(view);
    panel->resize(panelWidth, panelHeight);
    // The panel follows the size the view asks for and, while shown, is
    // placed again for it, so growth neither covers the selection nor leaves
    // the screen. Asked once the view's pane switch has settled: a size taken
    // in the middle of it is the old pane's, and the new pane would get its
    // spare room spread into the header.
    connect(
        view, &PopupView::preferredSizeChanged, this,
        [self] {
            if (self)
                self->fitPanel();
        },
        Qt::QueuedConnection);
    m_view = view;

    // A click into another window hides the popup; a focus that comes back
    // within the delay (a menu of the window manager, a brief grab) does not.
    // A check made before the panel was shown again belongs to the earlier
    // showing: the new one has not had its chance to take the focus yet.
    m_resignObserver = connect(panel, &NorvelFloatingPanel::resignedKey, this, [self] {
        const quint64 showing = self->m_showCount;
        platform::Clock::instance().callAfter(platform::Millis(resignCheckDelayMs), self, [self, showing] {
            if (!self || !self->m_panel || self->m_showCount != showing)
                return;
            if (!self->m_panel->isActiveWindow())
                self->hide();
        });
    });
    m_panel = panel;
}

void PopupController::placeAt(NorvelFloatingPanel *panel, QPointF origin)
{
    const QSizeF size(panel->size());
    const QRectF frame = platform::ScreenGeometry::fromWindowSystem(QRectF(origin, size));
    panel->move(frame.topLeft().toPoint());
    m_placedAt = panel->pos();
}

QSize PopupController::preferredPanelSize() const
{
    layOutAfresh(m_view);
    return m_view->sizeHint();
}

void PopupController::fitPanel()
{
    if (!m_panel || !m_view)
        return;
    // Laid out already: a view on screen answers for its current content,
    // and asking afresh here would request yet another layout pass.
    const QSize size = m_view->sizeHint();
    if (size != m_panel->size())
        m_panel->resize(size);
    // Placed again even at an unchanged size: the panel's own layout may
    // have grown it already, keeping its top edge. A panel the user has
    // dragged stays where they put it.
    if (!m_panel->isVisible() || (m_panel->wasMovedByUser() && m_panel->pos() != m_placedAt))
        return;
    if (m_lastRect)
        positionPanel(m_panel, *m_lastRect);
    else
        positionPanel(m_panel, m_lastPoint);
}

void PopupController::positionPanel(NorvelFloatingPanel *panel, QPointF near)
{
    placeAt(panel, originNear(near, QSizeF(panel->size()), platform::ScreenGeometry::screens(),
                              platform::ScreenGeometry::mainScreen()));
}

void PopupController::positionPanel(NorvelFloatingPanel *panel, const QRectF &below)
{
    placeAt(panel, originBelow(below, QSizeF(panel->size()), platform::ScreenGeometry::screens(),
                               platform::ScreenGeometry::mainScreen()));
}

void PopupController::show(QPointF point, std::optional<QRectF> rect)
{
    ensurePanel();
    if (!m_panel)
        return;
    // Placed at the size it will show with, so it lands inside the screen.
    ++m_showCount;
    m_lastPoint = point;
    m_lastRect = rect;
    m_panel->setMovedByUser(false);
    if (m_view) {
        // The scrolling part's cap follows the screen the panel goes to.
        const auto screen =
            screenFor(point, rect, platform::ScreenGeometry::screens(), platform::ScreenGeometry::mainScreen());
        m_view->setVisibleScreenHeight(screen ? std::optional<double>(screen->visibleFrame.height()) : std::nullopt);
        m_panel->resize(preferredPanelSize());
    }
    if (rect)
        positionPanel(m_panel, *rect);
    else
        positionPanel(m_panel, point);
    // The first focus is the view itself: one that landed on the layout
    // toggle, unseen, would let Space change the layout.
    if (m_view)
        m_view->setFocus(Qt::OtherFocusReason);
    m_panel->show();
    platform::WindowActivation::activate(m_panel);
    nlog(rect ? QStringLiteral("[Popup] gösterildi: seçimin altında") : QStringLiteral("[Popup] gösterildi: fare konumunda"));
    Q_EMIT shown();
}

bool PopupController::isShown() const { return m_panel && m_panel->isVisible(); }

void PopupController::hide()
{
    if (m_panel && m_panel->isVisible()) {
        m_panel->hide();
        nlog(QStringLiteral("[Popup] gizlendi"));
    }
    if (m_appState)
        m_appState->clearPending();
    Q_EMIT hidden();
}

} // namespace norvel
