#include "app/MenuBarView.h"
#include "shell/HotkeySettings.h"
#include "shell/UpdateController.h"

#include "Screens.h"
#include "ui/PopoverTestBase.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

using namespace norvel;
using namespace norvel::test;

namespace {

class PopoverScreensTest : public PopoverTestBase
{
};

TEST_F(PopoverScreensTest, SignedOutAndSignedIn)
{
    const struct {
        Session session;
        const char *name;
    } cases[] = {{Session::None, "popover-signed-out"}, {Session::Fresh, "popover-signed-in"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Keychain::resetForTesting();
        storeSession(c.session);
        std::unique_ptr<AppState> appState(makeAppState());
        HotkeySettings hotkeys;
        UpdateController updater;
        MenuBarView view(appState.get(), &hotkeys, nullptr, [] {}, &updater);
        const QString path = saveScreen(&view, QString::fromLatin1(c.name));
        EXPECT_FALSE(QImage(path).isNull());
    }
}

} // namespace
