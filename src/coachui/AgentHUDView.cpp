/*
 * Builds the coach bubble widget and keeps its content in step with the coach's overlay phase.
 * AgentState signals go to followPhase, which either refreshes the current content (same kind of
 * phase) or replaces the content widget (new kind) through rebuildContent; level, caption progress
 * and tooltip changes only call refresh. The bubble's controls reach the coach through Controls,
 * and every callback holds the view or controller through a QPointer, so each one does nothing
 * once its target is gone. Painting draws a cached, blurred shadow and then the dark rounded shape
 * over it.
 */
#include "coachui/AgentHUDView.h"

#include "backend/AgentCapabilities.h"
#include "coach/AgentController.h"
#include "coachui/BubbleDragWatcher.h"
#include "coachui/HUDCaption.h"
#include "coachui/HUDIconButton.h"
#include "coachui/IdleWavePill.h"
#include "coachui/PulsingDots.h"
#include "coachui/WaveHistory.h"
#include "ui/NorvelTheme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <QWindow>

#include <vector>

namespace norvel {

namespace {

// The shadow mask and the visible shape share this radius, so the shadow follows the outline
// exactly.
constexpr qreal cornerRadius = 18;
// Padding between the shape's edge and the content; the layout adds it to shadowMargin on each
// side.
constexpr int innerHorizontal = 14;
constexpr int innerVertical = 8;

// Three passes of a box blur over an alpha mask come close to a Gaussian.
void blurAlpha(std::vector<int> &alpha, int width, int height, int radius)
{
    // Each pass blurs rows into tmp, then columns from tmp back into alpha, so every one of the
    // three passes blurs in both directions.
    std::vector<int> tmp(alpha.size());
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                int sum = 0;
                // Samples past an edge are clamped to the border pixel. With radius 3, x = 0
                // counts pixel 0 four times (k = -3..0) plus pixels 1, 2 and 3.
                for (int k = -radius; k <= radius; ++k)
                    sum += alpha[size_t(y * width + std::clamp(x + k, 0, width - 1))];
                // Integer division by 2r+1 (7 for radius 3) truncates, so alpha can only fall
                // slightly per pass, never rise above 255.
                tmp[size_t(y * width + x)] = sum / (2 * radius + 1);
            }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                int sum = 0;
                for (int k = -radius; k <= radius; ++k)
                    sum += tmp[size_t(std::clamp(y + k, 0, height - 1) * width + x)];
                alpha[size_t(y * width + x)] = sum / (2 * radius + 1);
            }
    }
}

// The bubble's shadow: black at 0.35, blurred over about 8 points, 3 points down.
QImage renderShadow(const QSize &size, const QRectF &shape)
{
    const int w = size.width();
    const int h = size.height();
    std::vector<int> alpha(size_t(w * h), 0);
    QImage mask(size, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // 89 of 255 is about 0.35, the shadow's opacity.
        p.setBrush(QColor(0, 0, 0, 89));
        // The mask shape is shifted 3 pixels down, so the shadow shows mostly below the bubble.
        p.drawRoundedRect(shape.translated(0, 3), cornerRadius, cornerRadius);
    }
    for (int y = 0; y < h; ++y) {
        const uchar *line = mask.constScanLine(y);
        for (int x = 0; x < w; ++x)
            alpha[size_t(y * w + x)] = line[x];
    }
    // Three passes of radius 3 spread an edge by up to 9 pixels, which is the width of
    // shadowMargin.
    blurAlpha(alpha, w, h, 3);
    // The image is not filled, but the loop below writes every pixel. With a black colour,
    // premultiplied and straight values are the same.
    QImage shadow(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(shadow.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgba(0, 0, 0, alpha[size_t(y * w + x)]);
    }
    return shadow;
}

} // namespace

AgentHUDView::Controls AgentHUDView::Controls::of(AgentController *controller)
{
    // The lambdas hold the controller weakly: after it is destroyed, each control does nothing.
    QPointer<AgentController> c(controller);
    return {[c] {
                if (c)
                    c->startFromHUD();
            },
            [c] {
                if (c)
                    c->cancelListening();
            },
            [c](bool paste) {
                if (c)
                    c->finishListening(paste);
            },
            [c] {
                if (c)
                    c->stopReading();
            }};
}

AgentHUDView::AgentHUDView(AgentState *state, AgentController *controller, std::function<void()> onDragChanged,
                           std::function<void()> onDragEnded, std::function<void()> onLongPress, QWidget *parent)
    : AgentHUDView(state, Controls::of(controller), std::move(onDragChanged), std::move(onDragEnded),
                   std::move(onLongPress), parent)
{
}

AgentHUDView::AgentHUDView(AgentState *state, Controls controls, std::function<void()> onDragChanged,
                           std::function<void()> onDragEnded, std::function<void()> onLongPress, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_controls(std::move(controls))
    , m_onDragChanged(std::move(onDragChanged))
    , m_onDragEnded(std::move(onDragEnded))
    , m_onLongPress(std::move(onLongPress))
{
    // Both attributes let the margin around the shape stay transparent, leaving room for the
    // shadow.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(shadowMargin + innerHorizontal, shadowMargin + innerVertical,
                               shadowMargin + innerHorizontal, shadowMargin + innerVertical);
    // With SetFixedSize the view takes its content's size hint, so swapping content resizes the
    // view.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    QPointer<AgentHUDView> self(this);
    m_drag = new BubbleDragWatcher(
        [self] {
            if (self && self->m_onDragChanged)
                self->m_onDragChanged();
        },
        [self] {
            if (self && self->m_onDragEnded)
                self->m_onDragEnded();
        },
        this);

    // Without a state no signal is connected, m_shown stays hidden and the view stays empty.
    if (m_state) {
        connect(m_state, &AgentState::hudPhaseChanged, this, &AgentHUDView::followPhase);
        connect(m_state, &AgentState::micLevelChanged, this, &AgentHUDView::refresh);
        connect(m_state, &AgentState::captionProgressChanged, this, &AgentHUDView::refresh);
    }
    // m_shown is still hidden at this point, so no content is created yet. Content appears at the
    // first non-hidden phase.
    rebuildContent();
}

AgentHUDView::~AgentHUDView() = default;

void AgentHUDView::setCallbacks(std::function<void()> onDragChanged, std::function<void()> onDragEnded,
                                std::function<void()> onLongPress)
{
    m_onDragChanged = std::move(onDragChanged);
    m_onDragEnded = std::move(onDragEnded);
    m_onLongPress = std::move(onLongPress);
}

AgentHUDView::KaraokeText AgentHUDView::karaokeText(const QString &text, int progress)
{
    // Clamps progress to 0..size. For "abc": progress 5 gives 3 (all bright), and -2 gives 0.
    const qsizetype n = std::min<qsizetype>(text.size(), std::max(0, progress));
    if (n == 0)
        return {text, 0};
    // At the end of the text there is always a boundary, so only a position inside it is checked.
    if (n < text.size()) {
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
        graphemes.setPosition(n);
        // For example, "e" followed by a combining accent with progress 1 falls inside the
        // character, so nothing is bright rather than half of it.
        if (!graphemes.isAtBoundary())
            return {text, 0};
    }
    return {text, n};
}

void AgentHUDView::followPhase()
{
    if (!m_state)
        return;
    const AgentState::HUDPhase phase = m_state->hudPhase();
    // A hidden phase keeps the last content while the window fades out.
    if (phase.kind == AgentState::HUDPhase::Kind::hidden || phase == m_shown)
        return;
    // A phase of the same kind keeps its widgets (and their running animations) and only updates
    // values. A new kind replaces the widget.
    const bool sameKind = phase.kind == m_shown.kind;
    m_shown = phase;
    if (sameKind)
        refresh();
    else
        rebuildContent();
}

void AgentHUDView::rebuildContent()
{
    using Kind = AgentState::HUDPhase::Kind;
    // The widget is taken out of the layout at once; deleteLater frees it later, after the current
    // event.
    if (m_content) {
        layout()->removeWidget(m_content);
        // Hidden first, so its timers and animations stop before it goes.
        m_content->hide();
        m_content->deleteLater();
    }
    // Every pointer is cleared so refresh and the accessors never reach widgets of the previous
    // phase.
    m_content = nullptr;
    m_pill = nullptr;
    m_cancel = m_finish = nullptr;
    m_wave = nullptr;
    m_dots = nullptr;
    m_caption = nullptr;

    QPointer<AgentHUDView> self(this);
    switch (m_shown.kind) {
    // This case is reached only from the constructor, because followPhase never lets a hidden
    // phase through.
    case Kind::hidden:
        break;
    case Kind::idle:
        m_pill = new IdleWavePill(
            [self] {
                if (self && self->m_controls.startFromHUD)
                    self->m_controls.startFromHUD();
            },
            [self] {
                if (self && self->m_onLongPress)
                    self->m_onLongPress();
            },
            this);
        m_content = m_pill;
        break;
    case Kind::listening:
        m_content = makeListeningRow();
        break;
    case Kind::processing:
        m_dots = new PulsingDots(this);
        m_content = m_dots;
        break;
    case Kind::speaking:
        m_caption = new HUDCaption(
            [self] {
                // The whole reply, not only the part spoken so far.
                if (self)
                    QGuiApplication::clipboard()->setText(self->m_shown.caption);
            },
            [self] {
                if (self && self->m_controls.stopReading)
                    self->m_controls.stopReading();
            },
            this);
        m_content = m_caption;
        break;
    }
    if (m_content)
        static_cast<QVBoxLayout *>(layout())->addWidget(m_content, 0, Qt::AlignCenter);
    // Fills the new content at once (level, tooltip, caption) instead of waiting for the next
    // state signal.
    refresh();
}

QWidget *AgentHUDView::makeListeningRow()
{
    QPointer<AgentHUDView> self(this);
    auto *row = new QWidget(this);
    row->setAttribute(Qt::WA_NoSystemBackground);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    m_cancel = new HUDIconButton(QStringLiteral("xmark"), NorvelTheme::error(), QStringLiteral("İptal"),
                                 [self] {
                                     if (self && self->m_controls.cancelListening)
                                         self->m_controls.cancelListening();
                                 },
                                 row);
    m_wave = new WaveHistory(row);
    // Finishing always pastes when pasting is on; the help only says whether it is.
    m_finish = new HUDIconButton(QStringLiteral("checkmark"), NorvelTheme::success(), QString(),
                                 [self] {
                                     // Passes true in every case; AgentController decides what a
                                     // paste request does.
                                     if (self && self->m_controls.finishListening)
                                         self->m_controls.finishListening(true);
                                 },
                                 row);
    layout->addWidget(m_cancel, 0, Qt::AlignVCenter);
    layout->addWidget(m_wave, 0, Qt::AlignVCenter);
    layout->addWidget(m_finish, 0, Qt::AlignVCenter);
    return row;
}

void AgentHUDView::refresh()
{
    if (m_wave && m_state)
        m_wave->setLevel(m_state->micLevel());
    if (m_finish) {
        // Read at every refresh: the preferences window may change it at any time.
        const QString help = AgentCapabilities().pasteAtCursor() ? QStringLiteral("Bitir, gönder ve yapıştır")
                                                                 : QStringLiteral("Bitir ve gönder");
        // The tooltip and accessible name are set only when the text changes, which matters
        // because refresh runs on every mic level update.
        if (m_finish->toolTip() != help) {
            m_finish->setToolTip(help);
            m_finish->setAccessibleName(help);
        }
    }
    if (m_caption) {
        // Without a state the progress is 0, so the whole caption stays dim.
        const KaraokeText karaoke = karaokeText(m_shown.caption, m_state ? m_state->captionProgress() : 0);
        m_caption->setCaption(karaoke.text, karaoke.bright);
    }
}

// The native window handle exists only once the window is shown, so the drag watcher is attached
// here rather than in the constructor.
void AgentHUDView::showEvent(QShowEvent *event)
{
    // Every mouse event of the window passes the drag watcher first.
    if (QWindow *handle = window()->windowHandle())
        m_drag->watch(handle);
    QWidget::showEvent(event);
}

void AgentHUDView::paintEvent(QPaintEvent *)
{
    const QRectF shape = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    // The per-pixel blur is costly, so the shadow is rendered again only when the view's size
    // changes.
    if (m_shadow.size() != size())
        m_shadow = renderShadow(size(), shape);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The shadow is drawn first and the shape covers it, so only the blurred, offset fringe stays
    // visible.
    p.drawImage(0, 0, m_shadow);
    p.setPen(Qt::NoPen);
    // 204 of 255 is about 0.8, so the desktop shows faintly through the bubble.
    p.setBrush(QColor(0, 0, 0, 204));
    p.drawRoundedRect(shape, cornerRadius, cornerRadius);
}

} // namespace norvel
