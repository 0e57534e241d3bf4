#pragma once

#include <QAbstractButton>

namespace norvel {

// A plain 22 x 22 button showing one symbol in the muted text colour; the
// whole square takes the click. The popup header's layout toggle and close.
class SymbolButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit SymbolButton(const QString &symbol, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);

    QSize sizeHint() const override { return QSize(22, 22); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
};

} // namespace norvel
