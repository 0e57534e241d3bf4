#include "translate/NorvelFloatingPanel.h"

#include "platform/FloatingWindow.h"
#include "ui/NorvelTheme.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QWindow>

namespace norvel {
namespace {

constexpr qreal cornerRadius = 12;
constexpr qreal borderWidth = 0.5;

QPainterPath bodyPath(const QRectF &rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, cornerRadius, cornerRadius);
    return path;
}

} // namespace

NorvelFloatingPanel::NorvelFloatingPanel(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setAutoFillBackground(false);
    setWindowTitle(QStringLiteral("Norvel"));
}

void NorvelFloatingPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow())
        Q_EMIT resignedKey();
}

void NorvelFloatingPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    painter.fillPath(bodyPath(body), NorvelTheme::bg());
    // The separator colour of the desktop's palette.
    painter.setPen(QPen(palette().color(QPalette::Mid), borderWidth));
    painter.drawPath(bodyPath(body));
}

void NorvelFloatingPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Without a compositor a window cannot be see-through; a mask gives it
    // its rounded corners on any desktop.
    setMask(QRegion(bodyPath(QRectF(rect())).toFillPolygon().toPolygon()));
}

void NorvelFloatingPanel::showEvent(QShowEvent *event)
{
    // Sent before the window is mapped, at every showing: some window
    // managers (fluxbox) list a utility window in the task bar, and the
    // states go when the window is withdrawn.
    if (windowHandle() && !event->spontaneous())
        platform::FloatingWindow::keepOffTaskbar(windowHandle());
    QWidget::showEvent(event);
}

void NorvelFloatingPanel::mousePressEvent(QMouseEvent *event)
{
    // A press that no control took lands here: move the panel with it.
    if (event->button() == Qt::LeftButton && windowHandle()) {
        m_movedByUser = true;
        windowHandle()->startSystemMove();
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace norvel
