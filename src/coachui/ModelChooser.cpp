/*
 * Lays out a column: a title, a note, a hidden label for the unavailable reason, then one
 * ModelOptionButton per catalogue entry. Each button holds title, size and summary labels that let
 * mouse events through to it. A click passes the entry's variant to the controller's
 * selectWhisperModel if the controller still exists. refresh rewrites only the size labels,
 * pairing them with the catalogue by index. setUnavailableReason switches between showing the
 * buttons and showing the reason or the checking text.
 */
#include "coachui/ModelChooser.h"

#include "coach/AgentController.h"
#include "coachui/CoachPanelStyle.h"
#include "coachui/ModelTexts.h"
#include "ui/NorvelTheme.h"
#include "voice/WhisperTranscriber.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace norvel {
namespace {

// A bordered button whose label is a small layout of texts; the whole
// rectangle takes the click.
class ModelOptionButton : public QAbstractButton
{
public:
    // StrongFocus lets the options be reached from the keyboard. WA_Hover makes the widget repaint
    // on entry and exit, so the underMouse shading updates.
    explicit ModelOptionButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    }

protected:
    // Only the frame is painted here; the child labels draw the text on top. The fill is 10%
    // darker while pressed and 4% darker while hovered. The half-point inset keeps the border
    // stroke inside the widget.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        QColor fill = CoachPanelStyle::rowBackground();
        if (isDown())
            fill = fill.darker(110);
        else if (underMouse())
            fill = fill.darker(104);
        p.fillPath(path, fill);
        // With focus the border uses the accent colour and is 1.5 wide.
        p.setPen(QPen(hasFocus() ? CoachPanelStyle::accent() : NorvelTheme::border(), hasFocus() ? 1.5 : 1.0));
        p.drawPath(path);
    }
};

} // namespace

ModelChooser::ModelChooser(AgentController *controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    using namespace CoachPanelStyle;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_title = label(QStringLiteral("Konuşma modelini seç"), NorvelTheme::font(12, QFont::DemiBold),
                    NorvelTheme::text(), this);
    layout->addWidget(m_title);
    m_note = wrappingLabel(
        QStringLiteral("Model bilgisayarında çalışır; konuşman buluta gitmez. İndirme tek seferlik."),
        NorvelTheme::font(9), mute(), this);
    layout->addWidget(m_note);
    m_unavailable = wrappingLabel(QString(), NorvelTheme::font(11), NorvelTheme::text(), this);
    m_unavailable->setObjectName(QStringLiteral("recognitionUnavailable"));
    // Selectable so the reason text can be copied.
    m_unavailable->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_unavailable->setVisible(false);
    layout->addWidget(m_unavailable);

    // The muted colour is derived against the row background that the option labels sit on.
    const QColor rowMute = mute(rowBackground());
    for (const WhisperModelOption &option : WhisperTranscriber::catalog()) {
        auto *button = new ModelOptionButton(this);
        button->setAccessibleName(option.title);
        auto *inner = new QVBoxLayout(button);
        inner->setContentsMargins(8, 5, 8, 5);
        inner->setSpacing(2);
        auto *top = new QHBoxLayout;
        QLabel *title = label(option.title, NorvelTheme::font(11, QFont::Medium), NorvelTheme::text(), button);
        QLabel *size = label(QString(), NorvelTheme::font(9), rowMute, button);
        top->addWidget(title);
        top->addStretch(1);
        top->addWidget(size);
        inner->addLayout(top);
        QLabel *summary = wrappingLabel(option.summary, NorvelTheme::font(9), rowMute, button);
        inner->addWidget(summary);
        // Letting mouse events pass through the labels makes the whole button rectangle take the
        // press.
        for (QLabel *l : {title, size, summary})
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(button);
        m_buttons << button;
        m_sizes << size;

        // The variant is copied by value, so the lambda does not refer to the loop's element.
        const QString variant = option.variant;
        connect(button, &QAbstractButton::clicked, this, [this, variant] {
            // m_controller is a QPointer; if the controller has been destroyed, the click does
            // nothing.
            if (m_controller)
                m_controller->selectWhisperModel(variant);
        });
    }
    refresh();
}

void ModelChooser::refresh()
{
    const auto &catalog = WhisperTranscriber::catalog();
    // Bounded by both lengths, so a catalogue longer than the buttons built never indexes past
    // m_sizes.
    for (int i = 0; i < catalog.size() && i < m_sizes.size(); ++i)
        m_sizes[i]->setText(ModelTexts::chooserSize(catalog[i]));
}

void ModelChooser::setUnavailableReason(const std::optional<QString> &reason, bool checking)
{
    // Cases: with a reason, the title changes and the reason shows. While checking, the checking
    // text shows, even if a reason is also given. Only with neither are the note and buttons
    // shown.
    const bool offers = !reason && !checking;
    m_title->setText(reason ? QStringLiteral("Dikte başlatılamıyor") : QStringLiteral("Konuşma modelini seç"));
    m_unavailable->setText(checking ? QStringLiteral("Konuşma tanıma programı kontrol ediliyor…")
                                    : reason.value_or(QString()));
    m_unavailable->setVisible(!offers);
    m_note->setVisible(offers);
    for (QAbstractButton *button : m_buttons)
        button->setVisible(offers);
}

} // namespace norvel
