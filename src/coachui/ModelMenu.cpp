/*
 * Shows a caption and a tool button that opens a menu of model items. refresh updates the button
 * text, tooltip and accessible name every time. It rebuilds the menu only while the menu is closed
 * and no item's action is running; otherwise it marks the menu stale and the rebuild happens later
 * through a queued refresh. Menu items reach the controller through runAction, which sets
 * m_inAction around the call, so a refresh the controller triggers synchronously is deferred.
 */
#include "coachui/ModelMenu.h"

#include "coach/AgentController.h"
#include "coachui/CoachPanelStyle.h"
#include "coachui/ModelTexts.h"
#include "ui/NorvelTheme.h"
#include "voice/WhisperTranscriber.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace norvel {

ModelMenu::ModelMenu(AgentController *controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    using namespace CoachPanelStyle;
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_caption = label(QStringLiteral("Model:"), NorvelTheme::font(9), mute(), this);
    layout->addWidget(m_caption, 0, Qt::AlignVCenter);

    m_menu = new QMenu(this);
    m_button = new QToolButton(this);
    // InstantPopup opens the menu on any press of the button.
    m_button->setPopupMode(QToolButton::InstantPopup);
    m_button->setAutoRaise(true);
    m_button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_button->setFont(NorvelTheme::font(9));
    m_button->setMenu(m_menu);
    // Room for the menu's arrow, so it never covers the text.
    m_button->setStyleSheet(QStringLiteral("QToolButton { padding-right: 12px; }"));
    setTextColor(m_button, NorvelTheme::text());
    // ButtonText is set in the palette as well as through setTextColor.
    QPalette pal = m_button->palette();
    pal.setColor(QPalette::ButtonText, NorvelTheme::text());
    m_button->setPalette(pal);
    layout->addWidget(m_button, 0, Qt::AlignVCenter);
    layout->addStretch(1);

    // The queued call runs after the menu has finished closing, when isVisible is false and the
    // rebuild can go ahead.
    connect(m_menu, &QMenu::aboutToHide, this, [this] {
        if (m_stale)
            QMetaObject::invokeMethod(this, &ModelMenu::refresh, Qt::QueuedConnection);
    });
    refresh();
}

void ModelMenu::refresh()
{
    m_button->setText(ModelTexts::menuTitle());
    m_button->setToolTip(ModelTexts::menuHelp());
    m_button->setAccessibleName(QStringLiteral("Model: ") + m_button->text());
    // Never clear the menu under the pointer or inside one of its own items.
    if (m_menu->isVisible() || m_inAction) {
        // A refresh during an action queues one call for after it returns; later refreshes in the
        // same action see m_stale and do not queue again. While the menu is open, aboutToHide
        // schedules it instead.
        if (!m_stale && !m_menu->isVisible())
            QMetaObject::invokeMethod(this, &ModelMenu::refresh, Qt::QueuedConnection);
        m_stale = true;
        return;
    }
    rebuildMenu();
}

void ModelMenu::runAction(const std::function<void()> &call)
{
    // Without a controller nothing is called and m_inAction is left unchanged.
    if (!m_controller)
        return;
    m_inAction = true;
    call();
    m_inAction = false;
}

void ModelMenu::rebuildMenu()
{
    // The stale flag is cleared first, since this rebuild reads the current state.
    m_stale = false;
    m_menu->clear();
    // The lists are cleared because menu clear removes the actions they point to.
    m_switch.clear();
    m_delete.clear();
    const auto selected = WhisperTranscriber::selectedModel();
    const auto &catalog = WhisperTranscriber::catalog();
    for (const WhisperModelOption &option : catalog) {
        QAction *action = m_menu->addAction(ModelTexts::menuLabel(option));
        // The current model is offered again only to retry its failed load.
        const bool loadFailed = m_controller && m_controller->modelLoadFailed();
        // The selected model is disabled unless its load failed; with no selection every entry is
        // enabled.
        action->setEnabled(!(selected && selected->variant == option.variant) || loadFailed);
        const QString variant = option.variant;
        connect(action, &QAction::triggered, this, [this, variant] {
            runAction([this, variant] { m_controller->selectWhisperModel(variant); });
        });
        m_switch << action;
    }
    m_menu->addSeparator();
    for (const WhisperModelOption &option : catalog) {
        // Delete items are offered only for installed models other than the selected one.
        if (selected && selected->variant == option.variant)
            continue;
        if (!WhisperTranscriber::installedBytes(option.variant))
            continue;
        QAction *action = m_menu->addAction(option.title + QStringLiteral(" — indirileni sil"));
        const QString variant = option.variant;
        connect(action, &QAction::triggered, this, [this, variant] {
            runAction([this, variant] { m_controller->deleteWhisperModel(variant); });
        });
        m_delete << action;
    }
}

} // namespace norvel
