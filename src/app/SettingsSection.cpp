#include "app/SettingsSection.h"

#include "app/SettingsNote.h"

#include "ui/NorvelTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace norvel {

// The rounded group; it draws the lines between visible rows itself, so a
// row that hides takes its line with it.
class SettingsSection::Group : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(r, 8, 8);
        p.fillPath(path, NorvelTheme::bgSoft());
        p.setPen(QPen(NorvelTheme::border(), 1));
        p.drawPath(path);

        p.setRenderHint(QPainter::Antialiasing, false);
        const QWidget *previous = nullptr;
        for (QObject *child : children()) {
            auto *row = qobject_cast<QWidget *>(child);
            if (!row || row->isHidden())
                continue;
            if (previous) {
                const int y = (previous->geometry().bottom() + row->geometry().top() + 1) / 2;
                p.fillRect(QRect(12, y, width() - 12, 1), NorvelTheme::border());
            }
            previous = row;
        }
    }

    bool event(QEvent *e) override
    {
        // Rows shown or hidden move the lines.
        if (e->type() == QEvent::LayoutRequest)
            update();
        return QWidget::event(e);
    }
};

SettingsSection::SettingsSection(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_titleText(title)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!title.isEmpty()) {
        m_title = new QLabel(this);
        m_title->setTextFormat(Qt::PlainText);
        m_title->setText(title);
        m_title->setFont(NorvelTheme::font(13, QFont::DemiBold));
        m_title->setContentsMargins(4, 0, 0, 0);
        applyTitleColor();
        layout->addWidget(m_title);
    }
    m_group = new Group(this);
    m_rows = new QVBoxLayout(m_group);
    m_rows->setContentsMargins(12, 4, 12, 4);
    m_rows->setSpacing(9);
    layout->addWidget(m_group);
}

void SettingsSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A light/dark switch changes the secondary colour.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyTitleColor();
}

void SettingsSection::applyTitleColor()
{
    if (!m_title)
        return;
    QPalette pal = m_title->palette();
    pal.setColor(QPalette::WindowText, SettingsNote::secondaryColor());
    m_title->setPalette(pal);
}

void SettingsSection::addRow(QWidget *row)
{
    row->setParent(m_group);
    m_rows->addWidget(row);
}

QWidget *SettingsSection::addLabeledRow(const QString &label, QWidget *control)
{
    auto *row = new QWidget(m_group);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 4, 0, 4);
    h->setSpacing(8);
    auto *text = new QLabel(row);
    text->setTextFormat(Qt::PlainText);
    text->setText(label);
    text->setFont(NorvelTheme::font(13));
    text->setWordWrap(true);
    h->addWidget(text, 1);
    control->setParent(row);
    h->addWidget(control, 0, Qt::AlignVCenter);
    addRow(row);
    return row;
}

} // namespace norvel
