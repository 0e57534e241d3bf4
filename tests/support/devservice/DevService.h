#pragma once

#include "support/FakeWebService.h"

#include <QDateTime>

namespace norvel::test {

// A local stand-in for the web service and its sign-in page, with plausible
// answers for every endpoint. For development and tests on one machine only.
class DevService : public FakeWebService
{
    Q_OBJECT
public:
    // Sessions issued by the sign-in page last this long.
    static constexpr qint64 tokenLifetimeDays = 365;

    explicit DevService(QObject *parent = nullptr);

    // The callback URL the sign-in page links to, for a session issued now.
    QString callbackUrl() const;

private:
    void installRoutes();
};

} // namespace norvel::test
