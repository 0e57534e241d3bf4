#include "backend/Constants.h"

#include "norvel/BuildConfig.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace norvel;
using norvel::test::ScopedEnv;

TEST(ConstantsTest, OriginOverridesFollowTheSlashRuleAndAreNeverTrimmed)
{
    struct Row
    {
        std::optional<QByteArray> env; // none: unset
        std::optional<QString> expected; // none: the built-in origin
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt},
        {QByteArray(""), std::nullopt},
        {QByteArray("https://api.example.org"), QStringLiteral("https://api.example.org")},
        {QByteArray("https://api.example.org/"), QStringLiteral("https://api.example.org")},
        {QByteArray("https://api.example.org//"), QStringLiteral("https://api.example.org/")},
        {QByteArray("/"), QStringLiteral("")},
        {QByteArray(" "), QStringLiteral(" ")},
        {QByteArray(" https://api.example.org/ "), QStringLiteral(" https://api.example.org/ ")},
        {QByteArray("http://127.0.0.1:8080/prefix/"), QStringLiteral("http://127.0.0.1:8080/prefix")},
    };
    struct Origin
    {
        const char *variable;
        QString (*read)();
        const char *builtIn;
    };
    const Origin origins[] = {{"NORVEL_API_BASE", &Constants::apiBase, build::apiOrigin},
                              {"NORVEL_WEB_BASE", &Constants::webBase, build::webOrigin}};
    for (const Origin &o : origins) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(o.variable) + "=" + (row.env ? row.env->toStdString() : "<unset>"));
            ScopedEnv env(o.variable, row.env);
            EXPECT_EQ(o.read(), row.expected.value_or(QString::fromUtf8(o.builtIn)));
        }
    }
    // The two variables are independent, and each read sees the environment of that moment.
    ScopedEnv api("NORVEL_API_BASE", QByteArray("https://one.example"));
    ScopedEnv web("NORVEL_WEB_BASE", std::nullopt);
    EXPECT_EQ(Constants::apiBase(), QStringLiteral("https://one.example"));
    EXPECT_EQ(Constants::webBase(), QString::fromUtf8(build::webOrigin));
    qputenv("NORVEL_API_BASE", "https://two.example/");
    EXPECT_EQ(Constants::apiBase(), QStringLiteral("https://two.example"));
}

TEST(ConstantsTest, BuiltInOriginsAreHttpsOriginsWithoutFinalSlash)
{
    for (const char *origin : {build::apiOrigin, build::webOrigin}) {
        const QString o = QString::fromUtf8(origin);
        EXPECT_TRUE(o.startsWith(QStringLiteral("https://"))) << origin;
        EXPECT_FALSE(o.endsWith(QLatin1Char('/'))) << origin;
    }
}

TEST(ConstantsTest, FirebaseKeyIsFixedAtFirstRead)
{
    const QString builtIn = QString::fromUtf8(build::firebaseApiKey);
    ASSERT_FALSE(builtIn.isEmpty());

    {
        Constants::resetFirebaseApiKeyForTesting();
        ScopedEnv env("NORVEL_FIREBASE_API_KEY", QByteArray(" key-from-env/ "));
        EXPECT_EQ(Constants::firebaseApiKey(), QStringLiteral(" key-from-env/ ")) << "used unchanged";
        qputenv("NORVEL_FIREBASE_API_KEY", "another");
        EXPECT_EQ(Constants::firebaseApiKey(), QStringLiteral(" key-from-env/ ")) << "later changes have no effect";
        qunsetenv("NORVEL_FIREBASE_API_KEY");
        EXPECT_EQ(Constants::firebaseApiKey(), QStringLiteral(" key-from-env/ "));
    }
    {
        Constants::resetFirebaseApiKeyForTesting();
        ScopedEnv env("NORVEL_FIREBASE_API_KEY", QByteArray(""));
        EXPECT_EQ(Constants::firebaseApiKey(), builtIn) << "an empty value is ignored";
        qputenv("NORVEL_FIREBASE_API_KEY", "late");
        EXPECT_EQ(Constants::firebaseApiKey(), builtIn);
    }
    {
        Constants::resetFirebaseApiKeyForTesting();
        ScopedEnv env("NORVEL_FIREBASE_API_KEY", std::nullopt);
        EXPECT_EQ(Constants::firebaseApiKey(), builtIn);
    }
    Constants::resetFirebaseApiKeyForTesting();
}
