#pragma once

#include "backend/AgentProvider.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <optional>

namespace norvel {

// Decides, when the coach sets itself up, whether it talks to the Messages API
// with a key of the user's own or goes through the web service. The key comes
// from the coach's own keyring item, else from the Claude command-line tool's
// settings file in the home folder (read only).
class AgentAuthManager : public QObject
{
    Q_OBJECT
public:
    // The coach's own keyring item; the program only reads it (the data wipe removes it).
    static constexpr const char *keyService = "com.quillmar.norvel.anthropic-api-key";
    static constexpr const char *keyAccount = "apikey";

    explicit AgentAuthManager(QObject *parent = nullptr);

    AgentProvider provider() const { return m_provider; }
    // True once a key came from the command-line tool's file; never false again.
    bool claudeCLIDetected() const { return m_claudeCLIDetected; }

    // Reads both sources again, publishes the result and returns it. Main thread.
    QCoro::Task<AgentProvider> resolveProvider();

Q_SIGNALS:
    void providerChanged();
    void claudeCLIDetectedChanged();

private:
    void setProvider(const AgentProvider &provider);
    void setClaudeCLIDetected(bool detected);

    std::optional<QString> loadFromKeychain() const;
    std::optional<QString> readFromClaudeCLI() const;

    AgentProvider m_provider = AgentProvider::backend();
    bool m_claudeCLIDetected = false;
};

} // namespace norvel
