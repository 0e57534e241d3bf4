#include "app/SettingsSection.h"
#include "app/SettingsView.h"
#include "app/SettingsWindowController.h"
#include "platform/Preferences.h"
#include "shell/HotkeySettings.h"

#include "Screens.h"
#include "ui/PopoverTestBase.h"

#include <QApplication>
#include <QComboBox>
#include <QPalette>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <memory>

using namespace norvel;
using namespace norvel::test;

namespace {

class PreferencesScreensTest : public PopoverTestBase
{
};

// A file name for a section title ("Sesli koç" → "sesli-koc").
QString slug(const QString &title)
{
    QString s = title.toLower().normalized(QString::NormalizationForm_KD);
    s.replace(QStringLiteral("ı"), QStringLiteral("i"));
    QString out;
    for (const QChar c : s) {
        if (c.isLetterOrNumber() && c.unicode() < 128)
            out += c;
        else if (c.isSpace() && !out.endsWith(QLatin1Char('-')))
            out += QLatin1Char('-');
    }
    return out;
}

// Every text of the part pictured last reads at 4.5:1 at least.
void expectReadable(QWidget *part)
{
    QString worst;
    EXPECT_GE(lowestLabelContrast(part, &worst), 4.5) << worst.toStdString();
}

} // namespace

TEST_F(PreferencesScreensTest, EverySection)
{
    platform::Preferences::resetStandard();
    // A filled-in own provider account and a recording in progress show more.
    platform::Preferences::standard().setString(QStringLiteral("norvel.byo.provider"), QStringLiteral("anthropic"));
    platform::Preferences::standard().setString(QStringLiteral("norvel.byo.baseurl.anthropic"),
                                                QStringLiteral("http://localhost:8317"));
    Keychain::byoSave(QStringLiteral("anthropic"), QStringLiteral("sk-ant-example"));
    std::unique_ptr<AppState> appState(makeAppState());
    HotkeySettings hotkeys;
    SettingsWindowController controller(appState.get(), &hotkeys);
    controller.pullSettings = [] {};
    controller.show();
    SettingsView *view = controller.view();
    ASSERT_NE(view, nullptr);

    const QString window = saveScreen(controller.window(), QStringLiteral("preferences-window"));
    EXPECT_FALSE(QImage(window).isNull());

    // Each section pictured on its own, at the form's width.
    for (SettingsSection *section : view->sections()) {
        SCOPED_TRACE(section->title().toStdString());
        auto *scroll = view->findChild<QScrollArea *>();
        scroll->ensureWidgetVisible(section);
        // Pictured at the width the window gives it.
        section->setFixedWidth(section->width());
        const QString path = saveScreen(section, QStringLiteral("preferences-") + slug(section->title()));
        const QImage image(path);
        EXPECT_FALSE(image.isNull());
        EXPECT_GT(image.height(), 20);
        expectReadable(section);
    }

    // A shortcut being recorded, and a plain key pressed meanwhile.
    view->startRecording(SettingsView::HotkeyTarget::agentPopover);
    saveScreen(view->sections().first(), QStringLiteral("preferences-kisayollar-recording"));
    expectReadable(view->sections().first());
    view->stopRecording();

    // Coach replies and pasting off: disabled switches, the warning note.
    platform::Preferences::standard().setBool(QStringLiteral("norvel.agent.generateReply"), false);
    platform::Preferences::standard().setBool(QStringLiteral("norvel.agent.pasteAtCursor"), false);
    saveScreen(view->sections().at(1), QStringLiteral("preferences-sesli-koc-off"));
    expectReadable(view->sections().at(1));
    saveScreen(view->sections().at(2), QStringLiteral("preferences-dikte-off"));
    expectReadable(view->sections().at(2));
}

// The whole form in a dark desktop theme, each section's texts checked.
TEST_F(PreferencesScreensTest, EverySectionDark)
{
    const DarkPalette dark;
    platform::Preferences::resetStandard();
    std::unique_ptr<AppState> appState(makeAppState());
    HotkeySettings hotkeys;
    SettingsWindowController controller(appState.get(), &hotkeys);
    controller.pullSettings = [] {};
    controller.show();
    SettingsView *view = controller.view();
    ASSERT_NE(view, nullptr);
    saveScreen(controller.window(), QStringLiteral("preferences-window-dark"));
    for (SettingsSection *section : view->sections()) {
        SCOPED_TRACE(section->title().toStdString());
        view->findChild<QScrollArea *>()->ensureWidgetVisible(section);
        section->setFixedWidth(section->width());
        saveScreen(section, QStringLiteral("preferences-dark-") + slug(section->title()));
        expectReadable(section);
    }
    controller.window()->close();
}

// The desktop turns dark while the preferences are open: every section's
// texts are coloured again for the new background, without reopening.
TEST_F(PreferencesScreensTest, SwitchToDarkWhileOpen)
{
    platform::Preferences::resetStandard();
    platform::Preferences::standard().setString(QStringLiteral("norvel.byo.provider"), QStringLiteral("anthropic"));
    Keychain::byoSave(QStringLiteral("anthropic"), QStringLiteral("sk-ant-example"));
    std::unique_ptr<AppState> appState(makeAppState());
    HotkeySettings hotkeys;
    SettingsWindowController controller(appState.get(), &hotkeys);
    controller.pullSettings = [] {};
    controller.show();
    SettingsView *view = controller.view();
    ASSERT_NE(view, nullptr);
    view->startRecording(SettingsView::HotkeyTarget::agentPopover);

    const DarkPalette dark;
    QCoreApplication::processEvents();
    saveScreen(controller.window(), QStringLiteral("preferences-switched-to-dark"));
    for (SettingsSection *section : view->sections()) {
        SCOPED_TRACE(section->title().toStdString());
        view->findChild<QScrollArea *>()->ensureWidgetVisible(section);
        section->setFixedWidth(section->width());
        saveScreen(section, QStringLiteral("preferences-switched-to-dark-") + slug(section->title()));
        expectReadable(section);
    }
    view->stopRecording();
    controller.window()->close();
}
