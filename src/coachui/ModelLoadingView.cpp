/*
 * Shows an icon, a status line and a percentage in one row, a thin progress bar, and a note below.
 * set fills all of them in one call. The progress value switches the bar between determinate and
 * busy, and whether a note is given decides whether the note label shows.
 */
#include "coachui/ModelLoadingView.h"

#include "coachui/CoachPanelStyle.h"
#include "coachui/PanelIconLabel.h"
#include "ui/NorvelTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace norvel {

namespace {
// The finer 0…1000 range moves the bar smoothly: 0.4275 sets value 428 while the label reads 42%.
constexpr int barSteps = 1000;
}

ModelLoadingView::ModelLoadingView(QWidget *parent)
    : QWidget(parent)
{
    using namespace CoachPanelStyle;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    m_icon = new PanelIconLabel(QStringLiteral("waveform.circle"), mute(), 12, this);
    m_status = wrappingLabel(QString(), NorvelTheme::font(11), mute(), this);
    m_percent = label(QString(), NorvelTheme::monospacedFont(11, QFont::DemiBold), mute(), this);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addWidget(m_status, 1, Qt::AlignVCenter);
    row->addWidget(m_percent, 0, Qt::AlignVCenter);
    layout->addLayout(row);

    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    layout->addWidget(m_bar);

    m_note = wrappingLabel(QString(), NorvelTheme::font(9), mute(), this);
    layout->addWidget(m_note);
}

void ModelLoadingView::set(const QString &status, std::optional<double> progress, const std::optional<QString> &note)
{
    m_status->setText(status);
    if (progress) {
        // Out-of-range input is clamped: 1.3 shows 100% and a full bar, and a negative value shows
        // 0%.
        const double p = std::clamp(*progress, 0.0, 1.0);
        // Whole percent, cut towards zero: 0.427 reads 42%.
        m_percent->setText(QString::number(int(std::trunc(p * 100.0))) + QStringLiteral("%"));
        m_percent->setVisible(true);
        m_bar->setRange(0, barSteps);
        m_bar->setValue(int(std::lround(p * barSteps)));
    } else {
        // Without a progress value the percentage is emptied and hidden, not left at its last
        // number.
        m_percent->clear();
        m_percent->setVisible(false);
        // A range of 0…0 is the busy bar.
        m_bar->setRange(0, 0);
    }
    m_note->setText(note.value_or(QString()));
    // The note shows whenever one is given, even an empty string.
    m_note->setVisible(note.has_value());
}

} // namespace norvel
