#include "shell/GlobalHotkey.h"

#include "platform/Log.h"

namespace norvel {

std::map<std::uint32_t, GlobalHotkey *> GlobalHotkey::s_registry;

GlobalHotkey::GlobalHotkey()
{
    platform::GlobalHotkeys &keys = platform::GlobalHotkeys::shared();
    m_lostConnection = QObject::connect(&keys, &platform::GlobalHotkeys::registrationLost, &keys,
                                        [this](platform::GlobalHotkeys::Id id, int status) {
                                            onRegistrationLost(id, status);
                                        });
}

GlobalHotkey::~GlobalHotkey()
{
    QObject::disconnect(m_lostConnection);
    unregisterHotkey();
    m_callback = nullptr;
}

void GlobalHotkey::logFailure(int status)
{
    nlog(QStringLiteral("[Norvel] RegisterEventHotKey failed: ") + QString::number(status) +
         QStringLiteral(" (kombinasyon başka bir uygulama tarafından kullanılıyor olabilir)"));
}

void GlobalHotkey::onRegistrationLost(platform::GlobalHotkeys::Id id, int status)
{
    if (id == 0 || id != m_registration)
        return;
    m_registration = 0;
    logFailure(status);
}

void GlobalHotkey::registerHotkey(std::uint32_t keyCode, std::uint32_t carbonModifiers, std::function<void()> handler)
{
    unregisterHotkey();
    m_callback = std::move(handler);
    // Presses reach dispatch() by id, so a press that arrives after this
    // instance is gone finds nothing and does nothing.
    const std::uint32_t id = m_hotkeyId;
    const auto result = platform::GlobalHotkeys::shared().add(
        {keyCode, carbonModifiers}, platform::GlobalHotkeys::Repeat::OncePerPress, [id] { dispatch(id); });
    if (result.ok()) {
        m_registration = result.id;
    } else {
        logFailure(result.status);
    }
    s_registry[m_hotkeyId] = this;
}

void GlobalHotkey::unregisterHotkey()
{
    if (m_registration != 0) {
        platform::GlobalHotkeys::shared().remove(m_registration);
        m_registration = 0;
    }
    const auto it = s_registry.find(m_hotkeyId);
    if (it != s_registry.end() && it->second == this)
        s_registry.erase(it);
}

GlobalHotkey *GlobalHotkey::registered(std::uint32_t hotkeyId)
{
    const auto it = s_registry.find(hotkeyId);
    return it == s_registry.end() ? nullptr : it->second;
}

void GlobalHotkey::dispatch(std::uint32_t hotkeyId)
{
    // The layer already runs this after the key event was handled.
    // A copy: the callback may register again, which replaces the stored one.
    if (GlobalHotkey *hotkey = registered(hotkeyId); hotkey && hotkey->m_callback) {
        const auto callback = hotkey->m_callback;
        callback();
    }
}

} // namespace norvel
