#include "share/ShareViewController.h"

#include "share/ShareRootView.h"
#include "ui/NorvelTheme.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace norvel {

ShareViewController::ShareViewController(ShareInput input, AppState::Dependencies dependencies,
                                         SpeechManager *speech, QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Norvel"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(initialWidth, initialHeight);
    setMinimumWidth(initialWidth);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, NorvelTheme::bg());
    setPalette(pal);
    setAutoFillBackground(true);

    const QString text = ShareInputReader::extractSharedText(input.items).value_or(QString());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<ShareViewController> self(this);
    m_root = new ShareRootView(
        text,
        [self] {
            if (self)
                self->complete();
        },
        std::move(dependencies), speech, input.problem, this);
    layout->addWidget(m_root, 0, Qt::AlignHCenter);

    if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos())) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

ShareViewController::~ShareViewController() = default;

void ShareViewController::complete()
{
    if (m_completed)
        return;
    m_completed = true;
    close();
    Q_EMIT finished();
}

} // namespace norvel
