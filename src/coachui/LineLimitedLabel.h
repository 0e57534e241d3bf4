#pragma once

#include <QLabel>

namespace norvel {

// A wrapping plain-text label cut to a number of lines, the last one ending in
// an ellipsis when the text goes on.
class LineLimitedLabel : public QLabel
{
    Q_OBJECT
public:
    LineLimitedLabel(int maxLines, QWidget *parent = nullptr);

    int maxLines() const { return m_maxLines; }
    // The lines the text takes at the given width, before the cut.
    int lineCount(int width) const;

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_maxLines;
};

} // namespace norvel
