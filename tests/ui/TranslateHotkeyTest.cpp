#include "app/AppDelegate.h"
#include "platform/Log.h"
#include "translate/AppState.h"
#include "translate/NorvelFloatingPanel.h"
#include "translate/PopupController.h"

#include "PopoverTestBase.h"

#include <memory>

using namespace norvel;
using namespace norvel::test;

namespace {

// The translate hot key's branches before any selection is read. These tests
// run without an X display, which is what "not trusted" means here.
class TranslateHotkeyTest : public PopoverTestBase
{
protected:
    void SetUp() override
    {
        PopoverTestBase::SetUp();
        platform::Log::setSink([this](const QString &line) { logLines << line; });
    }
    void TearDown() override
    {
        platform::Log::setSink(nullptr);
        PopoverTestBase::TearDown();
    }

    void start(Session session)
    {
        storeSession(session);
        delegate = std::make_unique<AppDelegate>(makeAppState());
        delegate->popup()->setAppState(delegate->appState());
    }

    bool popupShown() const { return delegate->popup()->panel() && delegate->popup()->panel()->isVisible(); }

    std::unique_ptr<AppDelegate> delegate;
    QStringList logLines;
};

} // namespace

TEST_F(TranslateHotkeyTest, SignedOutShowsThePopupForTheSignIn)
{
    start(Session::None);
    delegate->appState()->setSelectionError(SelectionFailure::empty);
    delegate->handleHotkey();
    EXPECT_TRUE(popupShown());
    EXPECT_EQ(delegate->appState()->selectionError(), std::nullopt);
    EXPECT_TRUE(logLines.contains(QStringLiteral("[Hotkey] oturum açık değil — giriş gösteriliyor"))) << logLines.join(u'\n').toStdString();
}

TEST_F(TranslateHotkeyTest, WithoutTrustTheSelectionIsNotReadAndThePopupSaysWhy)
{
    start(Session::Fresh);
    delegate->handleHotkey();
    EXPECT_TRUE(popupShown());
    EXPECT_EQ(delegate->appState()->selectionError(), SelectionFailure::accessibilityDenied);
    EXPECT_EQ(delegate->appState()->selectedText(), QString());
    EXPECT_TRUE(logLines.contains(QStringLiteral("[Hotkey] erişilebilirlik izni yok — seçim okunamıyor")));
}

TEST_F(TranslateHotkeyTest, BeforeLaunchFinishedNothingIsShown)
{
    storeSession(Session::None);
    delegate = std::make_unique<AppDelegate>(makeAppState());
    delegate->handleHotkey();
    EXPECT_EQ(delegate->popup()->panel(), nullptr);
}
