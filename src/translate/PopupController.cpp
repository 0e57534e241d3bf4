#include "translate/PopupController.h"

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/WindowActivation.h"
#include "translate/AppState.h"
#include "translate/NorvelFloatingPanel.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace norvel {
namespace {

constexpr int panelWidth = 360;
constexpr int panelHeight = 280;
constexpr qreal pointerOffset = 12;
constexpr qreal rectGap = 8;
constexpr qreal edgeMargin = 8;

// The popup's content until the translation views join: the selection and
// its translation as plain text, and a close button.
class PlaceholderContent : public QWidget
{
public:
    PlaceholderContent(AppState *model, std::function<void()> onClose, QWidget *parent)
        : QWidget(parent), m_model(model)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 14, 16, 14);
        m_selection = new QLabel(this);
        m_translation = new QLabel(this);
        m_translation->setObjectName(QStringLiteral("translation"));
        for (QLabel *label : {m_selection, m_translation}) {
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            layout->addWidget(label);
        }
        layout->addStretch(1);
        auto *close = new QPushButton(QStringLiteral("Kapat"), this);
        connect(close, &QPushButton::clicked, this, [onClose = std::move(onClose)] { onClose(); });
        layout->addWidget(close, 0, Qt::AlignRight);
        connect(model, &AppState::changed, this, &PlaceholderContent::refresh);
        refresh();
    }

private:
    void refresh()
    {
        if (!m_model)
            return;
        m_selection->setText(m_model->selectedText());
        if (m_model->translationLoading())
            m_translation->setText(QStringLiteral("…"));
        else
            m_translation->setText(m_model->translation().value_or(m_model->translationError().value_or(QString())));
    }

    QPointer<AppState> m_model;
    QLabel *m_selection = nullptr;
    QLabel *m_translation = nullptr;
};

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

PopupController::~PopupController()
{
    disconnect(m_resignObserver);
    delete m_panel;
}

QPointF PopupController::originNear(QPointF point, QSizeF size, const QList<Screen> &screens,
                                    const std::optional<Screen> &mainScreen)
{
    const QPointF origin(point.x() + pointerOffset, point.y() - pointerOffset - size.height());
    std::optional<Screen> screen;
    for (const Screen &s : screens) {
        if (mouseInRect(point, s.frame)) {
            screen = s;
            break;
        }
    }
    if (!screen)
        screen = mainScreen;
    if (!screen)
        return origin;
    return clamped(origin, size, screen->visibleFrame, point.y() + pointerOffset);
}

QPointF PopupController::originBelow(const QRectF &rect, QSizeF size, const QList<Screen> &screens,
                                     const std::optional<Screen> &mainScreen)
{
    const QPointF origin(rect.center().x() - size.width() / 2, rect.top() - rectGap - size.height());
    std::optional<Screen> screen;
    for (const Screen &s : screens) {
        if (pointInRect(rect.center(), s.frame)) {
            screen = s;
            break;
        }
    }
    if (!screen)
        screen = mainScreen;
    if (!screen)
        return origin;
    return clamped(origin, size, screen->visibleFrame, rect.top() + rect.height() + rectGap);
}

void PopupController::ensurePanel()
{
    if (m_panel || !m_appState)
        return;
    auto *panel = new NorvelFloatingPanel;
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<PopupController> self(this);
    layout->addWidget(new PlaceholderContent(
        m_appState,
        [self] {
            if (self)
                self->hide();
        },
        panel));
    panel->resize(panelWidth, panelHeight);

    // A click into another window hides the popup; a focus that comes back
    // within the delay (a menu of the window manager, a brief grab) does not.
    m_resignObserver = connect(panel, &NorvelFloatingPanel::resignedKey, this, [self] {
        platform::Clock::instance().callAfter(platform::Millis(resignCheckDelayMs), self, [self] {
            if (!self || !self->m_panel)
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
    if (rect)
        positionPanel(m_panel, *rect);
    else
        positionPanel(m_panel, point);
    m_panel->show();
    platform::WindowActivation::activate(m_panel);
    nlog(rect ? QStringLiteral("[Popup] gösterildi: seçimin altında") : QStringLiteral("[Popup] gösterildi: fare konumunda"));
    Q_EMIT shown();
}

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
