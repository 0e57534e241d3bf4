#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace norvel {

class AppState;
class AuthGateView;
class ChipSelection;
class ChipSelectorView;
class EmptyStateView;
class HotkeySettings;
class ResultView;
class SelectionFailureView;
class SpeechManager;
class SymbolButton;

// The whole content of the floating translation popup: a header (logo, title,
// subtitle, layout toggle, close) and, below a divider, exactly one pane chosen
// from the observed AppState: the sign-in gate, the result of a word save, why
// no selection was read, the chip selector, or a hint. It keeps the chosen
// chips for the chip selector and writes the "norvelLayoutMode" preference of
// the model's preference store; everything else comes from the model and goes
// out through onClose. Its width is fixed by the layout mode (640 side by
// side, 480 stacked) and its height follows its content: the hosting window
// sizes itself to sizeHint() whenever preferredSizeChanged() is emitted.
class PopupView : public QWidget
{
    Q_OBJECT
public:
    // hotkeySettings: the shortcut named in the hints (its default when null).
    // speech: the shared system-voice speaker unless another is given.
    PopupView(AppState *appState, std::function<void()> onClose, HotkeySettings *hotkeySettings = nullptr,
              SpeechManager *speech = nullptr, QWidget *parent = nullptr);
    ~PopupView() override;

    // The accessibility pane's two buttons; tests replace them. By default
    // they ask the desktop for its accessibility bus and open its settings.
    std::function<void()> requestAccess;
    std::function<void()> openSettings;

    ChipSelection *selectedChips() const { return m_selectedChips; }
    QString layoutMode() const;
    QString headerSubtitle() const;
    // The pane shown now.
    QWidget *content() const;

    // The shortcut with its Turkish dative ending, "Alt+Super+T'ye", or,
    // where the ending cannot be told, the shortcut followed by " kısayoluna".
    static QString shortcutDative(const QString &shortcut);

    QSize sizeHint() const override;

    // The visible height of the screen the popup shows on, which caps the
    // chip selector's scrolling part (none: no screen).
    void setVisibleScreenHeight(std::optional<double> visibleScreenHeight);
    ChipSelectorView *chipSelector() const { return m_chipSelector; }

    void refresh();

Q_SIGNALS:
    // The preferred size may have changed.
    void preferredSizeChanged();

protected:
    bool event(QEvent *event) override;

private:
    QString shortcut() const;
    void toggleLayout();
    void resetChips();

    QPointer<AppState> m_appState;
    std::function<void()> m_onClose;
    QPointer<HotkeySettings> m_hotkeySettings;
    SpeechManager *m_speech;
    ChipSelection *m_selectedChips;
    QStringList m_lastCandidates;

    QLabel *m_subtitle = nullptr;
    SymbolButton *m_layoutToggle = nullptr;
    SymbolButton *m_close = nullptr;
    QVBoxLayout *m_panes = nullptr;
    AuthGateView *m_authGate = nullptr;
    ResultView *m_result = nullptr;
    bool m_resultStale = true;
    SelectionFailureView *m_failure = nullptr;
    ChipSelectorView *m_chipSelector = nullptr;
    EmptyStateView *m_empty = nullptr;
};

} // namespace norvel
