#pragma once

#include <QMetaType>
#include <QString>

namespace norvel {

// Where the coach's replies come from: straight from the Messages API with a
// key of the user's (local), or through the web service (backend).
class AgentProvider
{
public:
    enum class Kind { Local, Backend };

    static AgentProvider local(QString apiKey) { return AgentProvider(Kind::Local, std::move(apiKey)); }
    static AgentProvider backend() { return AgentProvider(Kind::Backend, {}); }
    AgentProvider() = default; // backend

    Kind kind() const { return m_kind; }
    bool isLocal() const { return m_kind == Kind::Local; }
    // The key of a local provider; empty for backend.
    QString apiKey() const { return m_apiKey; }

    bool operator==(const AgentProvider &) const = default;

private:
    AgentProvider(Kind kind, QString apiKey) : m_kind(kind), m_apiKey(std::move(apiKey)) {}

    Kind m_kind = Kind::Backend;
    QString m_apiKey;
};

} // namespace norvel

Q_DECLARE_METATYPE(norvel::AgentProvider)
