#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;

namespace norvel {

class PanelIconLabel;

// A model's download or load: a status line with the percentage done (when
// known), a bar that is determinate with a progress and busy without one, and
// an optional note below.
class ModelLoadingView : public QWidget
{
    Q_OBJECT
public:
    explicit ModelLoadingView(QWidget *parent = nullptr);

    void set(const QString &status, std::optional<double> progress, const std::optional<QString> &note);

    QLabel *statusLabel() const { return m_status; }
    QLabel *percentLabel() const { return m_percent; }
    QProgressBar *bar() const { return m_bar; }
    QLabel *noteLabel() const { return m_note; }

private:
    PanelIconLabel *m_icon = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_percent = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_note = nullptr;
};

} // namespace norvel
