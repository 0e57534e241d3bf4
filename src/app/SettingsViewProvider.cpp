// The "Kendi AI Hesabın" section of the preferences form: the provider, its
// key, base URL and model, saving them and checking the key.
#include "app/SettingsNote.h"
#include "app/SettingsPicker.h"
#include "app/SettingsSection.h"
#include "app/SettingsView.h"
#include "backend/AuthManager.h"
#include "backend/Keychain.h"
#include "backend/LocalAI.h"
#include "backend/NorvelAPI.h"
#include "platform/Async.h"
#include "platform/Preferences.h"
#include "translate/AppState.h"
#include "ui/NorvelTheme.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace norvel {
namespace {

// Holds the provider id. The picker writes one of its data strings: "none", "openai", "anthropic"
// or "gemini".
const char *const providerKey = "norvel.byo.provider";
// Shown only after a check passed and the key and endpoint were then written.
const char *const checkedStatus = "✓ Geçerli (kaydedildi)";

platform::Preferences &prefs()
{
    return platform::Preferences::standard();
}

// Only these two providers get a base URL; for any other provider the URL row is hidden and its
// key is removed.
bool supportsBaseURL(const QString &provider)
{
    return provider == QLatin1String("openai") || provider == QLatin1String("anthropic");
}

// Writes or removes the base URL and model keys of one provider.
void storeEndpoint(const QString &provider, const QString &baseURL, const QString &model)
{
    // The keys are per provider, so switching providers keeps each provider's own endpoint and
    // model.
    const QString baseKey = QStringLiteral("norvel.byo.baseurl.") + provider;
    const QString modelKey = QStringLiteral("norvel.byo.model.") + provider;
    // Trimmed before the empty check, so an input of only spaces removes the key instead of
    // storing blanks.
    const QString u = baseURL.trimmed();
    if (supportsBaseURL(provider) && !u.isEmpty())
        prefs().setString(baseKey, u);
    else
        prefs().remove(baseKey);
    const QString m = model.trimmed();
    if (!m.isEmpty())
        prefs().setString(modelKey, m);
    else
        prefs().remove(modelKey);
}

// On success the status stays empty; the caller fills it in once saving has also succeeded.
struct CheckOutcome
{
    bool success = false;
    QString status;
};

// The check itself. It touches no widget: it may outlive the window.
QCoro::Task<CheckOutcome> checkKey(QString provider, QString key, QString baseURL, QString model,
                                   QPointer<AuthManager> auth, QString anthropicOrigin)
{
    const QString failed = QStringLiteral("✗ Doğrulanamadı: ");
    // Anthropic is checked directly from the device with one short completion. Every other
    // provider is checked by the service, which needs a sign-in token.
    if (provider == QLatin1String("anthropic")) {
        LocalAI::Config config;
        config.apiKey = key;
        config.baseURL = baseURL.isEmpty()
                             ? anthropicOrigin
                             : QString(baseURL).replace(QLatin1String(LocalAI::containerHostAlias),
                                                        QStringLiteral("localhost"));
        // The fallback model applies only when the model field is empty.
        config.model = model.isEmpty() ? QStringLiteral("claude-sonnet-4-6") : model;
        try {
            // Success means only that the call finished without throwing; the reply's content is
            // not examined. Any exception becomes a failure status carrying its description.
            auto call = LocalAI::complete(QStringLiteral("Reply with the single word: ok"), config, std::nullopt,
                                          std::nullopt, {}, 8, 15);
            co_await std::move(call);
        } catch (...) {
            co_return CheckOutcome{false, failed + describeException(std::current_exception())};
        }
        co_return CheckOutcome{true, {}};
    }

    std::optional<QString> token;
    // With no auth manager, or no valid token, the check stops before any request and asks the
    // user to sign in.
    if (auth) {
        auto tokenTask = auth->getValidToken();
        token = co_await std::move(tokenTask);
    }
    if (!token)
        co_return CheckOutcome{false, QStringLiteral("Önce Norvel'ya giriş yap")};
    try {
        auto call = NorvelAPI::validateBYOKey(provider, key, baseURL, model, *token);
        const NorvelAPI::ValidateKeyResponse answer = co_await std::move(call);
        // An answer marked invalid shows the service's detail after ✗; errors thrown by the call
        // go to the catch below.
        if (!answer.valid)
            co_return CheckOutcome{false, QStringLiteral("✗ ") + answer.detail};
    } catch (...) {
        co_return CheckOutcome{false, failed + describeException(std::current_exception())};
    }
    co_return CheckOutcome{true, {}};
}

// Wraps a line edit in its own row widget so the row can be shown or hidden as a unit.
QWidget *fieldRow(QLineEdit *field)
{
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    field->setParent(row);
    h->addWidget(field);
    return row;
}

} // namespace

// Choosing in the picker runs onProviderPicked. Every row below the picker goes into m_byoRows,
// which refreshProviderFields shows only while the stored provider is not "none".
SettingsSection *SettingsView::buildProvider()
{
    auto *section = new SettingsSection(QStringLiteral("Kendi AI Hesabın"));
    m_provider = new SettingsPicker;
    m_provider->addItem(QStringLiteral("Kapalı (Norvel)"), QStringLiteral("none"));
    m_provider->addItem(QStringLiteral("OpenAI (ChatGPT)"), QStringLiteral("openai"));
    m_provider->addItem(QStringLiteral("Anthropic (Claude)"), QStringLiteral("anthropic"));
    m_provider->addItem(QStringLiteral("Google (Gemini)"), QStringLiteral("gemini"));
    m_provider->setAccessibleName(QStringLiteral("Sağlayıcı"));
    section->addLabeledRow(QStringLiteral("Sağlayıcı"), m_provider);
    connect(m_provider, &QComboBox::activated, this, &SettingsView::onProviderPicked);

    m_byoKey = new QLineEdit;
    m_byoKey->setEchoMode(QLineEdit::Password);
    m_byoKey->setPlaceholderText(QStringLiteral("API anahtarı"));
    m_byoKey->setFrame(false);
    m_byoKeyRow = fieldRow(m_byoKey);

    m_byoBaseURL = new QLineEdit;
    m_byoBaseURL->setPlaceholderText(QStringLiteral("Özel uç nokta (opsiyonel, ör. http://")
                                     + QLatin1String(LocalAI::containerHostAlias) + QStringLiteral(":8317)"));
    m_byoBaseURLRow = fieldRow(m_byoBaseURL);

    m_byoModel = new QLineEdit;
    m_byoModel->setPlaceholderText(QStringLiteral("Model (opsiyonel; gateway kendi model adını bekliyorsa)"));
    QWidget *modelRow = fieldRow(m_byoModel);

    auto *buttons = new QWidget;
    auto *h = new QHBoxLayout(buttons);
    h->setContentsMargins(0, 2, 0, 2);
    m_byoSave = new QPushButton(QStringLiteral("Kaydet"), buttons);
    m_byoValidate = new QPushButton(QStringLiteral("Doğrula"), buttons);
    // With auto-default off, neither button becomes the default button when it takes the focus.
    m_byoSave->setAutoDefault(false);
    m_byoValidate->setAutoDefault(false);
    h->addWidget(m_byoSave);
    h->addWidget(m_byoValidate);
    h->addStretch(1);
    connect(m_byoSave, &QPushButton::clicked, this, &SettingsView::saveBYO);
    connect(m_byoValidate, &QPushButton::clicked, this, &SettingsView::validateBYOKey);
    // Every edit of the key re-evaluates both buttons; an empty key disables them.
    connect(m_byoKey, &QLineEdit::textChanged, this, &SettingsView::updateByoButtons);

    m_byoStatusLabel = new QLabel;
    // The status may carry the service's own words: plain text only.
    m_byoStatusLabel->setTextFormat(Qt::PlainText);
    m_byoStatusLabel->setWordWrap(true);
    m_byoStatusLabel->setFont(NorvelTheme::font(10));

    auto *note = new SettingsNote(QStringLiteral(
        "Anahtarın cihazında (anahtarlıkta) saklanır ve yalnızca senin çevirilerinde kullanılır. Tüketici aboneliği "
        "(Plus/Pro) değil, sağlayıcının geliştirici API anahtarı gerekir. Özel uç nokta boşsa sağlayıcının resmi "
        "API'si kullanılır; kendi proxy/gateway'ini (ör. CLI proxy) kullanmak istersen URL'i buraya gir."));
    note->setFont(NorvelTheme::font(10));

    // The order of this list is the order of the rows on screen.
    m_byoRows = {m_byoKeyRow, m_byoBaseURLRow, modelRow, buttons, m_byoStatusLabel, note};
    for (QWidget *row : m_byoRows)
        section->addRow(row);
    return section;
}

QString SettingsView::byoProvider() const
{
    // An absent key reads as "none".
    return prefs().stringValue(QString::fromLatin1(providerKey)).value_or(QStringLiteral("none"));
}

bool SettingsView::byoSupportsBaseURL() const
{
    return supportsBaseURL(byoProvider());
}

void SettingsView::refreshProviderFields()
{
    const QString provider = byoProvider();
    // A stored id the picker lacks gives index -1 and clears the selection; because it is not
    // "none", the rows still show.
    m_provider->setCurrentIndex(m_provider->findData(provider));
    const bool chosen = provider != QLatin1String("none");
    for (QWidget *row : m_byoRows)
        row->setVisible(chosen);
    // The URL row also depends on the provider, and the status label shows only while a status is
    // set.
    m_byoBaseURLRow->setVisible(chosen && supportsBaseURL(provider));
    m_byoStatusLabel->setVisible(chosen && !m_byoStatus.isEmpty());
    updateByoButtons();
}

void SettingsView::updateByoButtons()
{
    // A key of spaces counts: it is saved and sent as typed.
    const bool hasKey = !m_byoKey->text().isEmpty();
    m_byoSave->setEnabled(hasKey);
    // Disabled while a check runs, so the button cannot start a second check before the first one
    // finishes.
    m_byoValidate->setEnabled(hasKey && !m_byoValidating);
    m_byoValidate->setText(m_byoValidating ? QStringLiteral("Doğrulanıyor…") : QStringLiteral("Doğrula"));
}

void SettingsView::setByoStatus(const QString &status)
{
    m_byoStatus = status;
    m_byoStatusLabel->setText(status);
    // Refreshing afterwards makes the label's visibility follow the new status: an empty status
    // hides it.
    refreshProviderFields();
}

void SettingsView::setByoValidating(bool validating)
{
    m_byoValidating = validating;
    updateByoButtons();
}

void SettingsView::loadByoInputs(const QString &provider)
{
    // A missing keychain entry or preference shows as an empty field.
    m_byoKey->setText(Keychain::byoLoad(provider).value_or(QString()));
    m_byoBaseURL->setText(
        prefs().stringValue(QStringLiteral("norvel.byo.baseurl.") + provider).value_or(QString()));
    m_byoModel->setText(prefs().stringValue(QStringLiteral("norvel.byo.model.") + provider).value_or(QString()));
}

// Stores the picked provider at once and clears any status left from the previous provider before
// the new inputs are loaded.
void SettingsView::onProviderPicked(int index)
{
    const QString provider = m_provider->itemData(index).toString();
    prefs().setString(QString::fromLatin1(providerKey), provider);
    m_byoStatus.clear();
    m_byoStatusLabel->clear();
    if (provider == QLatin1String("none")) {
        // Nothing stored is deleted; the readers ignore it while "none" is chosen.
        m_byoKey->clear();
        m_byoBaseURL->clear();
        m_byoModel->clear();
    } else {
        loadByoInputs(provider);
    }
    refreshProviderFields();
}

void SettingsView::saveBYO()
{
    // The key goes to the keychain first; if that fails, the URL and model are not written.
    if (!Keychain::byoSave(byoProvider(), m_byoKey->text())) {
        setByoStatus(QStringLiteral("✗ Anahtar anahtarlığa kaydedilemedi"));
        return;
    }
    saveByoBaseURL();
    setByoStatus(QStringLiteral("Kaydedildi"));
}

void SettingsView::saveByoBaseURL()
{
    // Writes the fields for the stored provider, trimmed, and removes any key whose field is
    // empty.
    storeEndpoint(byoProvider(), m_byoBaseURL->text(), m_byoModel->text());
}

void SettingsView::validateBYOKey()
{
    // Puts the buttons into the running state and hides any old status before the input values are
    // copied.
    setByoValidating(true);
    setByoStatus(QString());

    // The values of this moment are checked, and on success they are what is saved.
    const QString provider = byoProvider();
    const QString key = m_byoKey->text();
    // The base URL is dropped for providers without URL support, so neither checkKey nor
    // storeEndpoint sees it.
    const QString baseURL = byoSupportsBaseURL() ? m_byoBaseURL->text().trimmed() : QString();
    const QString model = m_byoModel->text().trimmed();
    // Held weakly: if the auth manager is gone when the check runs, the result is the sign-in
    // request.
    QPointer<AuthManager> auth = m_appState ? m_appState->authManager() : nullptr;
    const QString origin = anthropicOrigin;
    QPointer<SettingsView> self(this);

    // The check is not the window's: closed meanwhile, it still saves what passed.
    platform::spawn(qApp, [self, provider, key, baseURL, model, auth, origin]() -> QCoro::Task<void> {
        auto check = checkKey(provider, key, baseURL, model, auth, origin);
        CheckOutcome outcome = co_await std::move(check);
        if (outcome.success) {
            // Saves for the provider that was checked, not whichever provider is stored by then; a
            // keychain failure turns the success into a failure status.
            if (Keychain::byoSave(provider, key)) {
                storeEndpoint(provider, baseURL, model);
                outcome.status = QString::fromUtf8(checkedStatus);
            } else {
                outcome = {false, QStringLiteral("✗ Anahtar anahtarlığa kaydedilemedi")};
            }
        }
        // The form hears about the result only if it still exists.
        if (self)
            self->finishByoCheck(provider, outcome.success, outcome.status);
    });
}

// For example, checking openai and then switching to anthropic before the answer arrives: a
// success is not shown, but a failure is. The running state ends and byoCheckFinished is emitted
// in every case.
void SettingsView::finishByoCheck(const QString &provider, bool success, const QString &status)
{
    setByoValidating(false);
    // A success is told only under the provider that was checked.
    if (!success || byoProvider() == provider)
        setByoStatus(status);
    Q_EMIT byoCheckFinished();
}

} // namespace norvel
