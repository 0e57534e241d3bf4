/*
 * Builds the popup's panes that are not translation: an empty-selection hint that names the
 * shortcut; the sign-in gate; bulleted text; the explanation of a failed selection read; and the
 * list of a save's results with a close button. Each pane is a QWidget built entirely in its
 * constructor from the values it is given. Its colours come from PopupStyle and NorvelTheme and
 * are chosen against the surface it sits on. Actions leave through std::function callbacks or
 * AuthManager, and an empty callback is ignored.
 */
#include "translate/PopupPanes.h"

#include "backend/AuthManager.h"
#include "translate/GradientButton.h"
#include "translate/PopupStyle.h"
#include "ui/NorvelTheme.h"
#include "ui/SignInLinkNote.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace norvel {
namespace {

// A PopupStyle label with word wrap turned on, so long text breaks across lines within the pane's
// width.
QLabel *wrapping(const QString &text, int pixelSize, int weight, const QColor &color, QWidget *parent)
{
    QLabel *label = PopupStyle::label(text, pixelSize, weight, color, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

// ---- EmptyStateView ---------------------------------------------------------

EmptyStateView::EmptyStateView(const QString &shortcut, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(8);
    auto *title = PopupStyle::label(QStringLiteral("Bir metin seçili değil"), 14, QFont::DemiBold,
                                    PopupStyle::Ink::text, PopupStyle::Surface::bg, this);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    // The hint starts empty. setShortcut fills it straight after and can refill it later, when the
    // shortcut changes.
    m_hint = wrapping(QString(), 12, QFont::Normal, PopupStyle::textMute(NorvelTheme::bg()), this);
    PopupStyle::setInk(m_hint, PopupStyle::Ink::textMute);
    m_hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_hint);
    setShortcut(shortcut);
}

void EmptyStateView::setShortcut(const QString &shortcut)
{
    // %1 takes the shortcut text as given; the hint reads "Ctrl+Alt+T" if that is what it is
    // passed.
    m_hint->setText(QStringLiteral("Herhangi bir uygulamada metin seç, ardından %1 kısayoluna bas.").arg(shortcut));
}

// ---- AuthGateView -----------------------------------------------------------

AuthGateView::AuthGateView(AuthManager *authManager, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto *title = PopupStyle::label(QStringLiteral("Norvel'ya giriş yap"), 15, QFont::DemiBold, PopupStyle::Ink::text,
                                    PopupStyle::Surface::bg, this);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto *hint = wrapping(QStringLiteral("Tarayıcı pencerende Norvel'ya giriş yap, sonra otomatik geri döneceksin."), 12,
                          QFont::Normal, PopupStyle::textMute(NorvelTheme::bg()), this);
    PopupStyle::setInk(hint, PopupStyle::Ink::textMute);
    hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(hint);
    // The arguments are the text, pixel size 13, horizontal padding 16, vertical padding 9 and
    // corner radius 10. The object name lets findChild locate it.
    auto *button = new GradientButton(QStringLiteral("Tarayıcıda giriş yap"), 13, 16, 9, 10, this);
    button->setObjectName(QStringLiteral("signInButton"));
    layout->addWidget(button, 0, Qt::AlignHCenter);
    auto *note = new SignInLinkNote(this);
    layout->addWidget(note);
    // A QPointer, so a click after the AuthManager is destroyed sees null and does nothing.
    QPointer<AuthManager> auth(authManager);
    connect(button, &QAbstractButton::clicked, this, [auth, note] {
        // The pane changes nothing else: the stored session, once the
        // callback brings it, turns the popup away from the gate.
        if (!auth)
            return;
        // startLogin reports the sign-in page and whether it was opened, and the note is handed
        // both.
        const AuthManager::LoginStart start = auth->startLogin();
        note->showResult(start.page, start.opened);
    });
    // The connection exists only when a manager was passed. Its context object is the note, so it
    // ends when the note is destroyed.
    if (authManager)
        connect(authManager, &AuthManager::authChanged, note, [auth, note] {
            // A link offered for a sign-in without a browser is done with once signed in.
            if (auth && auth->isAuthenticated())
                note->setVisible(false);
        });
}

// ---- BulletText -------------------------------------------------------------

BulletText::BulletText(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *bullet = PopupStyle::label(QStringLiteral("•"), 12, QFont::Normal, color, this);
    // The given font replaces the PopupStyle font so the bullet matches the body. Aligning to the
    // top keeps the bullet on the first line when the body wraps.
    bullet->setFont(font);
    layout->addWidget(bullet, 0, Qt::AlignTop);
    auto *body = wrapping(text, 12, QFont::Normal, color, this);
    body->setFont(font);
    // Stretch 1 gives the body all the width the bullet leaves.
    layout->addWidget(body, 1, Qt::AlignTop);
}

// ---- SelectionFailureView ---------------------------------------------------

SelectionFailureView::SelectionFailureView(SelectionFailure reason, std::function<void()> requestAccess,
                                           std::function<void()> openSettings, QWidget *parent)
    : QWidget(parent), m_reason(reason)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    const QColor bg = NorvelTheme::bg();
    // Only accessibilityDenied gets the buttons; every other reason gets the list of likely
    // causes.
    if (reason == SelectionFailure::accessibilityDenied) {
        layout->addWidget(PopupStyle::label(QStringLiteral("Erişilebilirlik izni gerekli"), 14, QFont::DemiBold,
                                            PopupStyle::text(bg), this));
        // Shown only when no key can be posted: no X display, or a server
        // without XTEST. No desktop setting cures either, so say what is missing.
        layout->addWidget(
            wrapping(QStringLiteral("Norvel'nın diğer uygulamalardan seçili metni okuyabilmesi ve yapıştırabilmesi için "
                                    "bir X11 oturumunda, XTEST eklentisi olan bir X sunucusunda çalışması gerekiyor. Şu "
                                    "an ya X ekranına bağlanılamıyor ya da X sunucusunda XTEST eklentisi yok."),
                     12, QFont::Normal, PopupStyle::textMute(bg), this));
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        auto *ask = new QPushButton(QStringLiteral("İzin iste"), this);
        ask->setObjectName(QStringLiteral("requestAccessButton"));
        auto *open = new QPushButton(QStringLiteral("Masaüstü ayarlarını aç"), this);
        open->setObjectName(QStringLiteral("openSettingsButton"));
        for (QPushButton *b : {ask, open}) {
            b->setFont(NorvelTheme::font(12));
            // With autoDefault off, Return does not press either button.
            b->setAutoDefault(false);
            buttons->addWidget(b);
        }
        buttons->addStretch(1);
        layout->addLayout(buttons);
        // The callbacks are captured by value, so the buttons work after the constructor's
        // arguments are gone.
        connect(ask, &QPushButton::clicked, this, [requestAccess] {
            if (requestAccess)
                requestAccess();
        });
        connect(open, &QPushButton::clicked, this, [openSettings] {
            if (openSettings)
                openSettings();
        });
    } else {
        layout->addWidget(PopupStyle::label(QStringLiteral("Seçili metin okunamadı"), 14, QFont::DemiBold,
                                            PopupStyle::text(bg), this));
        layout->addWidget(
            PopupStyle::label(QStringLiteral("Olası nedenler:"), 12, QFont::Medium, PopupStyle::text(bg), this));
        auto *bullets = new QVBoxLayout;
        bullets->setSpacing(4);
        for (const QString &reasonText :
             {QStringLiteral("Hiçbir metin seçili değildi."),
              QStringLiteral("Açık olduğun uygulama seçimi paylaşmıyor (bazı oyun/PDF görüntüleyici)."),
              QStringLiteral("Hotkey'i bıraktığında metin de bırakıldı — metni seçili tutarken bas.")})
            bullets->addWidget(new BulletText(reasonText, NorvelTheme::font(12), PopupStyle::textMute(bg), this));
        layout->addLayout(bullets);
    }
}

// ---- ResultRow --------------------------------------------------------------

ResultRow::ResultRow(const WordsBatchItemResult &item, QWidget *parent)
    : QWidget(parent)
{
    QString label;
    // Exact, case-sensitive: any other status is a failure.
    if (item.status == QLatin1String("created")) {
        m_symbol = QStringLiteral("checkmark.circle.fill");
        m_symbolColor = NorvelTheme::success();
        label = QStringLiteral("yeni");
    } else if (item.status == QLatin1String("duplicate")) {
        m_symbol = QStringLiteral("exclamationmark.circle.fill");
        m_symbolColor = NorvelTheme::warning();
        label = QStringLiteral("zaten var");
    } else {
        m_symbol = QStringLiteral("xmark.octagon.fill");
        m_symbolColor = NorvelTheme::error();
        label = QStringLiteral("hata");
    }
    // The icons are prepared before the symbol's pixmap is requested below.
    PopupStyle::ensureIcons();
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(8);
    auto *symbol = new QLabel(this);
    // The device pixel ratio gives the 14px symbol its full resolution on high-density screens;
    // the label is then held at the same fixed size.
    symbol->setPixmap(NorvelTheme::iconPixmap(m_symbol, m_symbolColor, 14, devicePixelRatioF()));
    symbol->setFixedSize(14, 14);
    layout->addWidget(symbol, 0, Qt::AlignVCenter);
    const QColor bg = NorvelTheme::bgSoft();
    // The colours are taken against bgSoft, the card colour paintEvent fills behind the row.
    auto *word = PopupStyle::label(item.originalText, 13, QFont::Normal, PopupStyle::text(bg), this);
    word->setWordWrap(true);
    layout->addWidget(word, 1, Qt::AlignVCenter);
    auto *status = PopupStyle::label(label, 11, QFont::Normal, PopupStyle::textMute(bg), this);
    status->setObjectName(QStringLiteral("statusLabel"));
    layout->addWidget(status, 0, Qt::AlignVCenter);
}

void ResultRow::paintEvent(QPaintEvent *)
{
    // Draws only the rounded bgSoft card, with no border; the children paint on top.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(shape, NorvelTheme::bgSoft());
}

// ---- ResultView -------------------------------------------------------------

ResultView::ResultView(const BatchSubmitResult &result, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), m_onClose(std::move(onClose))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    const QColor bg = NorvelTheme::bg();
    // A success lists one row per returned item. A failure shows its message instead.
    if (result.isSuccess()) {
        const WordsBatchResponse &response = result.response();
        // A response marked as cached gets a smaller, muted title that says the words had been
        // sent before.
        if (response.cached)
            layout->addWidget(PopupStyle::label(QStringLiteral("Kaydedildi (önceden de gönderilmiş)"), 12,
                                                QFont::Medium, PopupStyle::textMute(bg), this));
        else
            layout->addWidget(
                PopupStyle::label(QStringLiteral("Kaydedildi"), 14, QFont::DemiBold, PopupStyle::text(bg), this));
        for (const WordsBatchItemResult &item : response.items) {
            auto *row = new ResultRow(item, this);
            // Each row is named by its item's id, so findChild can reach a row for a given item.
            row->setObjectName(item.id());
            layout->addWidget(row);
        }
    } else {
        layout->addWidget(
            PopupStyle::label(QStringLiteral("Kaydedilemedi"), 14, QFont::DemiBold, PopupStyle::error(bg), this));
        layout->addWidget(wrapping(result.failureMessage(), 12, QFont::Normal, PopupStyle::textMute(bg), this));
    }
    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    auto *close = new GradientButton(QStringLiteral("Kapat"), 13, 12, 5, 6, this);
    close->setObjectName(QStringLiteral("closeButton"));
    closeRow->addWidget(close);
    layout->addLayout(closeRow);
    // The lambda is tied to this view, so it ends with the view; m_onClose is checked because it
    // may be empty.
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    // "Kapat" is the default action: Return anywhere in the popup presses it.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, close, &QAbstractButton::click);
    }
}

void ResultView::keyPressEvent(QKeyEvent *event)
{
    // A Return or Enter delivered to this widget itself calls the close callback directly and is
    // not passed on.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (m_onClose)
            m_onClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace norvel
