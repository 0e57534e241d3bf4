#include "translate/SelectionReader.h"

#include "platform/Accessibility.h"
#include "platform/ClipboardPaste.h"
#include "platform/Clock.h"
#include "platform/GlobalHotkeys.h"
#include "platform/Log.h"
#include "platform/ScreenGeometry.h"
#include "platform/SyntheticKeys.h"
#include "translate/SelectionContext.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace norvel {
namespace {

SelectionReader::CopyTimings g_timings;

QRectF primaryGeometry()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    return primary ? QRectF(primary->geometry()) : QRectF();
}

SelectionResult resultFrom(const platform::Accessibility::FocusedText &focused)
{
    QString context = focused.selectedText;
    if (focused.value && focused.selectedRange)
        context = SelectionContext::containingSentence(*focused.value, focused.selectedRange->location,
                                                       focused.selectedRange->length, focused.selectedText);
    return {focused.selectedText, context};
}

} // namespace

void SelectionReader::setCopyTimings(CopyTimings timings)
{
    g_timings = timings;
}

std::optional<QRectF> SelectionReader::screenRect(const QRectF &accessibilityRect, const QRectF &primaryScreen)
{
    if (std::isnan(accessibilityRect.width()) || std::isnan(accessibilityRect.height()) ||
        accessibilityRect.height() < 0.5)
        return std::nullopt;
    return platform::ScreenGeometry::toWindowSystem(accessibilityRect, primaryScreen);
}

QCoro::Task<SelectionReader::Reading> SelectionReader::read()
{
    Reading reading;
    // One trip over the accessibility bus gives both the rectangle and the
    // text: finding the focused element is the slow part.
    auto focusedTask = platform::Accessibility::readFocusedText();
    const auto focused = co_await std::move(focusedTask);
    if (focused && focused->bounds)
        reading.rect = screenRect(*focused->bounds, primaryGeometry());
    if (focused && !focused->selectedText.isEmpty()) {
        reading.selection = resultFrom(*focused);
        co_return reading;
    }
    nlog(QStringLiteral("[Selection] erişilebilirlik seçimi yok — PRIMARY deneniyor"));
    if (auto primary = platform::Pasteboard::general().focusedPrimaryText()) {
        reading.selection = SelectionResult{*primary, *primary};
        co_return reading;
    }
    nlog(QStringLiteral("[Selection] PRIMARY seçimi yok — kopyalama deneniyor"));
    auto copyTask = readViaCopySimulation();
    const auto copied = co_await std::move(copyTask);
    if (copied && !copied->isEmpty())
        reading.selection = SelectionResult{*copied, *copied};
    else
        nlog(QStringLiteral("[Selection] kopyalama metin vermedi"));
    co_return reading;
}

QCoro::Task<std::optional<QRectF>> SelectionReader::selectionScreenRect()
{
    auto focusedTask = platform::Accessibility::readFocusedText();
    const auto focused = co_await std::move(focusedTask);
    if (!focused || !focused->bounds)
        co_return std::nullopt;
    co_return screenRect(*focused->bounds, primaryGeometry());
}

QCoro::Task<std::optional<SelectionResult>> SelectionReader::copySelectionWithContext()
{
    auto readTask = read();
    const Reading reading = co_await std::move(readTask);
    co_return reading.selection;
}

QCoro::Task<std::optional<QString>> SelectionReader::readViaCopySimulation()
{
    const CopyTimings timings = g_timings;
    // A dictation ready meanwhile waits until the copy has put back what it
    // saved: posted amid it, its stroke would paste the copied selection.
    const platform::ClipboardPaste::StrokeHold hold(platform::ClipboardPaste::shared());
    platform::Pasteboard &pasteboard = platform::Pasteboard::general();
    const PasteboardSnapshot snapshot = saveCurrentPasteboard(pasteboard);
    const qint64 noted = pasteboard.changeCount();
    auto &clock = platform::Clock::instance();

    auto settle = clock.sleepFor(platform::Millis(timings.settleMs));
    co_await std::move(settle);
    // The translate key held on: its grab would take the copy stroke.
    auto keysUp = platform::GlobalHotkeys::waitUntilTakenKeysUp(platform::GlobalHotkeys::strokeKeysUpLimit);
    if (!co_await std::move(keysUp)) {
        nlog(QStringLiteral("[Selection] Norvel'in kısayol tuşu bırakılmadı — kopyalama tuşu gönderilmedi"));
        co_return std::nullopt;
    }
    switch (platform::SyntheticKeys::shared().copy()) {
    case platform::SyntheticKeys::CopyOutcome::posted:
        break;
    case platform::SyntheticKeys::CopyOutcome::nothingToCopy:
        // No change can come: waiting for one would only hold the dictations.
        nlog(QStringLiteral("[Selection] bu pencerenin kopyalama tuşu yok — kopyalanacak bir şey yok"));
        co_return std::nullopt;
    case platform::SyntheticKeys::CopyOutcome::notPosted:
        nlog(QStringLiteral("[Selection] kopyalama tuşu gönderilemedi"));
        co_return std::nullopt;
    }

    // The clipboard's owner changes arrive as X events, which the event loop
    // delivers while this waits.
    for (int polls = 0; pasteboard.changeCount() == noted && polls < timings.maxPolls; ++polls) {
        auto poll = clock.sleepFor(platform::Millis(timings.pollMs));
        co_await std::move(poll);
    }

    if (pasteboard.changeCount() == noted)
        co_return std::nullopt; // nothing was copied, and the clipboard was never touched

    const std::optional<QString> copied = pasteboard.string();
    // Put the user's clipboard back, since the copy replaced it. A password
    // manager's secret is not put back: it clears its secret itself only while
    // it still owns the clipboard, and a copy of ours would keep it forever.
    if (!platform::Pasteboard::isConcealed(snapshot))
        restorePasteboard(pasteboard, snapshot);
    co_return copied;
}

SelectionReader::PasteboardSnapshot SelectionReader::saveCurrentPasteboard(platform::Pasteboard &pasteboard)
{
    return pasteboard.snapshot();
}

void SelectionReader::restorePasteboard(platform::Pasteboard &pasteboard, const PasteboardSnapshot &snapshot)
{
    pasteboard.restore(snapshot);
}

} // namespace norvel
