#pragma once

#include "shell/LoginItemManager.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace norvel {

class AppState;
class HotkeySettings;
class SettingsNote;
class SettingsSection;
class SettingsToggle;
class UpdateController;
struct HotkeyConfig;

// The preferences form: shortcuts, what the coach and the dictation do with an
// utterance, conversation recording, the word mode, opening at login, the own
// language-model account, the data wipe and updates.
//
// Every control shows its stored value (or the reader's default when the key
// is absent) and writes its key the moment the user changes it; nothing is
// written by building or showing the form. Values written elsewhere (the
// settings pull) show at once. Main thread only.
class SettingsView : public QWidget
{
    Q_OBJECT
public:
    enum class HotkeyTarget { translate, agentPopover, agentPushToTalk };

    SettingsView(AppState *appState, HotkeySettings *hotkeySettings, std::function<void()> onClose,
                 QWidget *parent = nullptr);
    ~SettingsView() override;

    // Runs when the user confirmed the wipe ("Sil ve uygulamayı kapat").
    std::function<void()> onWipe;
    // Turns opening at login on or off; tests replace the real login item.
    std::function<LoginItemManager::Status(bool)> setLoginItemEnabled;
    // Origin of the Anthropic API for the key check; tests give a loopback server.
    QString anthropicOrigin;

    // The note under the word-mode picker for a stored mode.
    static QString wordsGenerationModeHint(const QString &mode);

    // Re-reads every stored value and redraws what depends on it.
    void refresh();

    // --- Shortcut recording ---
    std::optional<HotkeyTarget> recordingTarget() const { return m_recordingTarget; }
    QString recordingHint() const { return m_recordingHint; }
    // The row's "Değiştir" (or, while that row records, "İptal").
    void startRecording(HotkeyTarget target);
    void stopRecording();
    // A key press during a recording; true when it was swallowed.
    bool handleRecordedEvent(QKeyEvent *event);
    // The row's "Sıfırla".
    void resetShortcut(HotkeyTarget target);

    // --- Own provider account ---
    QString byoProvider() const;
    bool byoSupportsBaseURL() const;
    // "Kaydet": the key as typed, then the base URL and model.
    void saveBYO();
    void saveByoBaseURL();
    // "Doğrula": checks the inputs of this moment in the background.
    void validateBYOKey();
    QString byoStatus() const { return m_byoStatus; }
    bool byoValidating() const { return m_byoValidating; }

    // --- Wipe ---
    // Asks for confirmation (window-modal); the confirmed answer runs onWipe.
    void confirmWipe();

    // Parts the tests and pictures look at.
    QList<SettingsSection *> sections() const { return m_sections; }
    SettingsToggle *toggleFor(const QString &key) const;
    QLabel *hotkeyChip(HotkeyTarget target) const;
    QLabel *hotkeyHintLabel(HotkeyTarget target) const;
    QPushButton *changeButton(HotkeyTarget target) const;
    QPushButton *resetButton(HotkeyTarget target) const;
    QWidget *fixGrammarRow() const { return m_fixGrammarRow; }
    SettingsNote *coachNote() const { return m_coachNote; }
    SettingsNote *coachSwitchesNote() const { return m_coachSwitchesNote; }
    SettingsNote *pasteNote() const { return m_pasteNote; }
    SettingsNote *returnNote() const { return m_returnNote; }
    SettingsNote *cleanNote() const { return m_cleanNote; }
    SettingsNote *recordingNote() const { return m_recordingNote; }
    QComboBox *wordsModePicker() const { return m_wordsMode; }
    SettingsNote *wordsModeNote() const { return m_wordsModeNote; }
    SettingsToggle *launchAtLoginToggle() const { return m_launchAtLogin; }
    SettingsNote *launchAtLoginNote() const { return m_launchAtLoginNote; }
    SettingsNote *updatesNote() const { return m_updatesNote; }
    QComboBox *providerPicker() const { return m_provider; }
    QLineEdit *byoKeyInput() const { return m_byoKey; }
    QLineEdit *byoBaseURLInput() const { return m_byoBaseURL; }
    QLineEdit *byoModelInput() const { return m_byoModel; }
    QPushButton *byoSaveButton() const { return m_byoSave; }
    QPushButton *byoValidateButton() const { return m_byoValidate; }
    QLabel *byoStatusLabel() const { return m_byoStatusLabel; }
    // The key's row; shown while a provider is chosen.
    QWidget *byoFields() const { return m_byoKeyRow; }
    QWidget *byoBaseURLRow() const { return m_byoBaseURLRow; }
    QPushButton *wipeButton() const { return m_wipeButton; }
    QLabel *versionLabel() const { return m_version; }
    SettingsToggle *autoUpdateToggle() const { return m_autoUpdate; }
    QPushButton *checkNowButton() const { return m_checkNow; }
    QPushButton *closeButton() const { return m_close; }

Q_SIGNALS:
    // A key check ended (its status is set).
    void byoCheckFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct HotkeyRow
    {
        QLabel *chip = nullptr;
        QLabel *hint = nullptr;
        QPushButton *change = nullptr;
        QPushButton *reset = nullptr;
    };
    struct BoolBinding
    {
        const char *key;
        bool defaultValue;
        SettingsToggle *toggle;
    };

    SettingsSection *buildShortcuts();
    SettingsSection *buildCoach();
    SettingsSection *buildDictation();
    SettingsSection *buildRecording();
    SettingsSection *buildWords();
    SettingsSection *buildLaunch();
    SettingsSection *buildProvider();
    SettingsSection *buildWipe();
    SettingsSection *buildUpdates();
    QWidget *buildClosingRow();

    SettingsToggle *bindToggle(SettingsSection *section, const QString &label, const char *key, bool defaultValue);
    bool boolValue(const char *key) const;
    void refreshShortcuts();
    // The version, the key status and the recording hints, for the palette
    // shown now.
    void applyTextColors();
    void refreshProviderFields();
    void storeShortcut(HotkeyTarget target, const HotkeyConfig &config);
    void setLaunchAtLogin(bool on);
    void loadByoInputs(const QString &provider);
    void onProviderPicked(int index);
    void finishByoCheck(const QString &provider, bool success, const QString &status);
    void setByoStatus(const QString &status);
    void setByoValidating(bool validating);
    void updateByoButtons();

    QPointer<AppState> m_appState;
    QPointer<HotkeySettings> m_hotkeySettings;
    std::function<void()> m_onClose;
    QPointer<UpdateController> m_updater;

    QList<SettingsSection *> m_sections;
    QList<BoolBinding> m_bindings;
    bool m_loadedOnShow = false;

    // Shortcuts.
    HotkeyRow m_hotkeyRows[3];
    std::optional<HotkeyTarget> m_recordingTarget;
    bool m_monitorInstalled = false;
    QString m_recordingHint;

    // Coach and dictation.
    SettingsNote *m_coachNote = nullptr;
    SettingsNote *m_coachSwitchesNote = nullptr;
    SettingsNote *m_pasteNote = nullptr;
    SettingsNote *m_returnNote = nullptr;
    SettingsNote *m_cleanNote = nullptr;
    QWidget *m_fixGrammarRow = nullptr;
    SettingsNote *m_recordingNote = nullptr;
    QComboBox *m_wordsMode = nullptr;
    SettingsNote *m_wordsModeNote = nullptr;

    // Opening at login.
    SettingsToggle *m_launchAtLogin = nullptr;
    SettingsNote *m_launchAtLoginNote = nullptr;

    // Own provider.
    QComboBox *m_provider = nullptr;
    QList<QWidget *> m_byoRows; // everything below the picker
    QWidget *m_byoKeyRow = nullptr;
    QLineEdit *m_byoKey = nullptr;
    QWidget *m_byoBaseURLRow = nullptr;
    QLineEdit *m_byoBaseURL = nullptr;
    QLineEdit *m_byoModel = nullptr;
    QPushButton *m_byoSave = nullptr;
    QPushButton *m_byoValidate = nullptr;
    QLabel *m_byoStatusLabel = nullptr;
    QString m_byoStatus;
    bool m_byoValidating = false;

    // Wipe and updates.
    QPushButton *m_wipeButton = nullptr;
    QLabel *m_version = nullptr;
    SettingsNote *m_updatesNote = nullptr;
    SettingsToggle *m_autoUpdate = nullptr;
    QPushButton *m_checkNow = nullptr;
    QPushButton *m_close = nullptr;
};

// "<short version> (<build>)" of this program; an absent part reads "—".
QString appVersionDisplay(const QString &shortVersion, const QString &buildVersion);
QString appVersionDisplay();

} // namespace norvel
