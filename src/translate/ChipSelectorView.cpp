/*
 * Builds the chip selector: an English and a Turkish pane with speaker buttons, a flow of word
 * chips, and a footer with a save error, cancel and a save button that counts words. refresh
 * recomputes every widget from AppState and ChipSelection. It runs on model changes, on a change
 * of the layout preference, on selection changes and on the speech manager's speaking-id change. A
 * chip tap edits the shared ChipSelection through toggleChip, and that in turn re-runs refresh.
 * save passes the words from wordsToSave to AppState::saveSelected in a coroutine, while
 * m_savePressed and m_pressCount keep the button disabled from the press until the model reports
 * saving.
 */
#include "translate/ChipSelectorView.h"

#include "platform/Async.h"
#include "platform/Preferences.h"
#include "platform/SystemSynthesizer.h"
#include "translate/AppState.h"
#include "translate/BusySpinner.h"
#include "translate/ChipButton.h"
#include "translate/ChipSelection.h"
#include "translate/FlowLayout.h"
#include "translate/GradientButton.h"
#include "translate/PopupStyle.h"
#include "translate/SelectableText.h"
#include "translate/SpeakerButton.h"
#include "translate/TextButton.h"
#include "ui/Divider.h"
#include "ui/NorvelTheme.h"
#include "voice/SpeechManager.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace norvel {
namespace {

// Preferences key for the pane layout. The value "side", which is also the fallback, puts the
// panes side by side, and any other value stacks them.
const QString layoutKey = QStringLiteral("norvelLayoutMode");

// The rounded box that holds a pane's text.
class PaneBox : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps the 1 px antialiased border inside the widget rather than
        // half clipped.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(r, 10, 10);
        p.fillPath(shape, NorvelTheme::bgSoft());
        p.setPen(QPen(NorvelTheme::border(), 1));
        p.drawPath(shape);
    }
};

// One line, cut at the end with an ellipsis when too long; the full text
// stays available as the tooltip.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(QWidget *parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        // An ignored horizontal policy lets the footer give it any width, so a long error never
        // widens the footer; the text is elided to fit instead.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    void setFullText(const QString &text)
    {
        m_full = text;
        setToolTip(text);
        elide();
    }
    QString fullText() const { return m_full; }
    // The hint asks for the full text width, while the minimum of 0 lets the label shrink to
    // nothing.
    QSize sizeHint() const override { return QSize(fontMetrics().horizontalAdvance(m_full), QLabel::sizeHint().height()); }
    QSize minimumSizeHint() const override { return QSize(0, QLabel::sizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // The cut point depends on width, so every resize elides again.
        elide();
    }

private:
    // Elides from m_full and never from the already cut text, so widening brings characters back.
    void elide() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width()))); }
    QString m_full;
};

// A vertical scroll area exactly as tall as its content up to a limit; taller
// content scrolls. Its scroll bar is always there: one that came and went
// would narrow the text by its width when a passing layout showed it, wrap
// it one line more, and so keep itself, cutting off content that fits.
class CappedScrollArea : public QScrollArea
{
public:
    explicit CappedScrollArea(QWidget *parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Height-for-width lets the parent layout ask heightForWidth, so the area takes the
        // wrapped content's height rather than a fixed one.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void setLimit(int limit)
    {
        if (limit == m_limit)
            return;
        m_limit = limit;
        updateGeometry();
    }
    int limit() const { return m_limit; }
    void setContent(QWidget *content)
    {
        setWidget(content);
        // The filter tells the area when the content's layout changes; see eventFilter.
        content->installEventFilter(this);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // The content is as wide as the viewport beside the bar.
        const int viewportWidth = width - verticalScrollBar()->sizeHint().width() - 2 * frameWidth();
        // Example: width 400 with a 12 px bar hint and no frame gives a 388 px viewport; content
        // 700 px tall there is capped at a 580 limit.
        return std::min(contentHeight(std::max(0, viewportWidth)), m_limit);
    }
    QSize sizeHint() const override
    {
        const int w = widget() ? widget()->sizeHint().width() : 0;
        // Before the first resize width() is 0, so the content's preferred width is used as the
        // width to lay out at.
        return QSize(w, heightForWidth(width() > 0 ? width() : w));
    }
    QSize minimumSizeHint() const override { return QSize(0, 0); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A LayoutRequest on the content means its height may have changed; updateGeometry makes
        // the parent layout ask for the capped height again.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }

private:
    int contentHeight(int width) const
    {
        QWidget *content = widget();
        if (!content)
            return 0;
        // A negative heightForWidth means the content has no height-for-width, so its plain size
        // hint height is used.
        const int h = content->hasHeightForWidth() ? content->heightForWidth(width) : -1;
        return h >= 0 ? h : content->sizeHint().height();
    }
    // This default cap matches what scrollLimit gives without a screen height; the constructor
    // sets the real one.
    int m_limit = 580;
};

// Builds a spinner followed by a muted label. The label comes back through label so the caller can
// restyle it or change its text, and the trailing stretch keeps both at the left.
QWidget *spinnerRow(const QString &text, int pixelSize, QLabel **label, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new BusySpinner(row), 0, Qt::AlignVCenter);
    *label =
        PopupStyle::label(text, pixelSize, QFont::Normal, PopupStyle::Ink::textMute, PopupStyle::Surface::bgSoft, row);
    layout->addWidget(*label, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return row;
}

QLabel *wrappingLabel(int pixelSize, QWidget *parent)
{
    auto *label = PopupStyle::label(QString(), pixelSize, QFont::Normal, NorvelTheme::text(), parent);
    label->setWordWrap(true);
    // Word wrap with top-leading alignment makes a long message grow downward instead of widening
    // its pane.
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    return label;
}

QLabel *captionLabel(const QString &text, QWidget *parent)
{
    // A small bold caption; the next lines add 0.6 px of letter spacing.
    auto *label = PopupStyle::label(text, 10, QFont::Bold, PopupStyle::Ink::textMute, PopupStyle::Surface::bg, parent);
    QFont f = label->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    label->setFont(f);
    return label;
}

} // namespace

ChipSelectorView::ChipSelectorView(AppState *appState, ChipSelection *selectedChips, std::function<void()> onClose,
                                   SpeechManager *speech, QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_selection(selectedChips)
    , m_onClose(std::move(onClose))
    , m_speech(speech ? speech : &SpeechManager::shared())
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Scrolling part: the panes and the chips.
    auto *scroll = new CappedScrollArea(this);
    QScreen *screen = QGuiApplication::primaryScreen();
    // Caps the scrolling part from the primary screen's available height when a screen exists;
    // scrollLimit holds the numbers.
    scroll->setLimit(scrollLimit(screen ? std::optional<double>(screen->availableGeometry().height()) : std::nullopt));
    m_scroll = scroll;
    m_content = new QWidget(scroll);
    m_content->setObjectName(QStringLiteral("chipSelectorContent"));
    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(16, 12, 16, 12);
    content->setSpacing(12);
    // The panes get a widget of their own rather than a nested layout, whose
    // cached height would go stale when a pane's text changes.
    auto *panes = new QWidget(m_content);
    // A QBoxLayout lets refresh switch the direction between side by side and stacked.
    m_panes = new QBoxLayout(QBoxLayout::LeftToRight, panes);
    m_panes->setContentsMargins(0, 0, 0, 0);
    m_en = buildPane(QStringLiteral("en"), panes);
    m_tr = buildPane(QStringLiteral("tr"), panes);
    m_panes->addWidget(m_en.widget, 1, Qt::AlignTop);
    m_panes->addWidget(m_tr.widget, 1, Qt::AlignTop);
    content->addWidget(panes);

    // The chips area.
    m_chipsArea = new QWidget(m_content);
    auto *chips = new QVBoxLayout(m_chipsArea);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(6);
    m_chipsCaption = captionLabel(QStringLiteral("KELİMELER"), m_chipsArea);
    chips->addWidget(m_chipsCaption);
    m_chipsLoading = spinnerRow(QStringLiteral("Kelimeler hazırlanıyor…"), 12, &m_chipsLoadingText, m_chipsArea);
    PopupStyle::setInk(m_chipsLoadingText, PopupStyle::Ink::textMute);
    chips->addWidget(m_chipsLoading);
    m_chipsError = wrappingLabel(12, m_chipsArea);
    m_chipsError->setObjectName(QStringLiteral("chipsError"));
    PopupStyle::setInk(m_chipsError, PopupStyle::Ink::textMute);
    chips->addWidget(m_chipsError);
    m_chipsFlow = new QWidget(m_chipsArea);
    m_chipsFlow->setObjectName(QStringLiteral("chipsFlow"));
    m_flow = new FlowLayout(6, m_chipsFlow);
    chips->addWidget(m_chipsFlow);
    content->addWidget(m_chipsArea);
    // The closing stretch keeps panes and chips at the top when the content gets more height than
    // it needs.
    content->addStretch(1);
    scroll->setContent(m_content);
    // A window taller than the content (the share window) gives the spare
    // room to the scrolling part, so the footer stays at the window's foot.
    root->addWidget(scroll, 1);

    root->addWidget(new Divider(this));

    // The footer.
    auto *footer = new QWidget(this);
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(16, 10, 16, 10);
    footerLayout->setSpacing(8);
    auto *saveError = new ElidedLabel(footer);
    saveError->setObjectName(QStringLiteral("saveError"));
    saveError->setFont(NorvelTheme::font(11));
    PopupStyle::setInk(saveError, PopupStyle::Ink::error);
    m_saveError = saveError;
    footerLayout->addWidget(m_saveError, 1, Qt::AlignVCenter);
    footerLayout->addStretch(0);
    m_cancel = new TextButton(QStringLiteral("İptal"), PopupStyle::textSoft(NorvelTheme::bg()), 8, 6, footer);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    PopupStyle::setInk(m_cancel, PopupStyle::Ink::textSoft);
    m_cancel->setFont(NorvelTheme::font(13));
    footerLayout->addWidget(m_cancel, 0, Qt::AlignVCenter);
    // refresh replaces this text with the current word count before the view is first seen.
    m_save = new GradientButton(QStringLiteral("Kaydet (0)"), 13, 14, 7, 9, footer);
    m_save->setObjectName(QStringLiteral("saveButton"));
    footerLayout->addWidget(m_save, 0, Qt::AlignVCenter);
    root->addWidget(footer);

    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    connect(m_save, &QAbstractButton::clicked, this, [this] { save(); });
    // Ctrl+Return saves, as Command-Return does elsewhere.
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(keys, this);
        // WindowShortcut makes the keys work anywhere in the window holding this view, not only
        // when the view has focus.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { save(); });
    }

    // Without AppState nothing is connected to the model, and refresh returns at once.
    if (m_appState) {
        connect(m_appState, &AppState::changed, this, &ChipSelectorView::refresh);
        connect(&m_appState->preferences(), &platform::Preferences::changed, this, [this](const QString &key) {
            if (key == layoutKey)
                refresh();
        });
    }
    if (m_selection)
        connect(m_selection, &ChipSelection::changed, this, &ChipSelectorView::refresh);
    connect(m_speech, &SpeechManager::speakingIdChanged, this, &ChipSelectorView::refresh);
    // The first fill makes the widgets match the model before any signal arrives.
    refresh();
}

ChipSelectorView::~ChipSelectorView() = default;

ChipSelectorView::Pane ChipSelectorView::buildPane(const QString &lang, QWidget *parent)
{
    Pane pane;
    pane.lang = lang;
    pane.widget = new QWidget(parent);
    pane.widget->setObjectName(lang + QStringLiteral("Pane"));
    auto *column = new QVBoxLayout(pane.widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    pane.code = captionLabel(lang.toUpper(), pane.widget);
    header->addWidget(pane.code, 0, Qt::AlignVCenter);
    header->addStretch(1);
    const bool english = lang == QLatin1String("en");
    pane.speaker = new SpeakerButton(false, true,
                                     english ? QStringLiteral("Metni İngilizce sesli oku")
                                             : QStringLiteral("Metni Türkçe sesli oku"),
                                     [this, lang] { speak(lang); }, pane.widget);
    pane.speaker->setObjectName(lang + QStringLiteral("Speaker"));
    header->addWidget(pane.speaker, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto *box = new PaneBox(pane.widget);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(10, 10, 10, 10);
    boxLayout->setSpacing(0);
    pane.loading = spinnerRow(QStringLiteral("Çevriliyor…"), 13, &pane.loadingText, box);
    boxLayout->addWidget(pane.loading);
    pane.error = wrappingLabel(13, box);
    PopupStyle::setInk(pane.error, PopupStyle::Ink::error, PopupStyle::Surface::bgSoft);
    boxLayout->addWidget(pane.error);
    // The dash is shown in place of the body when the pane has no text.
    pane.dash = PopupStyle::label(QStringLiteral("—"), 13, QFont::Normal, PopupStyle::Ink::textMute,
                                  PopupStyle::Surface::bgSoft, box);
    boxLayout->addWidget(pane.dash);
    pane.body = new SelectableText(box);
    pane.body->setObjectName(lang + QStringLiteral("Text"));
    pane.body->setFont(NorvelTheme::font(13));
    boxLayout->addWidget(pane.body);
    column->addWidget(box);
    return pane;
}

QString ChipSelectorView::layoutMode() const
{
    if (!m_appState)
        return QStringLiteral("side");
    // A missing preference means side by side.
    return m_appState->preferences().stringValue(layoutKey).value_or(QStringLiteral("side"));
}

bool ChipSelectorView::sideBySide() const
{
    return layoutMode() == QLatin1String("side");
}

int ChipSelectorView::scrollLimit(std::optional<double> visibleScreenHeight)
{
    // Example: 900 px visible gives 680, capped to 640; 500 gives 280, raised to 320; no height
    // gives 580.
    if (!visibleScreenHeight)
        return 580;
    return int(std::min(640.0, std::max(320.0, *visibleScreenHeight - 220)));
}

void ChipSelectorView::setVisibleScreenHeight(std::optional<double> visibleScreenHeight)
{
    // m_scroll is always the CappedScrollArea made in the constructor, and the downcast relies on
    // that.
    static_cast<CappedScrollArea *>(m_scroll)->setLimit(scrollLimit(visibleScreenHeight));
}

int ChipSelectorView::currentScrollLimit() const
{
    return static_cast<CappedScrollArea *>(m_scroll)->limit();
}

QStringList ChipSelectorView::wordsToSave(const QStringList &candidates, const QSet<QString> &selected,
                                          const QString &englishText)
{
    // With candidates, only chosen ones are kept, in candidate order, so selected texts that are
    // not candidates are ignored. Example: candidates a, b, c with {c, a, x} chosen give [a, c].
    // With no candidates, the trimmed English text is saved as one entry, or nothing if it is
    // blank.
    QStringList words;
    if (!candidates.isEmpty()) {
        for (const QString &candidate : candidates)
            if (selected.contains(candidate))
                words << candidate;
        return words;
    }
    const QString whole = englishText.trimmed();
    if (!whole.isEmpty())
        words << whole;
    return words;
}

QStringList ChipSelectorView::wordsToSave() const
{
    if (!m_appState)
        return {};
    return wordsToSave(m_appState->candidateChips(), m_selection ? m_selection->chips() : QSet<QString>(),
                       m_appState->englishText());
}

bool ChipSelectorView::toggleChip(QSet<QString> &selected, const QString &chip)
{
    // A chosen chip is removed. A new one is added only while fewer than maxChosenChips are
    // chosen, and false means the set was full and stays untouched.
    if (selected.remove(chip))
        return true;
    if (selected.size() < maxChosenChips) {
        selected.insert(chip);
        return true;
    }
    return false;
}

void ChipSelectorView::toggle(const QString &chip)
{
    if (!m_selection)
        return;
    // Editing a copy and assigning it back makes ChipSelection see one whole set and emit changed
    // once.
    QSet<QString> chips = m_selection->chips();
    if (toggleChip(chips, chip))
        m_selection->setChips(chips);
}

void ChipSelectorView::speak(const QString &lang)
{
    if (!m_appState)
        return;
    const bool english = lang == QLatin1String("en");
    const QString text = english ? m_appState->englishText() : m_appState->turkishText();
    // SpeechManager's toggle: the same pane again stops, the other replaces it;
    // a missing voice falls back to en-US, then to the default.
    m_speech->speak(text, lang, english ? QStringLiteral("en-US") : QStringLiteral("tr-TR"),
                    platform::SystemSynthesizer::kDefaultSpeechRate);
}

void ChipSelectorView::save()
{
    // Returning when the button is disabled or hidden makes the Ctrl+Return shortcut obey the same
    // rules as a click.
    if (!m_appState || !m_save->isEnabled() || !m_save->isVisibleTo(this))
        return;
    // Through refresh, this disables the button at once, before the model reports saving, so quick
    // repeated presses start no second save.
    m_savePressed = true;
    // This is the selection at press time; refresh drops the press flag once the selection
    // differs.
    m_pressedFor = m_appState->selectedText();
    // Each press gets its own number, so only the latest press's end clears the flag.
    const quint64 press = ++m_pressCount;
    refresh();
    // QPointer lets the coroutine notice whether the view or the model was destroyed across its
    // suspension.
    QPointer<ChipSelectorView> self(this);
    QPointer<AppState> model(m_appState);
    platform::spawn(this, [self, model, press]() -> QCoro::Task<void> {
        if (!self || !model)
            co_return;
        // The words are computed inside the task from the state at that moment.
        const QStringList words = self->wordsToSave();
        co_await model->saveSelected(words);
        // A later press is its own; this one's end does not release it.
        if (!self || self->m_pressCount != press)
            co_return;
        self->m_savePressed = false;
        self->refresh();
    });
}

void ChipSelectorView::refreshPane(Pane &pane)
{
    const bool english = pane.lang == QLatin1String("en");
    const QString text = english ? m_appState->englishText() : m_appState->turkishText();
    // The target is Turkish when the detected language is English and English otherwise, and only
    // the target pane shows translation loading or error.
    const QString target = m_appState->detectedLang() == QLatin1String("en") ? QStringLiteral("tr") : QStringLiteral("en");
    const bool isTranslation = pane.lang == target;

    pane.speaker->setActive(m_speech->speakingId() == pane.lang);
    // A pane with no text cannot be read aloud.
    pane.speaker->setDisabled(text.isEmpty());

    const bool loading = isTranslation && m_appState->translationLoading();
    const bool failed = !loading && isTranslation && m_appState->translationError().has_value();
    // Exactly one of loading, error, dash or body is visible. Loading wins over an error, and an
    // error wins over empty text.
    const bool empty = !loading && !failed && text.isEmpty();
    pane.loading->setVisible(loading);
    pane.error->setVisible(failed);
    if (failed)
        pane.error->setText(*m_appState->translationError());
    pane.dash->setVisible(empty);
    const bool showText = !loading && !failed && !empty;
    pane.body->setVisible(showText);
    if (showText) {
        pane.body->setText(text);
        // Translated text is drawn in the softer ink and the source text in the normal one.
        pane.body->setTextColor(isTranslation ? PopupStyle::textSoft(NorvelTheme::bgSoft())
                                              : PopupStyle::text(NorvelTheme::bgSoft()));
    }
}

void ChipSelectorView::rebuildChips(const QStringList &candidates)
{
    // Old chips are deleted outright, and Qt removes a deleted widget from its layout.
    for (ChipButton *chip : std::as_const(m_chipButtons))
        delete chip;
    m_chipButtons.clear();
    for (const QString &candidate : candidates) {
        // New chips start unselected; refreshChips sets their look from the selection right after.
        auto *chip = new ChipButton(candidate, false, [this, candidate] { toggle(candidate); }, m_chipsFlow);
        m_flow->addWidget(chip);
        m_chipButtons << chip;
    }
    // Remembering the shown list lets refreshChips rebuild only when the candidates change and
    // keep the buttons otherwise.
    m_shownChips = candidates;
}

void ChipSelectorView::refreshChips()
{
    const QStringList candidates = m_appState->candidateChips();
    const bool loading = m_appState->chipsLoading();
    const auto error = m_appState->chipsError();
    // Chips show only with at least two candidates. With fewer, and no loading or error, the whole
    // chip area hides.
    const bool showChips = !loading && !error && candidates.size() >= 2;
    m_chipsArea->setVisible(loading || error || showChips);
    m_chipsLoading->setVisible(loading);
    m_chipsError->setVisible(!loading && error.has_value());
    if (!loading && error)
        m_chipsError->setText(*error);
    m_chipsFlow->setVisible(showChips);
    if (candidates != m_shownChips)
        rebuildChips(candidates);
    for (ChipButton *chip : std::as_const(m_chipButtons))
        chip->setSelected(m_selection && m_selection->contains(chip->label()));
}

void ChipSelectorView::refresh()
{
    if (!m_appState)
        return;
    const bool side = sideBySide();
    m_panes->setDirection(side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Stacked panes get more spacing between them than side-by-side ones.
    m_panes->setSpacing(side ? 8 : 12);
    refreshPane(m_en);
    refreshPane(m_tr);
    refreshChips();

    const auto saveError = m_appState->saveError();
    static_cast<ElidedLabel *>(m_saveError)->setFullText(saveError.value_or(QString()));
    m_saveError->setVisible(saveError.has_value());

    const bool saving = m_appState->saving();
    // The press only bridges the time until the model says it is saving; from
    // then on, and for another selection, the button follows the model.
    if (m_savePressed && (saving || m_appState->selectedText() != m_pressedFor))
        m_savePressed = false;
    const QStringList words = wordsToSave();
    // The label shows how many words a save would send right now.
    m_save->setText(QStringLiteral("Kaydet (%1)").arg(words.size()));
    m_save->setBusy(saving, 6);
    // The button is enabled only when the model is not saving, no press is waiting on the model,
    // and there is something to save.
    m_save->setEnabled(!saving && !m_savePressed && !words.isEmpty());
    // Text and busy state can change the button's width, so the footer is asked to measure it
    // again.
    m_save->updateGeometry();
}

bool ChipSelectorView::event(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        // On a theme change, PopupStyle restyles the children, and refresh reapplies the colours
        // set in code, such as the pane text colours.
        PopupStyle::recolor(this);
        refresh();
    }
    return QWidget::event(event);
}

} // namespace norvel
