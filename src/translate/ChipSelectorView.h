#pragma once

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;
class QScrollArea;

namespace norvel {

class AppState;
class BusySpinner;
class ChipButton;
class ChipSelection;
class FlowLayout;
class GradientButton;
class SelectableText;
class SpeakerButton;
class SpeechManager;
class TextButton;

// The working pane of the translation flow for one selection: the English and
// Turkish panes (side by side or stacked, per the "norvelLayoutMode"
// preference of the model's preference store), each with a speaker button;
// the word candidates as toggle chips; and a footer with the save error,
// "İptal" and the save button. It keeps no data of its own: it renders the
// observed AppState, the chosen chips live in the embedding view's
// ChipSelection, and a save goes through AppState::saveSelected().
class ChipSelectorView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int maxChosenChips = 20;

    // speech: the shared system-voice speaker unless another is given.
    ChipSelectorView(AppState *appState, ChipSelection *selectedChips, std::function<void()> onClose,
                     SpeechManager *speech = nullptr, QWidget *parent = nullptr);
    ~ChipSelectorView() override;

    // The words a save would send now.
    QStringList wordsToSave() const;
    // The pure rule: the chosen candidates in candidate order; with no
    // candidates, the trimmed English text as one word (or nothing).
    static QStringList wordsToSave(const QStringList &candidates, const QSet<QString> &selected,
                                   const QString &englishText);
    // The chip toggle: a chosen chip is removed; another is added while fewer
    // than 20 are chosen. Returns whether the set changed.
    static bool toggleChip(QSet<QString> &selected, const QString &chip);
    // Tallest the scrolling part may grow, for the visible height of the
    // screen (none: no screen).
    static int scrollLimit(std::optional<double> visibleScreenHeight);
    // The limit for the screen the view shows on (the primary one until told).
    void setVisibleScreenHeight(std::optional<double> visibleScreenHeight);
    int currentScrollLimit() const;

    // "side" or anything else (stacked).
    QString layoutMode() const;
    bool sideBySide() const;

    // Re-reads the model, the selection, the speaker and the preference.
    void refresh();

protected:
    bool event(QEvent *event) override;

private:
    struct Pane
    {
        QString lang;
        QWidget *widget = nullptr;
        QLabel *code = nullptr;
        SpeakerButton *speaker = nullptr;
        QWidget *loading = nullptr;
        QLabel *loadingText = nullptr;
        QLabel *error = nullptr;
        QLabel *dash = nullptr;
        SelectableText *body = nullptr;
    };

    Pane buildPane(const QString &lang, QWidget *parent);
    void refreshPane(Pane &pane);
    void refreshChips();
    void rebuildChips(const QStringList &candidates);
    void toggle(const QString &chip);
    void speak(const QString &lang);
    void save();

    QPointer<AppState> m_appState;
    QPointer<ChipSelection> m_selection;
    std::function<void()> m_onClose;
    SpeechManager *m_speech;

    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QBoxLayout *m_panes = nullptr;
    Pane m_en;
    Pane m_tr;

    QWidget *m_chipsArea = nullptr;
    QLabel *m_chipsCaption = nullptr;
    QWidget *m_chipsLoading = nullptr;
    QLabel *m_chipsLoadingText = nullptr;
    QLabel *m_chipsError = nullptr;
    QWidget *m_chipsFlow = nullptr;
    FlowLayout *m_flow = nullptr;
    QStringList m_shownChips;
    QList<ChipButton *> m_chipButtons;

    QLabel *m_saveError = nullptr;
    TextButton *m_cancel = nullptr;
    GradientButton *m_save = nullptr;
    // Set from the press of the save button until the model's saving flag
    // takes over (or its save has ended), so a second press while the
    // sign-in token is fetched sends nothing. Dropped when the selection the
    // press was for is gone.
    bool m_savePressed = false;
    QString m_pressedFor;
    quint64 m_pressCount = 0;
};

} // namespace norvel
