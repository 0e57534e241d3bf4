/*
 * Tests the settings view's bring-your-own-key section: picking a provider, typing a key, base URL
 * and model, checking the key against a server and saving it to the keychain and preferences. One
 * FakeWebService on loopback answers both the Anthropic probe and the web service's validate-key
 * route. SetUp points the service base at it through an environment variable, and openSignedIn
 * points the view's anthropicOrigin at it. The helpers pick, type and check drive the view as a
 * user would. Each test then compares the status text, the keychain entry, the
 * norvel.byo.baseurl.<provider> and norvel.byo.model.<provider> preferences, and the requests the
 * fake server recorded.
 */
#include "backend/Keychain.h"

#include "SettingsTestBase.h"

#include "support/FakeWebService.h"
#include "support/TestUtil.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace norvel;
using namespace norvel::test;

namespace {

using Answer = FakeWebService::Answer;

// The exact status shown after a successful check that saved the key; table rows and later tests
// use it as the expected value.
const QString checked = QStringLiteral("✓ Geçerli (kaydedildi)");

// One loopback server plays both peers: the Anthropic API ("/v1/messages")
// and Norvel's web service ("/api/v1/ai/validate-key").
class ByoAccountTest : public SettingsTestBase
{
protected:
    // Runs the base SetUp first so the base's state exists before the server starts.
    void SetUp() override
    {
        SettingsTestBase::SetUp();
        // Without a listening server there is no origin to hand to the view or the environment, so
        // the test stops here.
        ASSERT_TRUE(web.listen());
        // Kept in a member so the variable stays set for as long as the fixture lives, which
        // covers every request a test sends.
        api = std::make_unique<ScopedEnv>("NORVEL_API_BASE", web.origin().toUtf8());
    }

    // Session::Fresh gives a signed-in controller and Session::None a signed-out one; the origin
    // is set after open so the Anthropic probe also reaches the fake server.
    SettingsView *openSignedIn(bool signedIn)
    {
        makeController(signedIn ? Session::Fresh : Session::None);
        SettingsView *view = open();
        view->anthropicOrigin = web.origin();
        return view;
    }

    // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so the
    // signal is emitted by hand to run the view's provider handler. A provider missing from the
    // picker gives index -1.
    static void pick(SettingsView *view, const QString &provider)
    {
        const int index = view->providerPicker()->findData(provider);
        view->providerPicker()->setCurrentIndex(index);
        Q_EMIT view->providerPicker()->activated(index);
    }

    // Values are set exactly as given, outer spaces included, so the tests can see which fields
    // the view trims and which it keeps.
    static void type(SettingsView *view, const QString &key, const QString &base, const QString &model)
    {
        view->byoKeyInput()->setText(key);
        view->byoBaseURLInput()->setText(base);
        view->byoModelInput()->setText(model);
    }

    // Connects before clicking so a fast finish is not missed. The busy text and disabled button
    // are checked right after the click, while the request is still pending. It waits up to 20000
    // ms and returns whether byoCheckFinished arrived; afterwards the button must be back to its
    // idle text.
    bool check(SettingsView *view)
    {
        bool finished = false;
        QObject::connect(view, &SettingsView::byoCheckFinished, view, [&] { finished = true; });
        view->byoValidateButton()->click();
        EXPECT_TRUE(view->byoValidating());
        EXPECT_EQ(view->byoValidateButton()->text(), QStringLiteral("Doğrulanıyor…"));
        EXPECT_FALSE(view->byoValidateButton()->isEnabled());
        const bool done = test::waitUntil([&] { return finished; }, 20000);
        EXPECT_FALSE(view->byoValidating());
        EXPECT_EQ(view->byoValidateButton()->text(), QStringLiteral("Doğrula"));
        return done;
    }

    // Gives std::nullopt when the preference key was never written or was removed.
    static std::optional<QString> stored(const QString &key)
    {
        return prefs().stringValue(key);
    }

    // Plays every remote peer; tests set either one fallback answer or per-route answers.
    FakeWebService web;
    std::unique_ptr<ScopedEnv> api;
};

} // namespace

// Runs one check per table row, each from a clean keychain, clean preferences and a fresh settings
// window.
TEST_F(ByoAccountTest, CheckOutcomes)
{
    // status is compared whole when exact is true, otherwise as a prefix; saved says whether the
    // key and model must end up stored; path is the one request expected.
    const struct
    {
        const char *name;
        const char *provider;
        bool signedIn;
        Answer answer;
        QString status; // a prefix for the failures that carry a transport description
        bool exact;
        bool saved;
        QString path; // the request expected, empty for none
    } table[] = {
        {"anthropic works signed out", "anthropic", false, Answer::json(200, R"({"content":[{"type":"text","text":"ok"}]})"),
         checked, true, true, QStringLiteral("/v1/messages")},
        {"anthropic refuses", "anthropic", false, Answer::json(401, R"({"error":{"message":"invalid x-api-key"}})"),
         QStringLiteral("✗ Doğrulanamadı: "), false, false, QStringLiteral("/v1/messages")},
        {"openai valid", "openai", true, Answer::json(200, R"({"valid":true,"detail":""})"), checked, true, true,
         QStringLiteral("/api/v1/ai/validate-key")},
        {"openai invalid", "openai", true, Answer::json(200, R"({"valid":false,"detail":"<b>bad key</b>"})"),
         QStringLiteral("✗ <b>bad key</b>"), true, false, QStringLiteral("/api/v1/ai/validate-key")},
        {"gemini service fails", "gemini", true, Answer::json(503, "busy"), QStringLiteral("✗ Doğrulanamadı: "),
         false, false, QStringLiteral("/api/v1/ai/validate-key")},
        {"openai signed out", "openai", false, Answer::json(200, R"({"valid":true,"detail":""})"),
         QStringLiteral("Önce Norvel'ya giriş yap"), true, false, QString()},
    };
    // Each row clears preferences, the BYO keys, the auth entry and the recorded requests, so no
    // row sees what an earlier row saved or sent.
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        prefs().removeAll();
        Keychain::byoDeleteAll();
        Keychain::remove();
        web.clearRequests();
        // The fallback gives the row's answer to any request, whatever its path, so a wrong path
        // still gets an answer and shows up in the path check below.
        web.setFallback([answer = row.answer](const FakeWebService::Request &) { return answer; });
        SettingsView *view = openSignedIn(row.signedIn);
        const QString provider = QString::fromLatin1(row.provider);
        pick(view, provider);
        // Only the non-Anthropic providers get a base URL typed, with spaces around it.
        const bool anthropic = provider == QLatin1String("anthropic");
        // The Anthropic probe goes to the given origin; the others name their base URL to the service.
        type(view, QStringLiteral("sk-typed "), anthropic ? QString() : QStringLiteral(" https://gw.example/v1 "),
             QStringLiteral(" my-model "));
        // A check that never finishes stops the row, since nothing after it would mean anything.
        ASSERT_TRUE(check(view));

        // Failures add a transport description after the prefix; for example the 401 row yields
        // the prefix followed by that description, so only startsWith is checked there.
        if (row.exact)
            EXPECT_EQ(view->byoStatus(), row.status);
        else
            EXPECT_TRUE(view->byoStatus().startsWith(row.status)) << view->byoStatus().toStdString();
        EXPECT_EQ(view->byoStatusLabel()->text(), view->byoStatus());
        // Plain text keeps server text such as "<b>bad key</b>" shown literally instead of
        // rendered as markup.
        EXPECT_EQ(view->byoStatusLabel()->textFormat(), Qt::PlainText);
        EXPECT_FALSE(view->byoStatusLabel()->isHidden());

        // The key is stored untrimmed, trailing space and all, and only when the check succeeded.
        EXPECT_EQ(Keychain::byoLoad(provider), row.saved ? std::optional<QString>(QStringLiteral("sk-typed "))
                                                         : std::nullopt);
        const QString baseKey = QStringLiteral("norvel.byo.baseurl.") + provider;
        const QString modelKey = QStringLiteral("norvel.byo.model.") + provider;
        // The model is stored trimmed: " my-model " becomes "my-model".
        EXPECT_EQ(stored(modelKey), row.saved ? std::optional<QString>(QStringLiteral("my-model")) : std::nullopt);
        // Only openai both saves and has a base URL: gemini has no base URL field and the
        // Anthropic rows type none.
        if (row.saved && provider == QLatin1String("openai")) {
            EXPECT_EQ(stored(baseKey), QStringLiteral("https://gw.example/v1"));
        } else {
            EXPECT_EQ(stored(baseKey), std::nullopt);
        }

        // The signed-out openai row must fail before anything is sent; the controller is reset
        // here because continue skips the reset at the end of the loop.
        if (row.path.isEmpty()) {
            EXPECT_EQ(web.requestCount(), 0);
            controller.reset();
            continue;
        }
        // Exactly one request per check; a retry or a second probe would fail here.
        ASSERT_EQ(web.requestCount(), 1);
        const auto request = web.lastRequest();
        EXPECT_EQ(request.path, row.path);
        if (anthropic) {
            // HTTP drops a header value's outer spaces on the way; the key itself is sent as typed.
            EXPECT_EQ(request.header("x-api-key"), QByteArray("sk-typed"));
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("my-model"));
            // The probe asks for a tiny reply of 8 tokens.
            EXPECT_EQ(body.value(QStringLiteral("max_tokens")).toInt(), 8);
        } else {
            // Service checks carry the session's id token as a bearer token and pass the provider,
            // key and model in headers, with the key and model sent trimmed.
            EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer id-token"));
            EXPECT_EQ(request.header("X-AI-Provider"), provider.toUtf8());
            EXPECT_EQ(request.header("X-AI-Key"), QByteArray("sk-typed"));
            EXPECT_EQ(request.header("X-AI-Model"), QByteArray("my-model"));
            // Gemini has no base URL field: none is sent.
            EXPECT_EQ(request.hasHeader("X-AI-Base-URL"), provider == QLatin1String("openai"));
        }
        // Drops the controller and its window so the next row opens a fresh one.
        controller.reset();
    }
}

// A base URL naming the container host alias is sent to localhost on the same port, while the
// preference keeps the text as typed, only trimmed.
TEST_F(ByoAccountTest, ContainerAliasIsProbedAtLocalhostAndStoredAsTyped)
{
    // Only this route answers, so a request to any other path would not get the success answer.
    web.route("POST", QStringLiteral("/v1/messages"), Answer::json(200, R"({"content":[{"type":"text","text":"ok"}]})"));
    SettingsView *view = openSignedIn(false);
    pick(view, QStringLiteral("anthropic"));
    // Two leading spaces and one trailing space show that the stored value is trimmed.
    const QString typed = QStringLiteral("  http://host.docker.internal:%1 ").arg(web.port());
    type(view, QStringLiteral("sk"), typed, QString());
    ASSERT_TRUE(check(view));
    EXPECT_EQ(view->byoStatus(), checked);
    ASSERT_EQ(web.requestCount(), 1);
    // The Host header proves the alias was rewritten to localhost before sending.
    EXPECT_EQ(web.lastRequest().header("Host"), QStringLiteral("localhost:%1").arg(web.port()).toUtf8());
    // An empty model is probed as the default and leaves no key behind.
    EXPECT_EQ(QJsonDocument::fromJson(web.lastRequest().body).object().value(QStringLiteral("model")).toString(),
              QStringLiteral("claude-sonnet-4-6"));
    EXPECT_EQ(stored(QStringLiteral("norvel.byo.baseurl.anthropic")), typed.trimmed());
    EXPECT_EQ(stored(QStringLiteral("norvel.byo.model.anthropic")), std::nullopt);
}

// Plain http to a host that is not local fails the check without a request, and no key is saved.
TEST_F(ByoAccountTest, PlainHttpToAnotherHostIsRefusedBeforeSending)
{
    SettingsView *view = openSignedIn(false);
    pick(view, QStringLiteral("anthropic"));
    type(view, QStringLiteral("sk"), QStringLiteral("http://gateway.example:8317"), QString());
    // The check still finishes, so the busy state is cleared even though nothing was sent.
    ASSERT_TRUE(check(view));
    EXPECT_TRUE(view->byoStatus().startsWith(QStringLiteral("✗ Doğrulanamadı: ")));
    EXPECT_EQ(web.requestCount(), 0);
    EXPECT_EQ(Keychain::byoLoad(QStringLiteral("anthropic")), std::nullopt);
}

// A check keeps the provider, key, base URL and model it started with, even when the user switches
// provider while it runs.
TEST_F(ByoAccountTest, AProviderChangeDuringACheckSavesWhatWasChecked)
{
    Answer slow = Answer::json(200, R"({"content":[{"type":"text","text":"ok"}]})");
    // The 300 ms delay keeps the check pending long enough to switch providers in the middle of
    // it.
    slow.delayMs = 300;
    web.route("POST", QStringLiteral("/v1/messages"), slow);
    // A stored openai key and base URL show that switching loads them and that the finished check
    // leaves them alone.
    Keychain::byoSave(QStringLiteral("openai"), QStringLiteral("sk-openai"));
    prefs().setString(QStringLiteral("norvel.byo.baseurl.openai"), QStringLiteral("https://openai.example"));
    SettingsView *view = openSignedIn(false);
    pick(view, QStringLiteral("anthropic"));
    type(view, QStringLiteral("sk-ant"), web.origin(), QStringLiteral("claude-x"));

    bool finished = false;
    QObject::connect(view, &SettingsView::byoCheckFinished, view, [&] { finished = true; });
    view->byoValidateButton()->click();
    // Waiting for the request to arrive makes sure the switch happens during the check, not before
    // it.
    ASSERT_TRUE(test::waitUntil([&] { return web.requestCount() == 1; }));
    pick(view, QStringLiteral("openai"));
    // Switching clears the status and loads the openai key into the inputs.
    EXPECT_EQ(view->byoStatus(), QString());
    EXPECT_EQ(view->byoKeyInput()->text(), QStringLiteral("sk-openai"));
    // This base URL is typed under openai during the check and must not be saved anywhere.
    view->byoBaseURLInput()->setText(QStringLiteral("https://typed-meanwhile.example"));
    // The check goes on: its button stays disabled.
    EXPECT_FALSE(view->byoValidateButton()->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));

    // Saved under the checked provider, with the checked base URL and model.
    EXPECT_EQ(Keychain::byoLoad(QStringLiteral("anthropic")), QStringLiteral("sk-ant"));
    EXPECT_EQ(stored(QStringLiteral("norvel.byo.baseurl.anthropic")), web.origin());
    EXPECT_EQ(stored(QStringLiteral("norvel.byo.model.anthropic")), QStringLiteral("claude-x"));
    EXPECT_EQ(Keychain::byoLoad(QStringLiteral("openai")), QStringLiteral("sk-openai"));
    EXPECT_EQ(stored(QStringLiteral("norvel.byo.baseurl.openai")), QStringLiteral("https://openai.example"));
    EXPECT_EQ(stored(QStringLiteral("norvel.byo.model.openai")), std::nullopt);
    // No success is told under a provider that was not checked.
    EXPECT_EQ(view->byoStatus(), QString());
    EXPECT_TRUE(view->byoStatusLabel()->isHidden());
    EXPECT_FALSE(view->byoValidating());
    EXPECT_TRUE(view->byoValidateButton()->isEnabled());
}

// Closing the settings window during a pending check does not cancel it: the key and base URL are
// still saved once the answer comes.
TEST_F(ByoAccountTest, ACheckOutlivesItsWindowAndStillSaves)
{
    Answer slow = Answer::json(200, R"({"content":[{"type":"text","text":"ok"}]})");
    slow.delayMs = 300;
    web.route("POST", QStringLiteral("/v1/messages"), slow);
    SettingsView *view = openSignedIn(false);
    pick(view, QStringLiteral("anthropic"));
    type(view, QStringLiteral("sk-late"), web.origin(), QString());
    view->byoValidateButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return web.requestCount() == 1; }));
    controller->window()->close();
    // Waits until the controller has dropped its window, so the save below really happens without
    // one.
    ASSERT_TRUE(test::waitUntil([&] { return controller->window() == nullptr; }));
    ASSERT_TRUE(test::waitUntil([&] { return Keychain::byoLoad(QStringLiteral("anthropic")).has_value(); }));
    EXPECT_EQ(Keychain::byoLoad(QStringLiteral("anthropic")), QStringLiteral("sk-late"));
    EXPECT_EQ(stored(QStringLiteral("norvel.byo.baseurl.anthropic")), web.origin());
}

// Save stores without a check: the key exactly as typed, the model trimmed, and no base URL for a
// provider that has no base URL field.
TEST_F(ByoAccountTest, SaveStoresAsTypedAndNoneDeletesNothing)
{
    SettingsView *view = openSignedIn(false);
    // With no provider chosen the key fields are hidden.
    EXPECT_TRUE(view->byoFields()->isHidden());
    pick(view, QStringLiteral("gemini"));
    EXPECT_FALSE(view->byoFields()->isHidden());
    EXPECT_TRUE(view->byoBaseURLRow()->isHidden());
    // With an empty key neither save nor check is allowed.
    EXPECT_FALSE(view->byoSaveButton()->isEnabled());
    EXPECT_FALSE(view->byoValidateButton()->isEnabled());

    // A key of spaces is a key: both buttons work, and it is kept as typed.
    prefs().setString(QStringLiteral("norvel.byo.baseurl.gemini"), QStringLiteral("https://left.example"));
    // The gemini base URL stored just before this is there to show that saving removes it; the
    // typed base URL is ignored because gemini has no base URL row.
    type(view, QStringLiteral("   "), QStringLiteral("https://ignored.example"), QStringLiteral(" gem-1 "));
    EXPECT_TRUE(view->byoSaveButton()->isEnabled());
    EXPECT_TRUE(view->byoValidateButton()->isEnabled());
    view->byoSaveButton()->click();
    EXPECT_EQ(view->byoStatus(), QStringLiteral("Kaydedildi"));
    EXPECT_EQ(Keychain::byoLoad(QStringLiteral("gemini")), QStringLiteral("   "));
    EXPECT_EQ(stored(QStringLiteral("norvel.byo.baseurl.gemini")), std::nullopt);
    EXPECT_EQ(stored(QStringLiteral("norvel.byo.model.gemini")), QStringLiteral("gem-1"));

    // "Kapalı (Norvel)" hides and empties everything, and deletes nothing.
    pick(view, QStringLiteral("none"));
    EXPECT_EQ(prefs().stringValue(QStringLiteral("norvel.byo.provider")), QStringLiteral("none"));
    EXPECT_TRUE(view->byoFields()->isHidden());
    EXPECT_EQ(view->byoKeyInput()->text(), QString());
    EXPECT_EQ(view->byoModelInput()->text(), QString());
    EXPECT_EQ(view->byoStatus(), QString());
    EXPECT_EQ(Keychain::byoLoad(QStringLiteral("gemini")), QStringLiteral("   "));

    // Choosing it again brings back what is stored for it.
    pick(view, QStringLiteral("gemini"));
    EXPECT_EQ(view->byoKeyInput()->text(), QStringLiteral("   "));
    EXPECT_EQ(view->byoModelInput()->text(), QStringLiteral("gem-1"));

    // A new window loads the stored provider's inputs when it comes on screen.
    controller->window()->close();
    ASSERT_TRUE(test::waitUntil([&] { return controller->window() == nullptr; }));
    // A fresh window restores gemini as the provider and shows its stored key masked.
    SettingsView *again = open();
    EXPECT_EQ(again->providerPicker()->currentText(), QStringLiteral("Google (Gemini)"));
    EXPECT_EQ(again->byoKeyInput()->text(), QStringLiteral("   "));
    EXPECT_EQ(again->byoKeyInput()->echoMode(), QLineEdit::Password);
}

// When the keyring refuses to store, neither save nor a successful check reports success, and no
// base URL or model is written.
TEST_F(ByoAccountTest, AKeyTheKeyringRefusesIsNotReportedAsSaved)
{
    web.route("POST", QStringLiteral("/v1/messages"), Answer::json(200, R"({"content":[{"type":"text","text":"ok"}]})"));
    SettingsView *view = openSignedIn(false);
    pick(view, QStringLiteral("anthropic"));
    type(view, QStringLiteral("sk"), web.origin(), QStringLiteral("m"));
    // Only store calls fail; returning std::nullopt lets every other call behave normally.
    store.script = [](const MemorySecretStore::Call &call) -> std::optional<int> {
        if (call.op == QLatin1String("store"))
            return platform::SecretStore::Failure;
        return std::nullopt;
    };
    const QString refused = QStringLiteral("✗ Anahtar anahtarlığa kaydedilemedi");
    view->byoSaveButton()->click();
    EXPECT_EQ(view->byoStatus(), refused);
    // The server accepts the key, yet the status stays the keyring failure because the save after
    // the check fails too.
    ASSERT_TRUE(check(view));
    EXPECT_EQ(view->byoStatus(), refused);
    EXPECT_EQ(stored(QStringLiteral("norvel.byo.baseurl.anthropic")), std::nullopt);
    EXPECT_EQ(stored(QStringLiteral("norvel.byo.model.anthropic")), std::nullopt);
}
