#include "platform/Preferences.h"

#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using norvel::platform::Preferences;
using Kind = Preferences::Kind;

namespace {
struct PreferencesTest : ::testing::Test
{
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("prefs/test.json")); }
};
} // namespace

TEST_F(PreferencesTest, EachKindReadsOnlyAsItself)
{
    Preferences p(path());
    p.setBool("b", true);
    p.setInteger("i", 42);
    p.setDouble("d", 0.5);
    p.setString("s", QStringLiteral("çğış"));
    p.setData("data", QByteArray("\x00\xff", 2));
    p.setStringArray("a", {QStringLiteral("x"), QStringLiteral("y")});

    struct Row { const char *key; Kind kind; };
    const Row rows[] = {{"b", Kind::Bool}, {"i", Kind::Integer}, {"d", Kind::Double},
                        {"s", Kind::String}, {"data", Kind::Data}, {"a", Kind::StringArray},
                        {"missing", Kind::Absent}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.key);
        const QString k = QString::fromLatin1(row.key);
        EXPECT_EQ(p.kind(k), row.kind);
        EXPECT_EQ(p.boolValue(k).has_value(), row.kind == Kind::Bool);
        EXPECT_EQ(p.integerValue(k).has_value(), row.kind == Kind::Integer);
        // An integer is a number too.
        EXPECT_EQ(p.doubleValue(k).has_value(), row.kind == Kind::Double || row.kind == Kind::Integer);
        EXPECT_EQ(p.stringValue(k).has_value(), row.kind == Kind::String);
        EXPECT_EQ(p.dataValue(k).has_value(), row.kind == Kind::Data);
        EXPECT_EQ(p.stringArrayValue(k).has_value(), row.kind == Kind::StringArray);
    }
}

TEST_F(PreferencesTest, ValuesSurviveReopeningWithTheirKinds)
{
    {
        Preferences p(path());
        p.setInteger("big", 9007199254740993LL); // beyond a double's exact range
        p.setDouble("whole", 2.0);
        p.setData("data", QByteArray("\x00\x01zz", 4));
        p.setString("text", QStringLiteral("{\"$data\":\"x\"}"));
    }
    Preferences again(path());
    EXPECT_EQ(again.integerValue("big"), 9007199254740993LL);
    EXPECT_EQ(again.kind("whole"), Kind::Double);
    EXPECT_EQ(again.dataValue("data"), QByteArray("\x00\x01zz", 4));
    EXPECT_EQ(again.stringValue("text"), QStringLiteral("{\"$data\":\"x\"}"));
    EXPECT_EQ(QFile(path()).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
}

TEST_F(PreferencesTest, CorruptFileIsKeptAsideNotLost)
{
    QDir().mkpath(dir.filePath("prefs"));
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"norvel.agent.speakReply\": tru");
    }
    Preferences p(path());
    EXPECT_FALSE(p.contains("norvel.agent.speakReply"));
    p.setBool("x", true);
    const QStringList aside = QDir(dir.filePath("prefs")).entryList({QStringLiteral("test.json.corrupt-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.filePath("prefs/" + aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{\"norvel.agent.speakReply\": tru"));
}

TEST_F(PreferencesTest, DeeplyNestedFileIsKeptAsideLikeACorruptOne)
{
    const struct
    {
        int depth;
        bool loads;
    } rows[] = {{100, true}, {512, true}, {10000, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.depth);
        QDir(dir.filePath("prefs")).removeRecursively();
        QDir().mkpath(dir.filePath("prefs"));
        // Brackets inside a string do not count.
        const QByteArray content = "{\"s\":\"[[[[{{\",\"k\":" + QByteArray(row.depth - 1, '[') + QByteArray(row.depth - 1, ']') + "}";
        {
            QFile f(path());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        Preferences p(path());
        EXPECT_EQ(p.contains("k"), row.loads);
        // The first write (at every start) must not take the program down.
        p.setBool("x", true);
        EXPECT_TRUE(p.boolValue("x").value_or(false));
        const QStringList aside = QDir(dir.filePath("prefs")).entryList({QStringLiteral("test.json.corrupt-*")});
        EXPECT_EQ(aside.size(), row.loads ? 0 : 1);
    }
}

TEST_F(PreferencesTest, ChangedSignalAndSealedStore)
{
    Preferences p(path());
    QSignalSpy spy(&p, &Preferences::changed);
    p.setBool("a", true);
    p.remove("a");
    p.remove("a"); // already absent: no signal
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("a"));

    p.setString("keep", QStringLiteral("v"));
    p.removeAll(/*sealAfter=*/true);
    EXPECT_FALSE(QFile::exists(path()));
    p.setString("after", QStringLiteral("v"));
    EXPECT_FALSE(p.contains("after"));
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(PreferencesTest, ConcurrentWritersLoseNothing)
{
    Preferences p(path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&p, t] {
            for (int i = 0; i < 50; ++i)
                p.setInteger(QStringLiteral("k%1.%2").arg(t).arg(i), i);
        });
    for (auto &th : threads)
        th.join();
    Preferences again(path());
    EXPECT_EQ(again.keys().size(), 200);
    EXPECT_EQ(again.integerValue("k3.49"), 49);
}
