#pragma once

#include "translate/BatchSubmitResult.h"
#include "translate/SelectionFailure.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace norvel {

class AuthManager;

// The small panes only the translation popup shows under its header; each
// renders what it is given and reports through callbacks.

// No selection: how to make one.
class EmptyStateView : public QWidget
{
    Q_OBJECT
public:
    explicit EmptyStateView(const QString &shortcut, QWidget *parent = nullptr);
    void setShortcut(const QString &shortcut);

private:
    QLabel *m_hint;
};

// Signed out: the way to the browser sign-in.
class AuthGateView : public QWidget
{
    Q_OBJECT
public:
    explicit AuthGateView(AuthManager *authManager, QWidget *parent = nullptr);
};

// One "•" row whose text wraps; it takes the font and colour it is given.
class BulletText : public QWidget
{
    Q_OBJECT
public:
    BulletText(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);
};

// Why no selection could be read.
class SelectionFailureView : public QWidget
{
    Q_OBJECT
public:
    // requestAccess / openSettings: the two buttons of the accessibility case.
    SelectionFailureView(SelectionFailure reason, std::function<void()> requestAccess,
                         std::function<void()> openSettings, QWidget *parent = nullptr);
    SelectionFailure reason() const { return m_reason; }

private:
    SelectionFailure m_reason;
};

// The outcome of a word save, with "Kapat" (also Return).
class ResultView : public QWidget
{
    Q_OBJECT
public:
    ResultView(const BatchSubmitResult &result, std::function<void()> onClose, QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::function<void()> m_onClose;
};

// The row of one saved word: status symbol, the word, and its status label.
class ResultRow : public QWidget
{
    Q_OBJECT
public:
    explicit ResultRow(const WordsBatchItemResult &item, QWidget *parent = nullptr);
    // "checkmark.circle.fill" / "exclamationmark.circle.fill" / "xmark.octagon.fill"
    QString symbol() const { return m_symbol; }
    QColor symbolColor() const { return m_symbolColor; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    QColor m_symbolColor;
};

} // namespace norvel
