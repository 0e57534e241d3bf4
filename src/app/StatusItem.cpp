#include "app/StatusItem.h"

#include "platform/Log.h"
#include "platform/linux/X11Support.h"
#include "ui/NorvelTheme.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QHash>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace norvel {
namespace {

// One monochrome mark that reads on light and dark panels alike, drawn from
// its SVG at the sizes a tray asks for when it asks: an XEmbed tray wants one,
// and drawing all of them up front held up the start.
class MarkEngine : public QIconEngine
{
public:
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Square, centred in the place the tray gives (often 22x24).
        QRect square(0, 0, qMin(rect.width(), rect.height()), qMin(rect.width(), rect.height()));
        square.moveCenter(rect.center());
        painter->drawPixmap(square, scaledPixmap(square.size(), mode, state, ratio));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode, QIcon::State, qreal scale) override
    {
        const int side = qMax(1, qMin(size.width(), size.height()));
        const int key = qRound(side * scale);
        auto it = m_drawn.find(key);
        if (it == m_drawn.end())
            it = m_drawn.insert(key, NorvelTheme::iconPixmap(QStringLiteral("sparkle"), QColor(0x9a, 0x94, 0xff), side, scale));
        return *it;
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48)};
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = qMin(size.width(), size.height());
        return QSize(side, side);
    }

    QIconEngine *clone() const override { return new MarkEngine(*this); }

private:
    QHash<int, QPixmap> m_drawn;
};

} // namespace

StatusItem::StatusItem(QObject *parent)
    : QObject(parent)
{
    // The icon is made even when no tray host runs yet: a host that starts
    // later (a login where Norvel starts before the panel) takes it then.
    m_tray = std::make_unique<QSystemTrayIcon>();
    m_tray->setIcon(QIcon(new MarkEngine));
    m_tray->setToolTip(QStringLiteral("Norvel"));
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A double click also delivers a single click first; middle clicks are not ours.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
            Q_EMIT clicked();
    });
    m_tray->show();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        watchEmbedding();
        return;
    }
    nlog(QStringLiteral("[Norvel] sistem tepsisi bulunamadı: simge gösterilmiyor, kısayollar çalışıyor"));
    // Only to say when the icon arrives; the docking itself is the toolkit's.
    m_trayWatch = new QTimer(this);
    m_trayWatch->setInterval(1000);
    connect(m_trayWatch, &QTimer::timeout, this, [this] {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            return;
        m_trayWatch->stop();
        watchEmbedding();
    });
    m_trayWatch->start();
}

bool StatusItem::hasButton() const { return m_tray && QSystemTrayIcon::isSystemTrayAvailable(); }

StatusItem::~StatusItem() = default;

namespace {

// Runs its action once, on the first paint of the watched window or when its
// time is up, whichever comes first. Owned by the item, not by the window: the
// toolkit destroys the window when the tray host goes away, and the action
// must still run.
class FirstPaint : public QObject
{
public:
    FirstPaint(QObject *owner, QWidget *window, int limitMs, std::function<void()> then)
        : QObject(owner), m_then(std::move(then))
    {
        window->installEventFilter(this);
        QPointer<QWidget> watched(window);
        QTimer::singleShot(limitMs, this, [this, watched, limitMs] {
            if (!m_then)
                return;
            // Docked by now, its paint on its way but not yet handled: what
            // follows may hold the event loop (a keyring slow to answer),
            // and would leave the host's slot empty all that while.
            if (watched && platform::x11::isViewable(watched->winId())) {
                QTimer::singleShot(limitMs, this, [this, limitMs] { giveUp(2 * limitMs); });
                return;
            }
            giveUp(limitMs);
        });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !m_then)
            return false;
        watched->removeEventFilter(this);
        nlog(QStringLiteral("[Norvel] tepsi simgesi çizildi"));
        // Queued, so the paint itself ends before the action starts.
        QTimer::singleShot(0, this, [this] { fire(); });
        return false;
    }

private:
    void giveUp(int waitedMs)
    {
        if (m_then)
            nlog(QStringLiteral("[Norvel] tepsi simgesi %1 ms içinde çizilmedi, başlatma sürüyor").arg(waitedMs));
        fire();
    }

    void fire()
    {
        if (!m_then)
            return;
        auto then = std::move(m_then);
        m_then = nullptr;
        deleteLater();
        then();
    }

    std::function<void()> m_then;
};

} // namespace

void StatusItem::whenDrawn(int limitMs, std::function<void()> then)
{
    // An XEmbed tray shows a window of the toolkit's, which this process
    // draws; a StatusNotifierItem host draws the icon itself.
    QWidget *window = nullptr;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->inherits("QSystemTrayIconSys"))
                window = widget;
    }
    if (!window) {
        QTimer::singleShot(0, this, std::move(then));
        return;
    }
    new FirstPaint(this, window, limitMs, std::move(then));
}

void StatusItem::watchEmbedding()
{
    // The tray host takes the icon a moment after show(); its place is known
    // once it has. Hosts that never say where (StatusNotifierItem) leave the
    // popover at the cursor.
    m_embedWatch = new QTimer(this);
    m_embedWatch->setInterval(50);
    connect(m_embedWatch, &QTimer::timeout, this, [this] {
        const QRect g = m_tray->geometry();
        if (g.isValid() && !g.isEmpty()) {
            nlog(QStringLiteral("[Norvel] tepsi simgesi gösterildi (%1x%2)").arg(g.width()).arg(g.height()));
            m_embedWatch->stop();
        } else if (++m_embedChecks >= 100) {
            nlog(QStringLiteral("[Norvel] tepsi simgesi eklendi; konumu bildirilmiyor"));
            m_embedWatch->stop();
        }
    });
    m_embedWatch->start();
}

QRect StatusItem::anchor() const
{
    if (m_tray) {
        const QRect g = m_tray->geometry();
        if (g.isValid() && !g.isEmpty())
            return g;
    }
    return QRect(QCursor::pos(), QSize(1, 1));
}

} // namespace norvel
