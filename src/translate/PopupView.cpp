/*
 * Builds the popup's header and pane stack and keeps them in step with AppState, the preferences
 * and the hotkey settings. Every relevant signal ends in refresh(), which picks one pane by
 * precedence, hides the others, rebuilds the result or failure pane when needed and asks the host
 * to resize. The sign-in gate, chip selector and hint are built once. Result and failure panes are
 * created on demand and deleted once they are no longer shown. The subtitle and the hint name the
 * shortcut with a Turkish dative ending taken from its last key.
 */
#include "translate/PopupView.h"

#include "backend/AuthManager.h"
#include "platform/AccessibilitySettings.h"
#include "platform/Preferences.h"
#include "shell/HotkeySettings.h"
#include "translate/AppState.h"
#include "translate/ChipSelection.h"
#include "translate/ChipSelectorView.h"
#include "translate/PopupPanes.h"
#include "translate/PopupStyle.h"
#include "translate/SymbolButton.h"
#include "ui/Divider.h"
#include "ui/LogoBadge.h"
#include "ui/NorvelTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QVBoxLayout>

namespace norvel {
namespace {

// Its values are "side" and "stacked"; a missing value counts as side.
const QString layoutKey = QStringLiteral("norvelLayoutMode");

// Turkish reads a key by its letter or number name; the dative follows the
// last sound of that name.
QString dativeEnding(const QString &key)
{
    static const QHash<QString, QString> endings = {
        {QStringLiteral("A"), QStringLiteral("'ya")}, {QStringLiteral("B"), QStringLiteral("'ye")},
        {QStringLiteral("C"), QStringLiteral("'ye")}, {QStringLiteral("Ç"), QStringLiteral("'ye")},
        {QStringLiteral("D"), QStringLiteral("'ye")}, {QStringLiteral("E"), QStringLiteral("'ye")},
        {QStringLiteral("F"), QStringLiteral("'ye")}, {QStringLiteral("G"), QStringLiteral("'ye")},
        {QStringLiteral("H"), QStringLiteral("'ye")}, {QStringLiteral("I"), QStringLiteral("'ya")},
        {QStringLiteral("İ"), QStringLiteral("'ye")}, {QStringLiteral("J"), QStringLiteral("'ye")},
        {QStringLiteral("K"), QStringLiteral("'ye")}, {QStringLiteral("L"), QStringLiteral("'ye")},
        {QStringLiteral("M"), QStringLiteral("'ye")}, {QStringLiteral("N"), QStringLiteral("'ye")},
        {QStringLiteral("O"), QStringLiteral("'ya")}, {QStringLiteral("Ö"), QStringLiteral("'ye")},
        {QStringLiteral("P"), QStringLiteral("'ye")}, {QStringLiteral("Q"), QStringLiteral("'ye")},
        {QStringLiteral("R"), QStringLiteral("'ye")}, {QStringLiteral("S"), QStringLiteral("'ye")},
        {QStringLiteral("Ş"), QStringLiteral("'ye")}, {QStringLiteral("T"), QStringLiteral("'ye")},
        {QStringLiteral("U"), QStringLiteral("'ya")}, {QStringLiteral("Ü"), QStringLiteral("'ye")},
        {QStringLiteral("V"), QStringLiteral("'ye")}, {QStringLiteral("W"), QStringLiteral("'ye")},
        {QStringLiteral("X"), QStringLiteral("'e")},  {QStringLiteral("Y"), QStringLiteral("'ye")},
        {QStringLiteral("Z"), QStringLiteral("'ye")},
        // sıfır, bir, iki, üç, dört, beş, altı, yedi, sekiz, dokuz
        {QStringLiteral("0"), QStringLiteral("'a")},  {QStringLiteral("1"), QStringLiteral("'e")},
        {QStringLiteral("2"), QStringLiteral("'ye")}, {QStringLiteral("3"), QStringLiteral("'e")},
        {QStringLiteral("4"), QStringLiteral("'e")},  {QStringLiteral("5"), QStringLiteral("'e")},
        {QStringLiteral("6"), QStringLiteral("'ya")}, {QStringLiteral("7"), QStringLiteral("'ye")},
        {QStringLiteral("8"), QStringLiteral("'e")},  {QStringLiteral("9"), QStringLiteral("'a")},
    };
    // Lookup is by upper case, so "t" finds the entry for "T" and gives "'ye".
    const QString upper = key.toUpper();
    if (endings.contains(upper))
        return endings.value(upper);
    // Function keys: F1 … F20, read by their number.
    if (upper.size() > 1 && upper.startsWith(QLatin1Char('F'))) {
        bool ok = false;
        // "F12" gives 12; a name such as "FN" fails the number parse, leaves ok false and falls
        // through to the empty result.
        const int n = upper.mid(1).toInt(&ok);
        if (ok && n > 0) {
            if (n == 10)
                return QStringLiteral("'a"); // on
            if (n == 20)
                return QStringLiteral("'ye"); // yirmi
            // Other numbers take the ending of their last digit: F12 is read "on iki", so 12 % 10
            // = 2 gives "'ye", and F3 gives "'e".
            return endings.value(QString::number(n % 10));
        }
    }
    // A key with no known ending, such as "Space", yields an empty string, which shortcutDative
    // turns into the " kısayoluna" form.
    return {};
}

} // namespace

PopupView::PopupView(AppState *appState, std::function<void()> onClose, HotkeySettings *hotkeySettings,
                     SpeechManager *speech, QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_onClose(std::move(onClose))
    , m_hotkeySettings(hotkeySettings)
    , m_speech(speech)
    , m_selectedChips(new ChipSelection(this))
{
    // Defaults for the public members. The failure pane's lambdas in refresh() read these members
    // at click time, so a replacement set later still takes effect.
    requestAccess = [] { platform::AccessibilitySettings::requestAccess(); };
    openSettings = [] { platform::AccessibilitySettings::openSettings(); };
    setAutoFillBackground(true);

    // Root order is header, divider, then the panes; with an AppState these are the gate (index
    // 2), chip selector (3) and hint (4).
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 12, 16, 12);
    headerLayout->setSpacing(10);
    headerLayout->addWidget(new LogoBadge(header), 0, Qt::AlignVCenter);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(1);
    titles->addWidget(PopupStyle::label(QStringLiteral("Norvel"), 15, QFont::Bold, PopupStyle::Ink::text,
                                        PopupStyle::Surface::bg, header));
    m_subtitle =
        PopupStyle::label(QString(), 11, QFont::Normal, PopupStyle::Ink::textMute, PopupStyle::Surface::bg, header);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    titles->addWidget(m_subtitle);
    headerLayout->addLayout(titles);
    headerLayout->addStretch(1);
    m_layoutToggle = new SymbolButton(QStringLiteral("rectangle.split.1x2"), header);
    m_layoutToggle->setObjectName(QStringLiteral("layoutToggle"));
    headerLayout->addWidget(m_layoutToggle, 0, Qt::AlignVCenter);
    m_close = new SymbolButton(QStringLiteral("xmark"), header);
    m_close->setObjectName(QStringLiteral("closeButton"));
    headerLayout->addWidget(m_close, 0, Qt::AlignVCenter);
    // Height the panel has beyond its panes' wishes (it keeps its top edge
    // while a pane shrinks) must not open a gap inside the header.
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    root->addWidget(header);
    root->addWidget(new Divider(this));

    // The panes sit in the root layout itself: a nested layout would keep a
    // stale height for a pane whose content changed.
    m_panes = root;

    // Without an AppState only the hint pane exists, and refresh() always shows it.
    if (m_appState) {
        m_authGate = new AuthGateView(m_appState->authManager(), this);
        // The chip selector closes the popup through the same onClose callback as the header's
        // close button.
        m_chipSelector = new ChipSelectorView(m_appState, m_selectedChips, [this] {
            if (m_onClose)
                m_onClose();
        }, m_speech, this);
        m_panes->addWidget(m_authGate);
        m_panes->addWidget(m_chipSelector);
    }
    m_empty = new EmptyStateView(shortcut(), this);
    m_panes->addWidget(m_empty);

    connect(m_layoutToggle, &QAbstractButton::clicked, this, [this] { toggleLayout(); });
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    if (m_appState) {
        // AppState::changed drives the full choice of pane.
        connect(m_appState, &AppState::changed, this, &PopupView::refresh);
        // Changed candidates only reset the chosen chips; the pane is not chosen again here.
        connect(m_appState, &AppState::candidateChipsChanged, this, &PopupView::resetChips);
        // Only marks the current result pane as outdated; it is rebuilt at the next refresh().
        connect(m_appState, &AppState::lastResultChanged, this, [this] { m_resultStale = true; });
        // Preference changes other than the layout mode are ignored.
        connect(&m_appState->preferences(), &platform::Preferences::changed, this, [this](const QString &key) {
            if (key == layoutKey)
                refresh();
        });
    }
    if (m_hotkeySettings)
        connect(m_hotkeySettings, &HotkeySettings::configChanged, this, &PopupView::refresh);
    // The first refresh sets the width, subtitle, toggle symbol and visible pane.
    refresh();
}

PopupView::~PopupView() = default;

QString PopupView::layoutMode() const
{
    if (!m_appState)
        return QStringLiteral("side");
    return m_appState->preferences().stringValue(layoutKey).value_or(QStringLiteral("side"));
}

QString PopupView::shortcut() const
{
    // Without settings the default config is named, so the hints always show some shortcut.
    return (m_hotkeySettings ? m_hotkeySettings->config() : HotkeySettings::defaultConfig()).displayString();
}

QString PopupView::shortcutDative(const QString &shortcut)
{
    // section with -1 takes the text after the last '+': "Alt+Super+T" gives "T", then "'ye", then
    // "Alt+Super+T'ye"; an unknown last key gives "Alt+Space kısayoluna".
    const QString ending = dativeEnding(shortcut.section(QLatin1Char('+'), -1));
    return ending.isEmpty() ? shortcut + QStringLiteral(" kısayoluna") : shortcut + ending;
}

QString PopupView::headerSubtitle() const
{
    // Precedence is sign-in, then a save result, then a selection, then the hint. A selection
    // failure has no subtitle of its own and falls through to the later checks.
    if (!m_appState || !m_appState->authManager()->isAuthenticated())
        return QStringLiteral("Giriş gerekli");
    if (const auto &result = m_appState->lastResult())
        return result->isSuccess() ? QStringLiteral("Kaydedildi") : QStringLiteral("Kaydedilemedi");
    if (!m_appState->selectedText().isEmpty())
        return QStringLiteral("Kelimeleri seç ve kaydet");
    // For example "Metin seç ve Alt+Super+T'ye bas".
    return QStringLiteral("Metin seç ve %1 bas").arg(shortcutDative(shortcut()));
}

void PopupView::toggleLayout()
{
    if (!m_appState)
        return;
    // Any stored value other than "stacked", including none, counts as side, so the first toggle
    // chooses stacked.
    const bool stacked = m_appState->preferences().stringValue(layoutKey) == QStringLiteral("stacked");
    m_appState->preferences().setString(layoutKey, stacked ? QStringLiteral("side") : QStringLiteral("stacked"));
    // Refreshes at once; if the preference store signals this key, its handler refreshes once
    // more.
    refresh();
}

void PopupView::resetChips()
{
    if (!m_appState)
        return;
    const QStringList candidates = m_appState->candidateChips();
    // An unchanged candidate list keeps the chips the user has already chosen.
    if (candidates == m_lastCandidates)
        return;
    m_lastCandidates = candidates;
    // A sole candidate is chosen in advance: the selector shows no chip for it.
    m_selectedChips->setChips(candidates.size() == 1 ? QSet<QString>{candidates.first()} : QSet<QString>{});
}

QWidget *PopupView::content() const
{
    // After refresh() only the chosen pane is left unhidden, so this returns it; null panes are
    // skipped.
    for (QWidget *pane : {static_cast<QWidget *>(m_authGate), static_cast<QWidget *>(m_result),
                          static_cast<QWidget *>(m_failure), static_cast<QWidget *>(m_chipSelector),
                          static_cast<QWidget *>(m_empty)})
        if (pane && !pane->isHidden())
            return pane;
    return nullptr;
}

void PopupView::refresh()
{
    const QString mode = layoutMode();
    const bool side = mode == QLatin1String("side");
    // The width is fixed by the mode: 640 for side, 480 for any other value.
    setFixedWidth(side ? 640 : 480);
    const bool stored = mode == QLatin1String("stacked");
    // The toggle offers the other layout: stacked shows the side-by-side symbol and tooltip, any
    // other mode shows the stacked ones.
    m_layoutToggle->setSymbol(stored ? QStringLiteral("rectangle.split.2x1") : QStringLiteral("rectangle.split.1x2"));
    m_layoutToggle->setToolTip(stored ? QStringLiteral("Yan yana göster") : QStringLiteral("Alt alta göster"));
    m_subtitle->setText(headerSubtitle());
    m_empty->setShortcut(shortcut());

    // The hint is shown by default. With an AppState the order is sign-in, then result, then
    // selection failure, then the chip selector when text is selected.
    QWidget *shown = m_empty;
    if (m_appState) {
        const auto &result = m_appState->lastResult();
        const auto failure = m_appState->selectionError();
        if (!m_appState->authManager()->isAuthenticated()) {
            shown = m_authGate;
        } else if (result) {
            // Rebuilt when lastResultChanged marked it stale or when none exists; otherwise the
            // existing pane is reused.
            if (m_resultStale || !m_result) {
                if (m_result) {
                    // Hidden at once so it leaves the layout now, while deletion waits for the
                    // event loop.
                    m_result->hide();
                    m_result->deleteLater();
                }
                m_result = new ResultView(*result, [this] {
                    if (m_onClose)
                        m_onClose();
                }, this);
                // Index 3 puts it after the gate and before the chip selector.
                m_panes->insertWidget(3, m_result);
                m_resultStale = false;
            }
            shown = m_result;
        } else if (failure) {
            // Rebuilt only when the reason changes, so an unchanged failure keeps its pane.
            if (!m_failure || m_failure->reason() != *failure) {
                if (m_failure) {
                    m_failure->hide();
                    m_failure->deleteLater();
                }
                m_failure = new SelectionFailureView(*failure, [this] {
                    if (requestAccess)
                        requestAccess();
                }, [this] {
                    if (openSettings)
                        openSettings();
                }, this);
                m_panes->insertWidget(3, m_failure);
            }
            shown = m_failure;
        } else if (!m_appState->selectedText().isEmpty()) {
            shown = m_chipSelector;
        }
    }
    // A pane going away under the focus (the gate at a sign-in made from
    // it, the word list at a save made from its button) would have Qt hand
    // the focus on to the next control, such as the header's layout toggle,
    // where Space would switch the layout: the view takes it, as at a show.
    const std::initializer_list<QWidget *> panes = {m_authGate, m_result, m_failure, m_chipSelector, m_empty};
    // Checked before the visibility loop below, because hiding the focused pane first would
    // already have moved the focus.
    QWidget *focused = window()->focusWidget();
    for (QWidget *pane : panes)
        if (pane && pane != shown && pane->isAncestorOf(focused))
            setFocus(Qt::OtherFocusReason);
    for (QWidget *pane : panes)
        if (pane)
            pane->setVisible(pane == shown);
    // Panes no longer wanted are let go rather than kept hidden.
    if (m_result && shown != m_result) {
        m_result->hide();
        m_result->deleteLater();
        m_result = nullptr;
        m_resultStale = true;
    }
    if (m_failure && shown != m_failure) {
        m_failure->hide();
        m_failure->deleteLater();
        m_failure = nullptr;
    }
    // The host resizes to sizeHint() on this signal.
    updateGeometry();
    Q_EMIT preferredSizeChanged();
}

void PopupView::setVisibleScreenHeight(std::optional<double> visibleScreenHeight)
{
    // The selector exists only with an AppState; otherwise the height is dropped.
    if (m_chipSelector)
        m_chipSelector->setVisibleScreenHeight(visibleScreenHeight);
}

QSize PopupView::sizeHint() const
{
    // The height is asked for at the mode's width rather than the current one, so a mode change is
    // measured before the window resizes.
    const int w = layoutMode() == QLatin1String("side") ? 640 : 480;
    return QSize(w, heightForWidth(w));
}

bool PopupView::event(QEvent *event)
{
    // A palette change applies the role colours again to every marked widget.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        PopupStyle::recolor(this);
    if (event->type() == QEvent::LayoutRequest) {
        // The base handler lays out first, so the signal goes out after the geometry is updated.
        const bool handled = QWidget::event(event);
        Q_EMIT preferredSizeChanged();
        return handled;
    }
    return QWidget::event(event);
}

} // namespace norvel
