#pragma once

#include <QFont>
#include <QWidget>

#include <functional>

namespace norvel {

class ClickCatcher;

// The speaking bubble's caption: the reply in 13-point semibold white, lines
// centred in a fixed width of 440 points, at most 12 lines (the twelfth ends
// in an ellipsis when more would follow). Its first brightLength UTF-16 code
// units are drawn bright, the rest dim. A click catcher covers it.
class HUDCaption : public QWidget
{
    Q_OBJECT
public:
    static constexpr int fixedWidth = 440;
    static constexpr int maxLines = 12;

    HUDCaption(std::function<void()> onLeft, std::function<void()> onRight, QWidget *parent = nullptr);

    void setCaption(const QString &text, qsizetype brightLength);
    QString text() const { return m_text; }
    qsizetype brightLength() const { return m_bright; }
    // Lines drawn (at most maxLines).
    int lineCount() const { return int(m_lines.size()); }
    ClickCatcher *clickCatcher() const { return m_catcher; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Line
    {
        qsizetype start = 0; // in m_text
        QString text;        // as drawn (the last may be elided)
    };
    void relayout();

    QString m_text;
    qsizetype m_bright = 0;
    QFont m_font;
    QList<Line> m_lines;
    int m_lineHeight = 0;
    ClickCatcher *m_catcher = nullptr;
};

} // namespace norvel
