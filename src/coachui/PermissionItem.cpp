#include "coachui/PermissionItem.h"

#include "coachui/CoachPanelStyle.h"
#include "coachui/PanelIconLabel.h"
#include "ui/NorvelTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvel {

PermissionItem::PermissionItem(const QString &icon, const QString &title, const QString &detail, QWidget *parent)
    : QFrame(parent)
    , m_iconName(icon)
{
    using namespace CoachPanelStyle;
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    m_icon = new PanelIconLabel(icon, accent(), 13, this);
    m_icon->setFixedWidth(20);
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_title = label(title, NorvelTheme::font(12, QFont::DemiBold), NorvelTheme::text(), this);
    m_detail = wrappingLabel(detail, NorvelTheme::font(10), mute(rowBackground()), this);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    layout->addLayout(texts, 1);

    m_check = new PanelIconLabel(QStringLiteral("checkmark.circle.fill"), green(), 15, this);
    layout->addWidget(m_check, 0, Qt::AlignVCenter);
    m_grant = new QPushButton(QStringLiteral("İzin ver"), this);
    m_grant->setFont(NorvelTheme::font(11, QFont::Medium));
    m_grant->setAccessibleName(title + QStringLiteral(": İzin ver"));
    layout->addWidget(m_grant, 0, Qt::AlignVCenter);
    connect(m_grant, &QPushButton::clicked, this, &PermissionItem::grantRequested);

    setGranted(false);
}

void PermissionItem::setGranted(bool granted)
{
    m_granted = granted;
    m_icon->setIcon(m_iconName, granted ? CoachPanelStyle::green() : CoachPanelStyle::accent());
    m_check->setVisible(granted);
    m_grant->setVisible(!granted);
}

void PermissionItem::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(path, CoachPanelStyle::rowBackground());
}

} // namespace norvel
