#pragma once

#include "translate/AppState.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QStackedLayout;

namespace norvel {

class BatchSubmitResult;
class ChipSelection;
class ChipSelectorView;
class SpeechManager;

// "Hazırlanıyor…" with a small progress indicator: the window until the
// shared text is known, and the root view until it has appeared.
class ShareWaitingView : public QWidget
{
    Q_OBJECT
public:
    explicit ShareWaitingView(QWidget *parent = nullptr);
};

// "Paylaşılan metin alınamadı" with a hint and "Kapat" (the default action).
// detail, when given, says why the shared input was refused. The hint names
// how the share program is reached on this desktop.
class ShareEmptyView : public QWidget
{
    Q_OBJECT
public:
    static const QString hint;

    ShareEmptyView(std::function<void()> onClose, QWidget *parent = nullptr);
    void setDetail(const std::optional<QString> &detail);

private:
    QLabel *m_detail = nullptr;
};

// The outcome of a save: "Kaydedildi" (or the cached form), or "Kaydedilemedi"
// with the failure's message. It offers no control.
class ShareResultSummary : public QWidget
{
    Q_OBJECT
public:
    ShareResultSummary(const BatchSubmitResult &result, std::function<void()> onClose, QWidget *parent = nullptr);

private:
    std::function<void()> m_onClose;
};

// The whole share window's content: its own translation model for the shared
// text, the word chip selector, and the waiting, empty-share and result panes.
// It calls onFinish when the user closes a pane, and 1.2 s after a save ended
// with a result.
class ShareRootView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int fixedWidth = 440;
    static constexpr std::chrono::milliseconds closeAfterResult{1200};

    // dependencies: the model's parts (tests hand in stand-ins); speech: the
    // shared system-voice speaker unless another is given. problem: why the
    // shared input was refused, shown in the empty-share pane.
    ShareRootView(QString initialText, std::function<void()> onFinish,
                  AppState::Dependencies dependencies = {}, SpeechManager *speech = nullptr,
                  std::optional<QString> problem = std::nullopt, QWidget *parent = nullptr);
    ~ShareRootView() override;

    AppState *appState() const { return m_appState; }
    ChipSelection *selectedChips() const { return m_selectedChips; }
    // The pane showing now.
    QWidget *currentPane() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onAppear();
    void refresh();
    void finish();

    QString m_initialText;
    std::function<void()> m_onFinish;
    std::optional<QString> m_problem;
    SpeechManager *m_speech = nullptr;
    AppState *m_appState = nullptr;
    ChipSelection *m_selectedChips = nullptr;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_waiting = nullptr;
    ShareEmptyView *m_empty = nullptr;
    QPointer<ChipSelectorView> m_selector;
    QPointer<ShareResultSummary> m_result;
    QStringList m_lastCandidates;
    bool m_appeared = false;
    bool m_hadResult = false;
};

} // namespace norvel
