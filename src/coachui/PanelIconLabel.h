#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

namespace norvel {

// One of the coach panel's symbols at a given size and colour. It remembers
// which symbol and colour it shows, so a test can ask.
class PanelIconLabel : public QLabel
{
    Q_OBJECT
public:
    PanelIconLabel(const QString &name, const QColor &color, int size, QWidget *parent = nullptr);

    void setIcon(const QString &name, const QColor &color);
    QString iconName() const { return m_name; }
    QColor iconColor() const { return m_color; }

private:
    QString m_name;
    QColor m_color;
    int m_size;
};

} // namespace norvel
