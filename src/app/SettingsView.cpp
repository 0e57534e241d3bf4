/*
 * Builds the preferences form as one scrolling column of sections and keeps every control in step
 * with the stored preferences. Boolean switches are registered through bindToggle in a binding
 * list. A user click writes the key at once, and refresh reads each key back, falling back to the
 * binding's default. From those values refresh sets the switches, enables or disables the rows
 * that depend on them and rewrites the explanatory notes. refresh runs once after construction and
 * again whenever the preference store, the hotkey settings or the updater report a change, so
 * values written elsewhere show at once. The word-mode picker, the login-item switch, the wipe
 * button and the update controls have their own handlers.
 */
#include "app/SettingsView.h"

#include "app/SettingsNote.h"
#include "app/SettingsPicker.h"
#include "app/SettingsSection.h"
#include "app/SettingsToggle.h"
#include "backend/Constants.h"
#include "backend/LocalAI.h"
#include "backend/SettingsSync.h"
#include "norvel/BuildConfig.h"
#include "platform/Error.h"
#include "platform/Preferences.h"
#include "shell/HotkeySettings.h"
#include "shell/UpdateController.h"
#include "translate/AppState.h"
#include "ui/NorvelTheme.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace norvel {
namespace {

// The web site's host as the recording note names it (written out, not the
// configurable origin).
constexpr const char *webHost = "norvel.example";

// Preference keys of the switches; each is registered through bindToggle. boolValue and toggleFor
// find a binding by comparing the key text, not the pointer.
const char *const generateReplyKey = "norvel.agent.generateReply";
const char *const speakReplyKey = "norvel.agent.speakReply";
const char *const saveWordsKey = "norvel.agent.saveWords";
const char *const saveConversationKey = "norvel.agent.saveConversation";
const char *const pasteAtCursorKey = "norvel.agent.pasteAtCursor";
const char *const pressReturnKey = "norvel.agent.pressReturnAfterPaste";
const char *const dictationCleanKey = "norvel.dictation.clean";
const char *const fixGrammarKey = "norvel.dictation.fixGrammar";
const char *const recordConversationsKey = "norvel.agent.recordConversations";

// Every read and write in this file goes through this one shared store, whose changed signal the
// constructor connects to refresh.
platform::Preferences &prefs()
{
    return platform::Preferences::standard();
}

// A switch is disabled with its label, so the whole row reads as off.
void setRowEnabled(QWidget *toggle, bool enabled)
{
    // Relies on addLabeledRow having put the switch inside a row widget that also holds its label,
    // so disabling that parent disables both together.
    toggle->parentWidget()->setEnabled(enabled);
}

} // namespace

// Each empty part becomes an em dash: ("1.2", "") gives "1.2 (—)", and two empty strings give "—
// (—)".
QString appVersionDisplay(const QString &shortVersion, const QString &buildVersion)
{
    const QString dash = QStringLiteral("—");
    return (shortVersion.isEmpty() ? dash : shortVersion) + QStringLiteral(" (")
           + (buildVersion.isEmpty() ? dash : buildVersion) + QLatin1Char(')');
}

// The build number is always passed empty, so the result reads "<version> (—)".
QString appVersionDisplay()
{
    // The build has a version and no separate build number.
    return appVersionDisplay(QString::fromLatin1(build::version), QString());
}

// The order of steps matters here. Every section and the closing row are built before the keyboard
// shortcuts connect to m_close, and before the first refresh, which reads nearly every widget
// pointer.
SettingsView::SettingsView(AppState *appState, HotkeySettings *hotkeySettings, std::function<void()> onClose,
                           QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_hotkeySettings(hotkeySettings)
    , m_onClose(std::move(onClose))
    , m_updater(&UpdateController::shared())
    , m_recordingHint(QStringLiteral("Bir tuş kombinasyonu bas (Esc iptal)"))
{
    // The real login item by default; setLaunchAtLogin always calls through this member, so a
    // replacement assigned after construction takes effect on the next click.
    setLoginItemEnabled = [](bool on) { return LoginItemManager::setEnabled(on); };
    // Only a default: validateBYOKey copies whatever value this member holds at the moment each
    // check starts.
    anthropicOrigin = QString::fromLatin1(LocalAI::anthropicOrigin);
    setMinimumSize(460, 420);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Only a window narrower than the form's rows (a large scale on a small
    // screen) scrolls sideways too.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The form is always taller than the window; a scroll bar that came and
    // went would change the width the wrapped notes were measured for.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *content = new QWidget(scroll);
    auto *form = new QVBoxLayout(content);
    form->setContentsMargins(16, 16, 16, 16);
    form->setSpacing(18);

    // setParent places each section under content, so it is deleted with the form. m_sections
    // keeps the on-screen order for the sections() accessor.
    for (SettingsSection *section : {buildShortcuts(), buildCoach(), buildDictation(), buildRecording(), buildWords(),
                                     buildLaunch(), buildProvider(), buildWipe(), buildUpdates()}) {
        section->setParent(content);
        form->addWidget(section);
        m_sections << section;
    }
    // Built after the sections but before the shortcut loop below, because that loop connects to
    // m_close, which this call creates.
    form->addWidget(buildClosingRow());
    // The stretch keeps the sections packed at the top when the window is taller than the form.
    form->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    // "Kapat" answers Escape first, then Return; a running shortcut recording
    // sees both keys before these (see eventFilter).
    for (const auto key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        // Each key gets its own QShortcut, and all of them forward to the Kapat button's click.
        // Escape, Return and keypad Enter therefore take the same m_onClose path as a mouse click.
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        // Window context lets the keys work whichever child of the window has the focus.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, m_close, &QPushButton::click);
    }

    // Any stored change, whatever its key, redraws the whole form; the key argument is ignored.
    connect(&prefs(), &platform::Preferences::changed, this, [this](const QString &) { refresh(); });
    // The hotkey settings are optional. Without them, the shortcut rows are updated only by
    // refresh's own call to refreshShortcuts.
    if (m_hotkeySettings) {
        connect(m_hotkeySettings, &HotkeySettings::configChanged, this, [this] { refreshShortcuts(); });
        connect(m_hotkeySettings, &HotkeySettings::agentPopoverChanged, this, [this] { refreshShortcuts(); });
        connect(m_hotkeySettings, &HotkeySettings::agentPushToTalkChanged, this, [this] { refreshShortcuts(); });
    }
    // When the updater's ability to check changes, refresh runs again and enables or disables the
    // update controls.
    if (m_updater)
        connect(m_updater, &UpdateController::canCheckForUpdatesChanged, this, [this] { refresh(); });
    // Colours are set once here, after every label exists; changeEvent sets them again on later
    // palette changes.
    applyTextColors();
    refresh();
}

void SettingsView::changeEvent(QEvent *event)
{
    // Forwarded first, so the default handling of every change still happens before the colours
    // are recomputed.
    QWidget::changeEvent(event);
    // A light/dark switch while the window is open.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyTextColors();
}

void SettingsView::applyTextColors()
{
    // Colours one label's text through its palette; a null label is skipped.
    const auto paint = [](QLabel *label, const QColor &color) {
        if (!label)
            return;
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, color);
        label->setPalette(pal);
    };
    paint(m_version, SettingsNote::secondaryColor());
    paint(m_byoStatusLabel, SettingsNote::secondaryColor());
    // The hint colour differs between the dark and the light theme, and passes through
    // SettingsNote::readable before use.
    const QColor hint =
        SettingsNote::readable(NorvelTheme::isDark() ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xFF, 0x95, 0x00));
    // All three hotkey rows give their hint the same colour.
    for (const HotkeyRow &row : m_hotkeyRows)
        paint(row.hint, hint);
}

SettingsView::~SettingsView()
{
    // Ends any shortcut recording before the widgets are destroyed; hideEvent does the same when
    // the form is only hidden.
    stopRecording();
}

// Creates a switch, names it after its key so it can be found by object name, and adds it as a
// labelled row. It then records the key, the default and the switch in m_bindings, which
// boolValue, toggleFor and refresh scan. Only the key pointer is stored, so callers pass the
// file's static key constants.
SettingsToggle *SettingsView::bindToggle(SettingsSection *section, const QString &label, const char *key,
                                         bool defaultValue)
{
    auto *toggle = new SettingsToggle;
    toggle->setObjectName(QString::fromLatin1(key));
    toggle->setAccessibleName(label);
    section->addLabeledRow(label, toggle);
    m_bindings.push_back({key, defaultValue, toggle});
    // clicked() comes only from the user, so showing a value never writes it.
    connect(toggle, &QAbstractButton::clicked, this,
            [key](bool on) { prefs().setBool(QString::fromLatin1(key), on); });
    return toggle;
}

// Reads a key only if it was bound. A stored value wins, and an absent one falls back to that
// binding's default: generateReplyKey reads true on a fresh store, pressReturnKey reads false. A
// key that was never bound returns false without touching the store.
bool SettingsView::boolValue(const char *key) const
{
    for (const auto &binding : m_bindings)
        if (qstrcmp(binding.key, key) == 0)
            return prefs().boolValue(QString::fromLatin1(key)).value_or(binding.defaultValue);
    return false;
}

// Linear search of the bindings by key text; returns null for a key that was never bound.
SettingsToggle *SettingsView::toggleFor(const QString &key) const
{
    for (const auto &binding : m_bindings)
        if (QLatin1String(binding.key) == key)
            return binding.toggle;
    return nullptr;
}

// The three switches after the first depend on it: refresh disables their rows whenever
// generateReplyKey is off. Both notes are created empty and refresh fills them.
SettingsSection *SettingsView::buildCoach()
{
    auto *section = new SettingsSection(QStringLiteral("Sesli koç"));
    bindToggle(section, QStringLiteral("AI yanıtı üret"), generateReplyKey, true);
    m_coachNote = new SettingsNote;
    section->addRow(m_coachNote);
    bindToggle(section, QStringLiteral("Yanıtı seslendir"), speakReplyKey, true);
    bindToggle(section, QStringLiteral("Kelimeleri kütüphaneye ekle"), saveWordsKey, true);
    bindToggle(section, QStringLiteral("Konuşmayı kaydet (web'de görünür)"), saveConversationKey, true);
    m_coachSwitchesNote = new SettingsNote;
    section->addRow(m_coachSwitchesNote);
    return section;
}

// Paste gates the Return and clean switches. The grammar switch's row is kept so that refresh can
// hide it unless both cleaning and pasting are on.
SettingsSection *SettingsView::buildDictation()
{
    auto *section = new SettingsSection(QStringLiteral("Dikte"));
    bindToggle(section, QStringLiteral("Metni imlece yapıştır"), pasteAtCursorKey, true);
    m_pasteNote = new SettingsNote;
    section->addRow(m_pasteNote);
    bindToggle(section, QStringLiteral("Yapıştırdıktan sonra Enter'a bas"), pressReturnKey, false);
    m_returnNote = new SettingsNote;
    section->addRow(m_returnNote);
    bindToggle(section, QStringLiteral("AI ile dikte temizleme"), dictationCleanKey, true);
    // parentWidget is the row that addLabeledRow made for the switch, label included, so hiding it
    // hides the whole row.
    m_fixGrammarRow = bindToggle(section, QStringLiteral("Grameri de düzelt"), fixGrammarKey, false)->parentWidget();
    m_cleanNote = new SettingsNote;
    section->addRow(m_cleanNote);
    return section;
}

SettingsSection *SettingsView::buildRecording()
{
    auto *section = new SettingsSection(QStringLiteral("Konuşma kaydı"));
    // refresh enables this switch's row only while both the reply and the save-conversation
    // switches are on.
    bindToggle(section, QStringLiteral("Konuşmaları kaydet"), recordConversationsKey, true);
    m_recordingNote = new SettingsNote;
    section->addRow(m_recordingNote);
    return section;
}

SettingsSection *SettingsView::buildWords()
{
    auto *section = new SettingsSection(QStringLiteral("Kelimeler"));
    // Each item's data string is what gets stored; refresh selects an item by matching that data.
    m_wordsMode = new SettingsPicker;
    m_wordsMode->addItem(QStringLiteral("Analiz + görsel üret"), QStringLiteral("full"));
    m_wordsMode->addItem(QStringLiteral("Sadece analiz üret"), QStringLiteral("text_only"));
    m_wordsMode->addItem(QStringLiteral("Hiçbir şey üretme (manuel)"), QStringLiteral("none"));
    m_wordsMode->setAccessibleName(QStringLiteral("Kelime eklendiğinde"));
    section->addLabeledRow(QStringLiteral("Kelime eklendiğinde"), m_wordsMode);
    // activated() comes only from the user.
    connect(m_wordsMode, &QComboBox::activated, this, [this](int index) {
        prefs().setString(QString::fromLatin1(SettingsSync::generationModeKey),
                          m_wordsMode->itemData(index).toString());
    });
    m_wordsModeNote = new SettingsNote;
    section->addRow(m_wordsModeNote);
    // Built once with the web base of that moment; refresh never rewrites this note.
    section->addRow(new SettingsNote(QStringLiteral("Bu ayar hesabına bağlı ve ") + Constants::webBase()
                                     + QStringLiteral("/settings üzerinden de değiştirilebilir. Burada bir seçim "
                                                      "yaptıysan bu cihazda senin seçimin geçerli kalır.")));
    return section;
}

// Any mode other than "text_only" and "none" gets the full-generation text, including "full"
// itself and unknown values.
QString SettingsView::wordsGenerationModeHint(const QString &mode)
{
    if (mode == QLatin1String("text_only"))
        return QStringLiteral("Kelime eklendiğinde analizi üretilir, görseli beklemede kalır. Görseli web'deki "
                              "kelime sayfasından \"Görseli üret\" ile tamamlarsın.");
    if (mode == QLatin1String("none"))
        return QStringLiteral("Manuel: kelime listene eklenir ama analiz/görsel üretilmez ve Gemini'ye hiçbir "
                              "istek gitmez. İstediğinde web'deki kelime sayfasından \"Üret\" ile oluşturursun.");
    return QStringLiteral("Kelime eklendiğinde AI analizi ve görseli otomatik üretilir.");
}

SettingsSection *SettingsView::buildLaunch()
{
    auto *section = new SettingsSection(QStringLiteral("Başlangıç"));
    m_launchAtLogin = new SettingsToggle;
    m_launchAtLogin->setAccessibleName(QStringLiteral("Bilgisayar açılışında başlat"));
    // The login item is read once, when the form is built.
    m_launchAtLogin->setChecked(LoginItemManager::status() == LoginItemManager::Status::enabled);
    section->addLabeledRow(QStringLiteral("Bilgisayar açılışında başlat"), m_launchAtLogin);
    // This switch is not backed by a preference key, so refresh never touches it; only the click
    // handler changes it after the form is built.
    connect(m_launchAtLogin, &QAbstractButton::clicked, this, &SettingsView::setLaunchAtLogin);
    m_launchAtLoginNote = new SettingsNote;
    // Hidden until setLaunchAtLogin has something to report.
    m_launchAtLoginNote->setVisible(false);
    section->addRow(m_launchAtLoginNote);
    return section;
}

// On success the switch shows the status that came back rather than the request, so any status
// other than enabled leaves it off. Only requiresApproval shows the note. Any exception puts the
// switch back where it was and shows the error text in the note.
void SettingsView::setLaunchAtLogin(bool on)
{
    const bool previous = !on; // the click already flipped the switch
    try {
        const auto status = setLoginItemEnabled(on);
        // For example, switching on and getting requiresApproval leaves the switch unchecked and
        // shows the approval note.
        m_launchAtLogin->setChecked(status == LoginItemManager::Status::enabled);
        if (status == LoginItemManager::Status::requiresApproval) {
            m_launchAtLoginNote->setText(
                QStringLiteral("Masaüstünün ayarlarındaki başlangıç uygulamalarından onay gerekebilir."));
            m_launchAtLoginNote->setVisible(true);
        } else {
            m_launchAtLoginNote->clear();
            m_launchAtLoginNote->setVisible(false);
        }
    } catch (...) {
        m_launchAtLogin->setChecked(previous);
        m_launchAtLoginNote->setText(QStringLiteral("Değiştirilemedi: ")
                                     + describeException(std::current_exception()));
        m_launchAtLoginNote->setVisible(true);
    }
}

SettingsSection *SettingsView::buildWipe()
{
    auto *section = new SettingsSection(QStringLiteral("Uygulamayı kaldır"));
    const QColor red = NorvelTheme::isDark() ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
    m_wipeButton = new QPushButton(NorvelTheme::icon(QStringLiteral("trash"), red), QStringLiteral("Verileri temizle"));
    m_wipeButton->setFlat(true);
    m_wipeButton->setCursor(Qt::PointingHandCursor);
    QPalette pal = m_wipeButton->palette();
    pal.setColor(QPalette::ButtonText, red);
    m_wipeButton->setPalette(pal);
    m_wipeButton->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 0px;"));
    section->addRow(m_wipeButton);
    // The button only asks for confirmation; nothing is removed in this handler.
    connect(m_wipeButton, &QPushButton::clicked, this, &SettingsView::confirmWipe);
    section->addRow(new SettingsNote(
        QStringLiteral("Tüm yerel veriyi (konuşma modeli ~1.5GB, tercihler, oturum, anahtarlar) siler. Mikrofon ve "
                       "erişilebilirlik ayarları masaüstünündür; onlara dokunulmaz. Linux'ta paket kaldırılınca bu "
                       "veriler kendiliğinden temizlenmez — uygulamayı kaldırmadan ÖNCE bunu çalıştır, sonra "
                       "uygulamayı paket yöneticisiyle kaldır.")));
    return section;
}

// Opens the box without blocking, and WA_DeleteOnClose frees it after any answer. Cancel is both
// the default and the escape button, so Return and Escape both answer cancel.
void SettingsView::confirmWipe()
{
    auto *box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("wipeConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Tüm yerel veri silinecek. Devam edilsin mi?"));
    box->setInformativeText(QStringLiteral("Konuşma modeli, tercihler, oturum ve anahtarlar kaldırılır. Geri "
                                           "alınamaz. Sonra uygulamayı paket yöneticisiyle kaldırabilirsin."));
    QPushButton *wipe = box->addButton(QStringLiteral("Sil ve uygulamayı kapat"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QStringLiteral("İptal"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QPointer<SettingsView> self(this);
    // Runs onWipe only for the destructive button, and only while the form and onWipe both exist;
    // with onWipe unset, a confirmed wipe does nothing.
    connect(box, &QMessageBox::buttonClicked, this, [self, wipe](QAbstractButton *button) {
        if (self && button == wipe && self->onWipe)
            self->onWipe();
    });
    // open() returns at once; the answer arrives later through buttonClicked.
    box->open();
}

SettingsSection *SettingsView::buildUpdates()
{
    auto *section = new SettingsSection(QStringLiteral("Güncelleme"));
    m_version = new QLabel;
    m_version->setTextFormat(Qt::PlainText);
    m_version->setText(appVersionDisplay());
    m_version->setFont(NorvelTheme::font(13));
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    section->addLabeledRow(QStringLiteral("Sürüm"), m_version);

    m_autoUpdate = new SettingsToggle;
    m_autoUpdate->setAccessibleName(QStringLiteral("Güncellemeleri otomatik denetle"));
    section->addLabeledRow(QStringLiteral("Güncellemeleri otomatik denetle"), m_autoUpdate);
    // The updater keeps the choice itself; the refresh that follows reads it back to set the
    // switch.
    connect(m_autoUpdate, &QAbstractButton::clicked, this, [this](bool on) {
        if (m_updater)
            m_updater->setAutomaticallyChecksForUpdates(on);
        refresh();
    });

    auto *checkRow = new QWidget;
    auto *h = new QHBoxLayout(checkRow);
    h->setContentsMargins(0, 2, 0, 2);
    m_checkNow = new QPushButton(QStringLiteral("Şimdi denetle"), checkRow);
    h->addWidget(m_checkNow);
    h->addStretch(1);
    section->addRow(checkRow);
    // Without an updater the click does nothing, and refresh keeps the button disabled in that
    // case anyway.
    connect(m_checkNow, &QPushButton::clicked, this, [this] {
        if (m_updater)
            m_updater->checkForUpdates();
    });
    m_updatesNote = new SettingsNote;
    section->addRow(m_updatesNote);
    return section;
}

QWidget *SettingsView::buildClosingRow()
{
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addStretch(1);
    m_close = new QPushButton(QStringLiteral("Kapat"), row);
    m_close->setDefault(true);
    h->addWidget(m_close);
    // m_onClose may be empty; then Kapat and its three keys do nothing.
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    return row;
}

// First sets every bound switch from the store, then derives the dependent state from six of those
// values: enabled rows, note texts and the grammar row's visibility. After that it syncs the word
// picker, the provider fields, the update controls and the shortcut rows. setChecked emits no
// clicked signal, so refresh never writes anything back.
void SettingsView::refresh()
{
    for (const auto &binding : m_bindings)
        binding.toggle->setChecked(boolValue(binding.key));

    const bool reply = boolValue(generateReplyKey);
    const bool saveConversation = boolValue(saveConversationKey);
    const bool paste = boolValue(pasteAtCursorKey);
    const bool pressReturn = boolValue(pressReturnKey);
    const bool clean = boolValue(dictationCleanKey);
    const bool record = boolValue(recordConversationsKey);

    // Sesli koç
    for (const char *key : {speakReplyKey, saveWordsKey, saveConversationKey})
        setRowEnabled(toggleFor(QString::fromLatin1(key)), reply);
    m_coachNote->setText(reply ? QStringLiteral("Konuştuğun cümle koça gönderilir ve yanıt üretilir. Aşağıdaki üç "
                                                "ayar bu yanıtla ne yapılacağını belirler.")
                               : QStringLiteral("Uygulama saf bir dikte aracı: konuştuğun yazıya çevrilip "
                                                "imlecine yapıştırılır, başka hiçbir istek gitmez."));
    m_coachSwitchesNote->setText(
        reply ? QStringLiteral("\"Yanıtı seslendir\" kapalıyken koç konuşmaz ama yanıt üretilmeye devam eder — "
                               "dikte akışın bozulmadan kelimeler kütüphanene birikir. \"Konuşmayı kaydet\" "
                               "kapalıyken transkript web'e gitmez ve koç seni oturumlar arasında hatırlamaz.")
              : QStringLiteral("Yanıt üretilmediği için bu üçü çalışmaz."));

    // Dikte
    if (paste)
        m_pasteNote->setText(QStringLiteral("Konuşman yazıya çevrilip panoya konur ve öndeki uygulamada imlecin "
                                            "olduğu yere Ctrl+V ile yapıştırılır."));
    else if (reply)
        m_pasteNote->setText(QStringLiteral("Yapıştırma kapalı — konuşman yalnızca koça gider, hiçbir yere "
                                            "yazılmaz."));
    else
        m_pasteNote->setText(QStringLiteral("Yapıştırma da AI yanıtı da kapalı: konuşman hiçbir yere gitmez. En "
                                            "az birini aç."));
    // The warning style appears only when paste and reply are both off, the one state in which an
    // utterance goes nowhere.
    m_pasteNote->setWarning(!paste && !reply);
    // Return and cleaning both act on pasted text, so their rows are disabled while paste is off;
    // their stored values stay as they are.
    setRowEnabled(toggleFor(QString::fromLatin1(pressReturnKey)), paste);
    setRowEnabled(toggleFor(QString::fromLatin1(dictationCleanKey)), paste);
    if (!paste)
        m_returnNote->setText(QStringLiteral("Yapıştırma kapalıyken basılacak bir Enter yok."));
    else if (pressReturn)
        m_returnNote->setText(QStringLiteral("Metin imlece düştükten hemen sonra bir Enter gönderilir — sohbet "
                                             "kutusunda konuşman yapıştırılıp gönderilir. Editörde/formda alt "
                                             "satıra geçmek veya erken göndermek istemiyorsan kapalı bırak."));
    else
        m_returnNote->setText(QStringLiteral("Metin yalnızca yapıştırılır; göndermeyi sen yaparsın."));
    // For example, clean on with paste off hides the grammar row, and clean on with paste on shows
    // it.
    m_fixGrammarRow->setVisible(clean && paste);
    m_cleanNote->setText(
        paste ? QStringLiteral("Konuştuğunu yapıştırmadan önce tekrar ve yarım kelimeleri temizler — bu bir AI "
                               "turu sürer, metin o kadar sonra imlece düşer. Anında yapışmasını istiyorsan bunu "
                               "kapat. \"Grameri de düzelt\" dil öğrenenler içindir; söylediğinden biraz "
                               "uzaklaşabilir. Kendi AI hesabın tanımlıysa temizlik oradan yapılır ve cihazdan "
                               "Norvel'ya hiçbir şey gitmez.")
              : QStringLiteral("Yapıştırma kapalıyken temizlenecek bir metin yok."));

    // Konuşma kaydı
    setRowEnabled(toggleFor(QString::fromLatin1(recordConversationsKey)), reply && saveConversation);
    // If either reply or saveConversation is off, this note explains the requirement whatever the
    // record value is.
    if (!reply || !saveConversation)
        m_recordingNote->setText(QStringLiteral("Ses kaydı için \"Konuşmayı kaydet\" açık olmalı — kayıt, "
                                                "web'deki konuşma kaydına bağlanıyor."));
    else if (!record)
        m_recordingNote->setText(QStringLiteral("Ses kaydı alınmaz, hiçbir ses dosyası sunucuya gitmez. "
                                                "Konuşmaların metni yine kaydedilir. Daha önce yüklenmiş kayıtlar "
                                                "silinmez — onları web'den silebilirsin."));
    else
        m_recordingNote->setText(QStringLiteral("Sesli koçla konuşmaların ses kaydı alınır ve hesabına yüklenir; ")
                                 + QLatin1String(webHost)
                                 + QStringLiteral("/conversations sayfasından tekrar dinleyebilir veya tek tek "
                                                  "silebilirsin."));

    // Kelimeler: an unknown stored mode selects nothing and reads as "full".
    const QString mode =
        prefs().stringValue(QString::fromLatin1(SettingsSync::generationModeKey)).value_or(QStringLiteral("full"));
    m_wordsMode->setCurrentIndex(m_wordsMode->findData(mode));
    m_wordsModeNote->setText(wordsGenerationModeHint(mode));

    // Brings the provider picker and its rows in line with the stored provider.
    refreshProviderFields();

    // Güncelleme: without an updater that can check, its controls stay off.
    const bool canCheck = m_updater && m_updater->canCheckForUpdates();
    // The switch shows the updater's own setting even when checking is unavailable; in that case
    // only its row is disabled.
    m_autoUpdate->setChecked(m_updater && m_updater->automaticallyChecksForUpdates());
    setRowEnabled(m_autoUpdate, canCheck);
    m_checkNow->setEnabled(canCheck);
    // The daily check is promised only where something does check.
    m_updatesNote->setText(canCheck ? QStringLiteral("Yeni sürüm bulunduğunda haber verilir; kurulumu sen onaylarsın. "
                                                     "Günde bir kez denetlenir.")
                                    : QStringLiteral("Güncellemeler paket yöneticisiyle gelir: yeni sürümü sisteminin "
                                                     "güncelleme aracı kurar."));

    // Runs on every refresh, in addition to the hotkey signals connected in the constructor.
    refreshShortcuts();
}

void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show loads the inputs; later shows keep whatever was typed into the key, URL
    // and model fields. With "none" stored, the fields stay empty.
    if (!m_loadedOnShow) {
        // The form's first appearance loads the stored own-provider inputs.
        m_loadedOnShow = true;
        const QString provider = byoProvider();
        if (provider != QLatin1String("none"))
            loadByoInputs(provider);
    }
}

void SettingsView::hideEvent(QHideEvent *event)
{
    // The form leaving the screen ends a recording.
    stopRecording();
    QWidget::hideEvent(event);
}

} // namespace norvel
