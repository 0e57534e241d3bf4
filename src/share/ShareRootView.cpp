/*
 * Builds the share window's panes and switches among them following the AppState model it owns.
 * ShareRootView keeps a waiting pane and an empty-share pane in a stacked layout, and creates the
 * chip selector and result summary the first time each is needed. refresh runs on every model
 * change and picks a pane by priority: result, then selection error, then selected text, else
 * waiting. The first show hands the initial text to the model, and the first result schedules
 * finish after closeAfterResult. Every pane's close action goes through finish, which calls
 * onFinish.
 */
#include "share/ShareRootView.h"

#include "platform/Clock.h"
#include "translate/BatchSubmitResult.h"
#include "translate/BusySpinner.h"
#include "translate/ChipSelection.h"
#include "translate/ChipSelectorView.h"
#include "translate/PopupStyle.h"
#include "ui/NorvelTheme.h"

#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace norvel {

namespace {

// The column fills the pane, is centred vertically, and uses the same padding on all four sides.
QVBoxLayout *centredColumn(QWidget *pane, int spacing, int padding)
{
    auto *column = new QVBoxLayout(pane);
    column->setSpacing(spacing);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setAlignment(Qt::AlignVCenter);
    return column;
}

// Wraps and centres text that may run over several lines.
QLabel *wrapping(QLabel *label)
{
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

// Shown while the model has no result, no selection error and no selected text.
ShareWaitingView::ShareWaitingView(QWidget *parent) : QWidget(parent)
{
    auto *column = centredColumn(this, 8, 28);
    column->addWidget(new BusySpinner(this), 0, Qt::AlignHCenter);
    column->addWidget(PopupStyle::label(QStringLiteral("Hazırlanıyor…"), 12, QFont::Normal,
                                        PopupStyle::textMute(NorvelTheme::bg()), this),
                      0, Qt::AlignHCenter);
}

// Linux has no share menu, and no file manager lists the share program in
// its "Birlikte aç" (Open with) menu: it reaches the share program through
// the command line, or through a file manager's field for another
// application's command. A file goes in on standard input, which takes any
// path (an argument is a file only as an absolute path). The menu path and
// the commands are held together by no-break spaces and, after a command's
// hyphen, a word joiner, so a wrap never splits them.
const QString ShareEmptyView::hint = QStringLiteral(
    "Bir metni \"norvel-\u2060share\u00a0METİN\" ya da bir dosyayı \"norvel-\u2060share\u00a0<\u00a0DOSYA\" komutuyla yeniden "
    "dene. Dosya yöneticisinde \"Birlikte\u00a0aç\u00a0→\u00a0Başka\u00a0uygulama\" varsa komut olarak "
    "\"norvel-\u2060share\" yaz.");

// The hint is always shown; the detail label stays hidden until setDetail gives a reason.
ShareEmptyView::ShareEmptyView(std::function<void()> onClose, QWidget *parent) : QWidget(parent)
{
    const QColor bg = NorvelTheme::bg();
    auto *column = centredColumn(this, 10, 20);
    auto *title = PopupStyle::label(QStringLiteral("Paylaşılan metin alınamadı"), 14, QFont::DemiBold,
                                    PopupStyle::text(bg), this);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addWidget(wrapping(PopupStyle::label(hint, 12, QFont::Normal, PopupStyle::textMute(bg), this)));
    m_detail = wrapping(PopupStyle::label(QString(), 12, QFont::Normal, PopupStyle::error(bg), this));
    // The object name lets the label be looked up with findChild.
    m_detail->setObjectName(QStringLiteral("shareProblem"));
    m_detail->hide();
    column->addWidget(m_detail);

    auto *close = new QPushButton(QStringLiteral("Kapat"), this);
    close->setDefault(true);
    close->setAutoDefault(true);
    // A null onClose makes the button do nothing.
    connect(close, &QPushButton::clicked, this, [onClose] {
        if (onClose)
            onClose();
    });
    column->addWidget(close, 0, Qt::AlignHCenter);
    // Focus is passed to the button, so refresh's setFocus on this view lands on "Kapat".
    setFocusProxy(close);
    // The default action: Return presses "Kapat" wherever the focus is.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        // Active only while focus is inside this view, so Return does not close the window from
        // another pane.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, close, &QPushButton::click);
    }
}

void ShareEmptyView::setDetail(const std::optional<QString> &detail)
{
    m_detail->setText(detail.value_or(QString()));
    // None hides the label; an empty string would show a blank one.
    m_detail->setVisible(detail.has_value());
}

// onClose is kept, but no control in this pane calls it.
ShareResultSummary::ShareResultSummary(const BatchSubmitResult &result, std::function<void()> onClose,
                                       QWidget *parent)
    : QWidget(parent)
    , m_onClose(std::move(onClose))
{
    const QColor bg = NorvelTheme::bg();
    auto *column = centredColumn(this, 8, 20);
    if (result.isSuccess()) {
        const QString text = result.response().cached ? QStringLiteral("Kaydedildi (zaten kütüphanende)")
                                                       : QStringLiteral("Kaydedildi");
        auto *title = PopupStyle::label(text, 14, QFont::DemiBold, PopupStyle::text(bg), this);
        title->setAlignment(Qt::AlignHCenter);
        column->addWidget(title);
    } else {
        auto *title =
            PopupStyle::label(QStringLiteral("Kaydedilemedi"), 14, QFont::DemiBold, PopupStyle::error(bg), this);
        title->setAlignment(Qt::AlignHCenter);
        column->addWidget(title);
        column->addWidget(wrapping(
            PopupStyle::label(result.failureMessage(), 12, QFont::Normal, PopupStyle::textMute(bg), this)));
    }
}

ShareRootView::ShareRootView(QString initialText, std::function<void()> onFinish,
                             AppState::Dependencies dependencies, SpeechManager *speech,
                             std::optional<QString> problem, QWidget *parent)
    : QWidget(parent)
    , m_initialText(std::move(initialText))
    , m_onFinish(std::move(onFinish))
    , m_problem(std::move(problem))
    , m_speech(speech)
    , m_appState(new AppState(std::move(dependencies), this))
    , m_selectedChips(new ChipSelection(this))
{
    // The width is fixed at fixedWidth; only the height follows the pane.
    setFixedWidth(fixedWidth);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, NorvelTheme::bg());
    setPalette(pal);

    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    m_waiting = new ShareWaitingView(this);
    m_stack->addWidget(m_waiting);

    // Every pane's close path routes through finish.
    m_empty = new ShareEmptyView([this] { finish(); }, this);
    m_stack->addWidget(m_empty);

    connect(m_appState, &AppState::changed, this, &ShareRootView::refresh);
    // Comparing with the last list keeps the user's chip choice when the candidates are unchanged.
    // Example: ["a"] selects {"a"}, and ["a", "b"] clears the selection.
    connect(m_appState, &AppState::candidateChipsChanged, this, [this] {
        // A sole candidate is chosen in advance, so it can be saved: the
        // selector shows no chip for it.
        const QStringList candidates = m_appState->candidateChips();
        if (candidates == m_lastCandidates)
            return;
        m_lastCandidates = candidates;
        m_selectedChips->setChips(candidates.size() == 1 ? QSet<QString>{candidates.first()} : QSet<QString>{});
    });
    // The timer starts only on the change from no result to a result; the QPointer makes it do
    // nothing if the view is destroyed before the delay ends.
    connect(m_appState, &AppState::lastResultChanged, this, [this] {
        const bool has = m_appState->lastResult().has_value();
        if (has && !m_hadResult) {
            QPointer<ShareRootView> self(this);
            platform::Clock::instance().callAfter(closeAfterResult, this, [self] {
                if (self)
                    self->finish();
            });
        }
        m_hadResult = has;
    });
    // Chooses the starting pane before any model signal arrives.
    refresh();
}

ShareRootView::~ShareRootView() = default;

QWidget *ShareRootView::currentPane() const
{
    return m_stack->currentWidget();
}

// onAppear runs only on the first show, so hiding and showing the window again does not resubmit
// the text.
void ShareRootView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_appeared) {
        m_appeared = true;
        onAppear();
    }
}

void ShareRootView::onAppear()
{
    // Whitespace-only text counts as empty: pending work is cleared and the empty error is set,
    // which refresh turns into the empty-share pane.
    const QString text = m_initialText.trimmed();
    if (!text.isEmpty()) {
        m_appState->handleSelectedText(text, std::nullopt);
        return;
    }
    m_appState->clearPending();
    m_appState->setSelectionError(SelectionFailure::empty);
}

void ShareRootView::refresh()
{
    QWidget *pane = m_waiting;
    // A result outranks an error or selected text, so once it exists it stays shown.
    if (const auto &result = m_appState->lastResult()) {
        if (!m_result) {
            m_result = new ShareResultSummary(*result, [this] { finish(); }, this);
            m_stack->addWidget(m_result);
        }
        pane = m_result;
    } else if (m_appState->selectionError()) {
        // The detail is set again each time the empty pane is chosen, from the problem given at
        // construction.
        m_empty->setDetail(m_problem);
        pane = m_empty;
    } else if (!m_appState->selectedText().isEmpty()) {
        if (!m_selector) {
            m_selector = new ChipSelectorView(m_appState, m_selectedChips, [this] { finish(); }, m_speech, this);
            m_stack->addWidget(m_selector);
        }
        pane = m_selector;
    }
    // Focus moves only when the pane changes, so repeated refreshes do not pull focus back.
    if (m_stack->currentWidget() != pane) {
        m_stack->setCurrentWidget(pane);
        if (pane == m_empty)
            m_empty->setFocus();
    }
}

void ShareRootView::finish()
{
    // A null onFinish is ignored; this may run more than once, from a close click and from the
    // timer.
    if (m_onFinish)
        m_onFinish();
}

} // namespace norvel
