// The "Kısayollar" section of the preferences form: three shortcut rows, the
// recording of a new combination and the reset to the default.
#include "app/SettingsNote.h"
#include "app/SettingsSection.h"
#include "app/SettingsView.h"
#include "platform/KeyCodes.h"
#include "shell/HotkeySettings.h"
#include "ui/NorvelTheme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace norvel {
namespace {

// Compared with the stored form of a key's native scan code in isEscape, not with a Qt key value.
constexpr std::uint32_t escapeKeyCode = 53;

// The current shortcut, drawn as a chip: monospaced body text on the soft
// background, outlined in the border colour.
class ShortcutChip : public QLabel
{
public:
    // The contents margins are the padding that paintEvent leaves between the outline and the text
    // it draws into contentsRect.
    explicit ShortcutChip(QWidget *parent)
        : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setFont(NorvelTheme::monospacedFont(13, QFont::DemiBold));
        setContentsMargins(10, 4, 10, 4);
        setAlignment(Qt::AlignCenter);
    }

protected:
    // Replaces QLabel's own painting entirely. The outline is inset by a quarter pixel so the
    // half-pixel pen stays inside the widget, and the text is drawn again by hand on top of the
    // filled background.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);
        p.fillPath(path, NorvelTheme::bgSoft());
        p.setPen(QPen(NorvelTheme::border(), 0.5));
        p.drawPath(path);
        p.setPen(NorvelTheme::text());
        p.setFont(font());
        p.drawText(contentsRect(), Qt::AlignCenter, text());
    }
};

// Includes the lock keys. While recording, a press of any of these alone is let through, so the
// user can hold modifiers before pressing the main key.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

// When the platform reports a native scan code, the converted code decides. Only a zero scan code
// falls back to Qt's key value.
bool isEscape(const QKeyEvent &event)
{
    if (event.nativeScanCode() != 0)
        return platform::KeyCodes::storedFromX11(event.nativeScanCode()) == escapeKeyCode;
    return event.key() == Qt::Key_Escape;
}

const char *const recordingHintText = "Bir tuş kombinasyonu bas (Esc iptal)";
const char *const modifierHintText = "En az bir modifier (Ctrl, Alt, Shift, Super) gerekiyor";

} // namespace

// Builds one row per entry of rows and stores that row's widgets in m_hotkeyRows at the target's
// integer value. refreshShortcuts reads the same array by index 0 to 2 against its own config
// list, so the two orders must agree.
SettingsSection *SettingsView::buildShortcuts()
{
    auto *section = new SettingsSection(QStringLiteral("Kısayollar"));
    const struct
    {
        HotkeyTarget target;
        const char *title;
    } rows[] = {{HotkeyTarget::translate, "Çevir (metin seçili)"},
                {HotkeyTarget::agentPopover, "Agent'ı aç/kapa"},
                {HotkeyTarget::agentPushToTalk, "Bas-konuş (dinle aç/kapa)"}};
    for (const auto &r : rows) {
        auto *row = new QWidget;
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 4, 0, 4);
        h->setSpacing(8);
        auto *title = new QLabel(row);
        title->setTextFormat(Qt::PlainText);
        title->setText(QString::fromUtf8(r.title));
        title->setFont(NorvelTheme::font(13));
        title->setWordWrap(true);
        h->addWidget(title, 1, Qt::AlignVCenter);

        // Indexed by the target's value, not the loop position. Every label and button is created
        // with row as parent, so the row owns it once it is added to the section.
        HotkeyRow &parts = m_hotkeyRows[int(r.target)];
        parts.hint = new QLabel(row);
        parts.hint->setTextFormat(Qt::PlainText);
        parts.hint->setFont(NorvelTheme::font(12));
        parts.hint->setWordWrap(true);
        parts.hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        parts.hint->setMinimumWidth(170);
        parts.hint->setMaximumWidth(200);
        // Two lines of the hint font plus two pixels: a long hint, such as the modifier hint,
        // wraps once and does not make the row taller.
        parts.hint->setMaximumHeight(2 * parts.hint->fontMetrics().lineSpacing() + 2);
        // Only the row being recorded shows its hint instead of its chip; refreshShortcuts
        // switches the two.
        parts.hint->setVisible(false);
        h->addWidget(parts.hint, 0, Qt::AlignVCenter);
        parts.chip = new ShortcutChip(row);
        h->addWidget(parts.chip, 0, Qt::AlignVCenter);

        parts.change = new QPushButton(QStringLiteral("Değiştir"), row);
        parts.reset = new QPushButton(QStringLiteral("Sıfırla"), row);
        // Buttons never take the keyboard focus from the recording.
        parts.change->setAutoDefault(false);
        parts.reset->setAutoDefault(false);
        h->addWidget(parts.change, 0, Qt::AlignVCenter);
        h->addWidget(parts.reset, 0, Qt::AlignVCenter);
        // Copied into the lambdas by value, because r refers to the local rows array, which is
        // gone once this method returns.
        const HotkeyTarget target = r.target;
        // On the row already recording, this same click reaches startRecording with the same
        // target, which cancels the recording.
        connect(parts.change, &QPushButton::clicked, this, [this, target] { startRecording(target); });
        connect(parts.reset, &QPushButton::clicked, this, [this, target] { resetShortcut(target); });
        section->addRow(row);
    }
    section->addRow(new SettingsNote(QStringLiteral(
        "Her kısayolu \"Değiştir\" ile yeniden ata. En az bir modifier (Ctrl, Alt, Shift, Super) gerekiyor. "
        "\"Çevir\": metin seçip basınca çeviri popup'ı. \"Agent'ı aç/kapa\": sesli koç menüsü. \"Bas-konuş\": "
        "tuşa bas → dinle, tekrar bas → bitir/gönder.")));
    return section;
}

// Rewrites all three rows from the stored settings and the recording state. While any row records,
// the other rows' change buttons and every reset button are disabled, so only one recording can be
// started from the form. Does nothing while the settings object is gone.
void SettingsView::refreshShortcuts()
{
    if (!m_hotkeySettings)
        return;
    // The index into this list is the same index used for m_hotkeyRows, so the order must follow
    // the HotkeyTarget values.
    const HotkeyConfig *configs[] = {&m_hotkeySettings->config(), &m_hotkeySettings->agentPopover(),
                                     &m_hotkeySettings->agentPushToTalk()};
    for (int i = 0; i < 3; ++i) {
        HotkeyRow &parts = m_hotkeyRows[i];
        const bool thisRow = m_recordingTarget && int(*m_recordingTarget) == i;
        parts.chip->setText(configs[i]->displayString());
        parts.chip->setVisible(!thisRow);
        // Every row's hint gets the text, but only the recorded row's hint is visible.
        parts.hint->setText(m_recordingHint);
        parts.hint->setVisible(thisRow);
        parts.change->setText(thisRow ? QStringLiteral("İptal") : QStringLiteral("Değiştir"));
        parts.change->setEnabled(!m_recordingTarget || thisRow);
        parts.reset->setEnabled(!m_recordingTarget);
    }
}

QLabel *SettingsView::hotkeyChip(HotkeyTarget target) const
{
    return m_hotkeyRows[int(target)].chip;
}

QLabel *SettingsView::hotkeyHintLabel(HotkeyTarget target) const
{
    return m_hotkeyRows[int(target)].hint;
}

QPushButton *SettingsView::changeButton(HotkeyTarget target) const
{
    return m_hotkeyRows[int(target)].change;
}

QPushButton *SettingsView::resetButton(HotkeyTarget target) const
{
    return m_hotkeyRows[int(target)].reset;
}

// Otherwise marks the target, tells the settings that a recording runs and resets the hint. The
// filter is installed only once, guarded by m_monitorInstalled, so switching targets never
// installs it twice.
void SettingsView::startRecording(HotkeyTarget target)
{
    if (m_recordingTarget == target) {
        stopRecording();
        return;
    }
    m_recordingTarget = target;
    if (m_hotkeySettings)
        m_hotkeySettings->setIsRecording(true);
    m_recordingHint = QString::fromUtf8(recordingHintText);
    // Every key press of this application passes here first, before shortcuts.
    if (!m_monitorInstalled) {
        qApp->installEventFilter(this);
        m_monitorInstalled = true;
    }
    refreshShortcuts();
}

// May be called while nothing records. The filter is removed only if installed and the rows
// refresh only if a target was set, but setIsRecording(false) is sent in either case.
void SettingsView::stopRecording()
{
    if (m_monitorInstalled) {
        qApp->removeEventFilter(this);
        m_monitorInstalled = false;
    }
    const bool wasRecording = m_recordingTarget.has_value();
    m_recordingTarget.reset();
    if (m_hotkeySettings)
        m_hotkeySettings->setIsRecording(false);
    if (wasRecording)
        refreshShortcuts();
}

// Only while a target is set are key events taken here. Other events go to the base filter.
bool SettingsView::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_recordingTarget)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Claim the key so no shortcut (the "Kapat" button's Escape and Return)
        // fires; the key press then comes here as a KeyPress.
        auto *key = static_cast<QKeyEvent *>(event);
        if (isModifierKey(key->key()))
            return false;
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress)
        return handleRecordedEvent(static_cast<QKeyEvent *>(event));
    return QWidget::eventFilter(watched, event);
}

// Escape cancels. A press that HotkeyConfig::from rejects keeps the recording open and shows the
// modifier hint. An accepted one is stored and ends the recording. Each of these returns true, so
// the press reaches no widget.
bool SettingsView::handleRecordedEvent(QKeyEvent *event)
{
    if (!m_recordingTarget)
        return false;
    // Modifier keys alone are not key presses of a combination.
    if (isModifierKey(event->key()))
        return false;
    if (isEscape(*event)) {
        stopRecording();
        return true;
    }
    // An empty result keeps the same target recording; the user can press again or press Escape.
    const auto config = HotkeyConfig::from(*event);
    if (!config) {
        m_recordingHint = QString::fromUtf8(modifierHintText);
        refreshShortcuts();
        return true;
    }
    // Copied before stopRecording clears m_recordingTarget. Storing first means the settings are
    // updated while setIsRecording is still true.
    const HotkeyTarget target = *m_recordingTarget;
    storeShortcut(target, *config);
    stopRecording();
    return true;
}

// Each target gets its own HotkeySettings default, stored through the same path as a recorded
// combination.
void SettingsView::resetShortcut(HotkeyTarget target)
{
    switch (target) {
    case HotkeyTarget::translate:
        storeShortcut(target, HotkeySettings::defaultConfig());
        break;
    case HotkeyTarget::agentPopover:
        storeShortcut(target, HotkeySettings::defaultAgentPopover());
        break;
    case HotkeyTarget::agentPushToTalk:
        storeShortcut(target, HotkeySettings::defaultAgentPushToTalk());
        break;
    }
}

// Routes the config to the updater of that target. Nothing is stored while the settings object is
// gone.
void SettingsView::storeShortcut(HotkeyTarget target, const HotkeyConfig &config)
{
    if (!m_hotkeySettings)
        return;
    switch (target) {
    case HotkeyTarget::translate:
        m_hotkeySettings->update(config);
        break;
    case HotkeyTarget::agentPopover:
        m_hotkeySettings->updateAgentPopover(config);
        break;
    case HotkeyTarget::agentPushToTalk:
        m_hotkeySettings->updateAgentPushToTalk(config);
        break;
    }
}

} // namespace norvel
