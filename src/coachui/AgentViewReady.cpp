// The ready stage of the coach panel: status, push-to-talk hint, model menu,
// transcript and reply, composer, voice progress, voice choice, speed, the
// hint towards a more natural voice, and the last error.
#include "coachui/AgentView.h"

#include "coach/AgentController.h"
#include "coachui/CappedTextBox.h"
#include "coachui/CoachPanelStyle.h"
#include "coachui/LineLimitedLabel.h"
#include "coachui/ModelLoadingView.h"
#include "coachui/ModelMenu.h"
#include "coachui/PanelIconLabel.h"
#include "shell/HotkeySettings.h"
#include "ui/NorvelTheme.h"
#include "voice/LocalSpeaker.h"
#include "voice/SpeechManager.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace norvel {
namespace {

// The range the speed slider maps onto. The speed label shows the rate doubled, so 0.25 reads
// "0.5x" and 0.75 reads "1.5x".
constexpr float minRate = 0.25f;
constexpr float maxRate = 0.75f;
// The slider's integer range is 0 to sliderSteps. Value 500 maps to 0.25 + 0.5 × 500/1000 = 0.5,
// and the label then shows "1.0x".
constexpr int sliderSteps = 1000;
// The same cap is passed to both the transcript box and the reply box, so the two are limited
// alike.
constexpr int boxMaxHeight = 150;

// The filled circle beside the coach's status.
class StatusDot : public QWidget
{
public:
    // Drawing an ellipse in a fixed 7×7 rectangle gives a circle rather than an oval, whatever the
    // layout offers.
    explicit StatusDot(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(7, 7);
    }
    // Every state signal reaches refresh, so the early return skips a repaint when the colour
    // stays the same.
    void setColor(const QColor &color)
    {
        if (color == m_color)
            return;
        m_color = color;
        update();
    }

protected:
    // With no pen, only the antialiased fill is drawn, so the dot has no outline.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_color;
};

// The popover shortcut on a small soft rounded chip.
class ShortcutChip : public QLabel
{
public:
    // The text is set as plain text, so a shortcut string is shown as typed and never parsed as
    // rich text.
    explicit ShortcutChip(QWidget *parent)
        : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setFont(NorvelTheme::monospacedFont(10, QFont::DemiBold));
        setContentsMargins(6, 1, 6, 1);
        setAlignment(Qt::AlignCenter);
        CoachPanelStyle::setTextColor(this, NorvelTheme::text());
    }

protected:
    // The painter lives in an inner scope so that it ends before QLabel::paintEvent opens its own
    // painter on the same widget. The rounded background is drawn first and the text goes on top.
    void paintEvent(QPaintEvent *event) override
    {
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 4, 4);
            p.fillPath(path, CoachPanelStyle::rowBackground());
        }
        QLabel::paintEvent(event);
    }
};

// A square button of the given size that shows no frame until hovered. Callers set its icon and
// icon size.
QToolButton *symbolButton(QWidget *parent, int frame)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFixedSize(frame, frame);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Adds pixmaps at device pixel ratios 1 and 2, so QIcon can pick a sharp one on high-density
// screens.
QIcon tintedIcon(const QString &name, const QColor &color, int size)
{
    QIcon icon;
    for (qreal dpr : {1.0, 2.0})
        icon.addPixmap(CoachPanelStyle::icon(name, color, size, dpr));
    return icon;
}

// Returns the row widget and hands its layout back through the out-parameter. Zero margins keep
// each row flush with the stage's edges.
QWidget *row(QWidget *parent, int spacing, QHBoxLayout **layout)
{
    auto *w = new QWidget(parent);
    *layout = new QHBoxLayout(w);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return w;
}

// The sentence the play button speaks as a sample of the chosen voice.
const QString sampleSentence = QStringLiteral("Hi! I'm your English coach. Let's practice together.");

} // namespace

// The order in which items are added is their top-to-bottom order. visibleReadyItems walks the
// same list in the same order, so the two lists must change together.
QWidget *AgentView::buildReadyStage()
{
    using namespace CoachPanelStyle;
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // The build helpers fill the member pointers that refreshReadyStage uses without checking
    // them. The constructor builds every stage before its first refresh().
    m_statusRow = buildStatusRow(page);
    m_hint = label(QString(), NorvelTheme::font(9), mute(), page);
    m_modelRow = new ModelMenu(m_controller, page);
    m_transcript = new CappedTextBox(boxMaxHeight, NorvelTheme::font(12), mute(), page);
    m_reply = new CappedTextBox(boxMaxHeight, NorvelTheme::font(12), NorvelTheme::text(), page);
    m_composerRow = buildComposerRow(page);
    m_voiceProgress = new ModelLoadingView(page);
    m_voiceRow = buildVoiceRow(page);
    m_speedRow = buildSpeedRow(page);
    m_errorLine = new LineLimitedLabel(3, page);
    m_errorLine->setFont(NorvelTheme::font(10));
    setTextColor(m_errorLine, warningText());
    for (QWidget *item : {m_statusRow, static_cast<QWidget *>(m_hint), static_cast<QWidget *>(m_modelRow),
                          static_cast<QWidget *>(m_transcript), static_cast<QWidget *>(m_reply), m_composerRow,
                          static_cast<QWidget *>(m_voiceProgress), m_voiceRow, m_speedRow,
                          static_cast<QWidget *>(m_errorLine)})
        layout->addWidget(item);
    return page;
}

QWidget *AgentView::buildStatusRow(QWidget *parent)
{
    QHBoxLayout *layout = nullptr;
    QWidget *w = row(parent, 6, &layout);
    m_statusDot = new StatusDot(w);
    m_statusText = CoachPanelStyle::label(QString(), NorvelTheme::font(11, QFont::Medium), CoachPanelStyle::mute(), w);
    m_shortcutChip = new ShortcutChip(w);
    layout->addWidget(m_statusDot, 0, Qt::AlignVCenter);
    layout->addWidget(m_statusText, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(m_shortcutChip, 0, Qt::AlignVCenter);
    return w;
}

QWidget *AgentView::buildComposerRow(QWidget *parent)
{
    QHBoxLayout *layout = nullptr;
    QWidget *w = row(parent, 6, &layout);
    m_micButton = symbolButton(w, 22);
    m_micButton->setIconSize(QSize(16, 16));
    m_micButton->setAccessibleName(QStringLiteral("Mikrofon"));
    m_composer = new QLineEdit(w);
    m_composer->setPlaceholderText(QStringLiteral("Veya yaz..."));
    m_composer->setFont(NorvelTheme::font(12));
    m_sendButton = symbolButton(w, 22);
    m_sendButton->setIconSize(QSize(18, 18));
    m_sendButton->setIcon(tintedIcon(QStringLiteral("arrow.up.circle.fill"), CoachPanelStyle::accent(), 18));
    m_sendButton->setAccessibleName(QStringLiteral("Gönder"));
    layout->addWidget(m_micButton, 0, Qt::AlignVCenter);
    layout->addWidget(m_composer, 1, Qt::AlignVCenter);
    layout->addWidget(m_sendButton, 0, Qt::AlignVCenter);

    // The button calls through the public toggleMic function, so a replaced action is used too. An
    // empty function is skipped.
    connect(m_micButton, &QToolButton::clicked, this, [this] {
        if (toggleMic)
            toggleMic();
    });
    // textEdited fires only for the user's own edits, not for setText. refreshReadyStage can
    // therefore copy the state's text into the field without it being written back in a loop.
    connect(m_composer, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_state)
            m_state->setComposerText(text);
    });
    // Return submits even blank text: the controller ignores it.
    connect(m_composer, &QLineEdit::returnPressed, this, [this] {
        if (m_controller)
            m_controller->submitComposer();
    });
    // The send button is only enabled for non-blank text (see refreshReadyStage), while Return
    // submits whatever is typed.
    connect(m_sendButton, &QToolButton::clicked, this, [this] {
        if (m_controller)
            m_controller->submitComposer();
    });
    return w;
}

QWidget *AgentView::buildVoiceRow(QWidget *parent)
{
    QHBoxLayout *layout = nullptr;
    QWidget *w = row(parent, 6, &layout);
    layout->addWidget(new PanelIconLabel(QStringLiteral("speaker.wave.2.fill"), CoachPanelStyle::mute(), 9, w), 0,
                      Qt::AlignVCenter);
    m_voicePicker = new QComboBox(w);
    m_voicePicker->setFont(NorvelTheme::font(10));
    m_voicePicker->setModel(new QStandardItemModel(m_voicePicker));
    m_voicePicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_voicePicker->setMinimumContentsLength(12);
    m_voicePicker->setAccessibleName(QStringLiteral("Ses"));
    layout->addWidget(m_voicePicker, 1, Qt::AlignVCenter);
    m_playButton = symbolButton(w, 18);
    m_playButton->setIconSize(QSize(12, 12));
    m_playButton->setIcon(tintedIcon(QStringLiteral("play.circle"), CoachPanelStyle::accent(), 12));
    m_playButton->setToolTip(QStringLiteral("Seçili sesi örnek cümleyle dinle"));
    m_playButton->setAccessibleName(m_playButton->toolTip());
    layout->addWidget(m_playButton, 0, Qt::AlignVCenter);

    // activated fires only on a user's choice, not on setCurrentIndex from a refresh. Header rows
    // carry empty values and are skipped, and the bounds check guards against an index past
    // m_voiceValues.
    connect(m_voicePicker, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < m_voiceValues.size() && !m_voiceValues[index].isEmpty())
            setVoiceSelection(m_voiceValues[index]);
    });
    connect(m_playButton, &QToolButton::clicked, this, [this] {
        // The sample plays only while the microphone rests; the button itself
        // is never disabled.
        if (m_controller && m_state && m_state->micState() == MicState::idle)
            m_controller->speakReply(sampleSentence, false);
    });
    return w;
}

QWidget *AgentView::buildSpeedRow(QWidget *parent)
{
    using namespace CoachPanelStyle;
    QHBoxLayout *layout = nullptr;
    QWidget *w = row(parent, 6, &layout);
    layout->addWidget(new PanelIconLabel(QStringLiteral("tortoise.fill"), mute(), 9, w), 0, Qt::AlignVCenter);
    m_speedSlider = new QSlider(Qt::Horizontal, w);
    m_speedSlider->setRange(0, sliderSteps);
    m_speedSlider->setFixedHeight(16);
    m_speedSlider->setAccessibleName(QStringLiteral("Konuşma hızı"));
    layout->addWidget(m_speedSlider, 1, Qt::AlignVCenter);
    layout->addWidget(new PanelIconLabel(QStringLiteral("hare.fill"), mute(), 9, w), 0, Qt::AlignVCenter);
    m_speedLabel = label(QString(), NorvelTheme::monospacedFont(9), mute(), w);
    m_speedLabel->setFixedWidth(44);
    m_speedLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_speedLabel, 0, Qt::AlignVCenter);

    // Maps the slider value linearly onto the rate. For example, 250 gives 0.25 + 0.5 × 0.25 =
    // 0.375. A refresh blocks this signal while it moves the slider.
    connect(m_speedSlider, &QSlider::valueChanged, this, [this](int value) {
        if (m_state)
            m_state->setSpeechRate(minRate + (maxRate - minRate) * float(value) / float(sliderSteps));
    });
    return w;
}

// A coach shortcut that does not work says so in the shortcut line, where
// the user would otherwise read a key that does nothing.
void AgentView::showShortcutWarning()
{
    // The warning overrides the push-to-talk text and forces the hint visible, so it must run
    // after the hint is set. Word wrap is switched on here and is not switched back off in this
    // file.
    const std::optional<QString> warning = m_state->shortcutWarning();
    if (!warning)
        return;
    m_hint->setWordWrap(true);
    m_hint->setText(*warning);
    m_hint->setVisible(true);
}

// Runs only from refresh while the stage is ready. It rereads every value from the state each
// time, so the order of the numbered sections is the order the rows are updated.
void AgentView::refreshReadyStage()
{
    const bool processing = m_state->isProcessing();
    const MicState mic = m_state->micState();
    const bool granted = m_state->micPermission() == MicPermission::granted;

    // 1. Status.
    static_cast<StatusDot *>(m_statusDot)->setColor(dotColor());
    m_statusText->setText(statusLabel());
    m_shortcutChip->setText(popoverShortcutDisplay());

    // 2. Push-to-talk hint.
    if (mic == MicState::listening)
        m_hint->setText(QStringLiteral("Bitir + gönder: ") + pushToTalkDisplay());
    else if (mic == MicState::idle && granted)
        m_hint->setText(QStringLiteral("Bas-konuş (aç/kapa): ") + pushToTalkDisplay());
    // The hint is hidden while processing or while the microphone is idle without permission. Its
    // text is then left as it was, but it is not seen.
    m_hint->setVisible(mic == MicState::listening || (mic == MicState::idle && granted));
    showShortcutWarning();

    // 3. Model menu.
    m_modelRow->refresh();

    // 4, 5. Transcript and reply.
    m_transcript->setText(m_state->liveTranscript());
    m_transcript->setVisible(!m_state->liveTranscript().isEmpty());
    m_reply->setText(m_state->lastReply());
    m_reply->setVisible(!m_state->lastReply().isEmpty());

    // 6. Composer.
    m_micIcon = mic == MicState::listening ? QStringLiteral("mic.fill") : QStringLiteral("mic");
    m_micButton->setIcon(tintedIcon(m_micIcon, mic == MicState::listening ? CoachPanelStyle::red()
                                                                           : CoachPanelStyle::accent(), 16));
    // The microphone cannot be toggled while an answer is being made or before the permission is
    // granted.
    m_micButton->setEnabled(!processing && granted);
    // Text is only set when it differs, because setText on every refresh would move the cursor
    // while the user types.
    if (m_composer->text() != m_state->composerText())
        m_composer->setText(m_state->composerText());
    // Disabling the focused field would hand the keyboard to the next
    // control, the voice picker, whose type-ahead would switch the voice with
    // the user's next message. The panel holds the keyboard meanwhile and
    // gives it back, unless the user has taken it elsewhere.
    if (processing && m_composer->hasFocus()) {
        setFocus(Qt::OtherFocusReason);
        m_composerLentFocus = true;
    }
    m_composer->setEnabled(!processing);
    // std::exchange clears the flag either way. The field only gets the focus back if the panel
    // still holds it, that is, if the user has not moved on.
    if (!processing && std::exchange(m_composerLentFocus, false) && hasFocus())
        m_composer->setFocus(Qt::OtherFocusReason);
    // Blank or whitespace-only text leaves the send button disabled.
    m_sendButton->setEnabled(!processing && !m_state->composerText().trimmed().isEmpty());

    // 7. On-device voice download.
    if (const auto status = m_state->ttsStatus())
        m_voiceProgress->set(*status, m_state->ttsProgress(), std::nullopt);
    // The progress row exists only while the state reports a voice-download status.
    m_voiceProgress->setVisible(m_state->ttsStatus().has_value());

    // 8. Voice.
    refreshVoicePicker();

    // 9. Speed.
    {
        // The blocker keeps valueChanged from writing the rounded slider position back into the
        // state. A rate of 0.5 gives (0.25 / 0.5) × 1000 = 500.
        const QSignalBlocker block(m_speedSlider);
        // An out-of-range stored rate pins the slider at an end. The label below still shows the
        // unclamped rate.
        const float rate = std::clamp(m_state->speechRate(), minRate, maxRate);
        m_speedSlider->setValue(int(std::lround((rate - minRate) / (maxRate - minRate) * sliderSteps)));
    }
    // One decimal of twice the rate: 0.375 shows as "0.8x".
    m_speedLabel->setText(QString::asprintf("%.1fx", double(m_state->speechRate()) * 2.0));

    // 10. The hint towards a more natural system voice has nothing to point
    // at here: the system voices are espeak-ng's, none of them natural.

    // 11. The last error.
    const auto error = m_state->errorMessage();
    m_errorLine->setText(error.value_or(QString()));
    m_errorLine->setVisible(error.has_value());
    m_errorLine->updateGeometry();
}

void AgentView::refreshVoicePicker()
{
    // A download in progress counts as offering the on-device voices, even before the speaker is
    // ready.
    const bool downloading = m_state->ttsStatus().has_value();
    const LocalSpeaker *speaker = m_controller ? m_controller->localSpeaker().get() : nullptr;
    // The on-device voices are offered once their model is ready or on its
    // way. Without one, replies use the system voice whatever is stored.
    const bool offerAi = downloading || (speaker && speaker->isReady());

    QStringList texts;
    QStringList values;
    // Each section starts with a header row whose value is empty, so texts and values stay the
    // same length and are index-aligned with the picker's rows.
    if (offerAi) {
        texts << (downloading ? QStringLiteral("Norvel AI Sesleri (indiriliyor…)") : QStringLiteral("Norvel AI Sesleri"));
        values << QString();
        for (const auto &voice : aiVoices()) {
            texts << voice.label;
            values << QStringLiteral("ai:") + voice.id;
        }
    }
    texts << QStringLiteral("Sistem sesleri");
    values << QString();
    for (const auto &voice : SpeechManager::availableEnglishVoices()) {
        texts << VoiceChoice::systemVoiceLabel(voice);
        values << QStringLiteral("sys:") + voice.identifier;
    }

    // The cast holds because buildVoiceRow gave the picker a QStandardItemModel.
    auto *model = static_cast<QStandardItemModel *>(m_voicePicker->model());
    // The model is rebuilt only when the values, the row count or any row text differs. An
    // unchanged list keeps the picker as it is on each refresh.
    bool same = values == m_voiceValues && model->rowCount() == texts.size();
    for (int i = 0; same && i < texts.size(); ++i)
        same = model->item(i)->text() == texts[i];
    // Blocks currentIndexChanged and similar signals while the model is cleared, refilled and
    // re-selected.
    const QSignalBlocker block(m_voicePicker);
    if (!same) {
        model->clear();
        for (int i = 0; i < texts.size(); ++i) {
            auto *item = new QStandardItem(texts[i]);
            if (values[i].isEmpty()) {
                // A section header: shown, never chosen.
                item->setFlags(Qt::NoItemFlags);
                QFont f = m_voicePicker->font();
                f.setWeight(QFont::DemiBold);
                item->setFont(f);
            }
            model->appendRow(item);
        }
        m_voiceValues = values;
    }
    // An on-device voice that is not offered cannot speak: the picker then
    // marks the system voice that does.
    QString current = voiceSelection();
    // For example, a stored "ai:…" choice with no on-device voice on offer becomes "sys:" plus the
    // stored system identifier. With no identifier, "sys:" matches no row.
    if (!offerAi && current.startsWith(QLatin1String("ai:")))
        current = QStringLiteral("sys:") + m_state->voiceIdentifier().value_or(QString());
    // Stays -1 when nothing matches, and the picker then shows no current row.
    int index = -1;
    for (int i = 0; i < m_voiceValues.size(); ++i)
        if (!m_voiceValues[i].isEmpty() && m_voiceValues[i] == current) {
            index = i;
            break;
        }
    m_voicePicker->setCurrentIndex(index);
}

// Processing takes precedence over the microphone state. The final return covers a value outside
// the switch's cases.
QColor AgentView::dotColor() const
{
    if (!m_state)
        return CoachPanelStyle::secondary();
    if (m_state->isProcessing())
        return CoachPanelStyle::orange();
    switch (m_state->micState()) {
    case MicState::idle:
        return CoachPanelStyle::secondary();
    case MicState::listening:
        return CoachPanelStyle::red();
    case MicState::processing:
        return CoachPanelStyle::orange();
    }
    return CoachPanelStyle::secondary();
}

// Same precedence as dotColor: "thinking" wins over any microphone state.
QString AgentView::statusLabel() const
{
    if (!m_state)
        return {};
    if (m_state->isProcessing())
        return QStringLiteral("Düşünüyor...");
    switch (m_state->micState()) {
    case MicState::idle:
        return QStringLiteral("Norvel hazır");
    case MicState::listening:
        return QStringLiteral("Dinliyor...");
    case MicState::processing:
        return QStringLiteral("İşleniyor...");
    }
    return {};
}

QString AgentView::pushToTalkDisplay() const
{
    // The store is read on each call, so a changed shortcut shows on the next refresh.
    const HotkeySettings *hotkeys = m_controller ? m_controller->hotkeySettings() : nullptr;
    // Without the store, the default shortcut by the desktop's names.
    return hotkeys ? hotkeys->agentPushToTalk().displayString()
                   : HotkeySettings::defaultAgentPushToTalk().displayString();
}

QString AgentView::popoverShortcutDisplay() const
{
    const HotkeySettings *hotkeys = m_controller ? m_controller->hotkeySettings() : nullptr;
    // Falls back to the default popover shortcut when the controller or its store is absent.
    return hotkeys ? hotkeys->agentPopover().displayString() : HotkeySettings::defaultAgentPopover().displayString();
}

QString AgentView::voiceSelection() const { return m_state ? VoiceChoice::selection(*m_state) : QString(); }

void AgentView::setVoiceSelection(const QString &value)
{
    if (m_state)
        VoiceChoice::setSelection(*m_state, value);
}

bool AgentView::hasNaturalVoice() const { return VoiceChoice::hasNaturalVoice(SpeechManager::availableEnglishVoices()); }

// isHidden reports only widgets that were explicitly hidden. Items therefore count as shown even
// while the ready stage itself is hidden.
QList<QWidget *> AgentView::visibleReadyItems() const
{
    QList<QWidget *> items;
    for (QWidget *item : {m_statusRow, static_cast<QWidget *>(m_hint), static_cast<QWidget *>(m_modelRow),
                          static_cast<QWidget *>(m_transcript), static_cast<QWidget *>(m_reply), m_composerRow,
                          static_cast<QWidget *>(m_voiceProgress), m_voiceRow, m_speedRow,
                          static_cast<QWidget *>(m_errorLine)})
        if (!item->isHidden())
            items << item;
    return items;
}

} // namespace norvel
