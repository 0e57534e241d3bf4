#pragma once

#include <QTextEdit>

namespace norvel {

// A block of plain text that wraps to its width, grows to show every line and
// can be selected for copying. A word too long for a line is broken anywhere,
// so no selection runs past the pane's edge. It never scrolls by itself.
class SelectableText : public QTextEdit
{
    Q_OBJECT
public:
    explicit SelectableText(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return toPlainText(); }
    QColor textColor() const;
    void setTextColor(const QColor &color);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
};

} // namespace norvel
