#pragma once

#include <QScrollArea>

class QLabel;

namespace norvel {

// A wrapping text as tall as it needs up to a cap, scrolling beyond it.
class CappedTextBox : public QScrollArea
{
    Q_OBJECT
public:
    CappedTextBox(int maxHeight, const QFont &font, const QColor &color, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;
    QLabel *label() const { return m_label; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutLabel();

    QLabel *m_label;
    int m_maxHeight;
};

} // namespace norvel
