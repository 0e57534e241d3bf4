#pragma once

#include "app/SettingsView.h"
#include "app/SettingsWindowController.h"
#include "platform/Preferences.h"
#include "shell/HotkeySettings.h"

#include "PopoverTestBase.h"

#include <QApplication>
#include <QWidget>

#include <memory>

namespace norvel::test {

// A preferences window controller over a session kept in memory and the
// temporary home's preference file. Its settings pulls are counted, and its
// quit is recorded instead of ending the test program.
class SettingsTestBase : public PopoverTestBase
{
protected:
    void SetUp() override
    {
        PopoverTestBase::SetUp();
        platform::Preferences::resetStandard();
    }

    void TearDown() override
    {
        controller.reset();
        hotkeys.reset();
        appState.reset();
        platform::Preferences::resetStandard();
        PopoverTestBase::TearDown();
    }

    // Builds the controller; with countPulls its pull only counts.
    void makeController(Session session = Session::None, bool countPulls = true)
    {
        storeSession(session);
        appState.reset(makeAppState());
        hotkeys = std::make_unique<HotkeySettings>();
        controller = std::make_unique<SettingsWindowController>(appState.get(), hotkeys.get());
        if (countPulls)
            controller->pullSettings = [this] { ++pulls; };
        controller->terminate = [this] { ++terminated; };
    }

    // Shows the window and returns its form.
    SettingsView *open()
    {
        controller->show();
        QApplication::processEvents();
        return controller->view();
    }

    static platform::Preferences &prefs() { return platform::Preferences::standard(); }

    std::unique_ptr<AppState> appState;
    std::unique_ptr<HotkeySettings> hotkeys;
    std::unique_ptr<SettingsWindowController> controller;
    int pulls = 0;
    int terminated = 0;
};

} // namespace norvel::test
