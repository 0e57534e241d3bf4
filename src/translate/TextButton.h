#pragma once

#include <QAbstractButton>

namespace norvel {

// A plain button that is only its text, padded, in a given colour ("İptal").
class TextButton : public QAbstractButton
{
    Q_OBJECT
public:
    TextButton(const QString &text, const QColor &color, int hPad, int vPad, QWidget *parent = nullptr);

    QColor textColor() const { return m_color; }
    void setTextColor(const QColor &color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    int m_hPad;
    int m_vPad;
};

} // namespace norvel
