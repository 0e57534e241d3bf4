#pragma once

#include "support/FakeWebService.h"
#include "support/TestUtil.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace norvel::test {

// Another program whose text field prints what reaches it, with "copy me"
// selected and no accessibility (its selection is read by a copy), the web
// service on loopback, and the log lines; nobody is signed in.
class SelectionProgramTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::string log() const { return logs.join(u'\n').toStdString(); }
    QList<FakeWebService::Request> requestsTo(const QString &path) const;

    FakeWebService web;
    std::optional<ScopedEnv> apiBase;
    QProcess app;
    QByteArray printed;
    QStringList logs;
    std::function<void(const QString &)> onLog;
};

} // namespace norvel::test
