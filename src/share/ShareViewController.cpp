#include "share/ShareViewController.h"

#include "backend/AuthManager.h"
#include "platform/Log.h"
#include "shell/PermissionMonitor.h"
#include "ui/NorvelTheme.h"
#include "ui/ScreenFit.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace norvel {

ShareViewController::ShareViewController(AppState::Dependencies dependencies, SpeechManager *speech,
                                         QWidget *parent)
    : QWidget(parent)
    , m_dependencies(std::move(dependencies))
    , m_speech(speech)
{
    setWindowTitle(QStringLiteral("Norvel"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, NorvelTheme::bg());
    setPalette(pal);
    setAutoFillBackground(true);

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_waiting = new ShareWaitingView(this);
    m_layout->addWidget(m_waiting, 0, Qt::AlignHCenter);

    // On a screen too small for it (a large scale on a laptop's) the window
    // is as large as the screen leaves room for, title bar included: the
    // panes scroll in the height left and the footer stays on the screen.
    QPointer<ShareViewController> self(this);
    fitToScreen(this, QSize(initialWidth, initialHeight), QGuiApplication::screenAt(QCursor::pos()),
                [self](const QSize &size) {
                    if (!self)
                        return;
                    self->m_paneWidth = std::min(int(ShareRootView::fixedWidth), size.width());
                    self->setMinimumWidth(self->m_paneWidth);
                    if (self->m_waiting)
                        self->m_waiting->setFixedWidth(self->m_paneWidth);
                    if (self->m_root)
                        self->m_root->setFixedWidth(self->m_paneWidth);
                    self->resize(size);
                });
}

ShareViewController::ShareViewController(ShareInput input, AppState::Dependencies dependencies,
                                         SpeechManager *speech, QWidget *parent)
    : ShareViewController(std::move(dependencies), speech, parent)
{
    setInput(std::move(input));
}

ShareViewController::~ShareViewController()
{
    // The model's parts are taken over by the root view; without one they
    // are still ours.
    if (m_dependencies) {
        delete m_dependencies->authManager;
        delete m_dependencies->permissionMonitor;
    }
}

void ShareViewController::start(const QStringList &arguments, int standardInput)
{
    if (m_root || m_reader)
        return;
    if (!arguments.isEmpty()) {
        setInput(ShareInputReader::fromArguments(arguments));
        return;
    }
    // The window is already there: a writer that keeps the pipe open leaves
    // it on the waiting pane, and the user can still close it.
    QPointer<ShareViewController> self(this);
    m_reader = new StandardInputReader(
        standardInput,
        [self](std::optional<QByteArray> bytes) {
            if (self)
                self->setInput(ShareInputReader::fromStandardInput(bytes));
        },
        this);
}

void ShareViewController::setInput(ShareInput input)
{
    if (m_root || m_completed || !m_dependencies)
        return;
    if (m_reader)
        m_reader->deleteLater();
    if (input.problem)
        for (const QString &reason : input.problem->split(QLatin1Char('\n')))
            nlog(QStringLiteral("[Share] ") + reason);

    const QString text = ShareInputReader::extractSharedText(input.items).value_or(QString());
    QPointer<ShareViewController> self(this);
    AppState::Dependencies dependencies = std::move(*m_dependencies);
    m_dependencies.reset();
    m_root = new ShareRootView(
        text,
        [self] {
            if (self)
                self->complete();
        },
        std::move(dependencies), m_speech, input.problem, this);
    m_root->setFixedWidth(m_paneWidth);
    delete m_waiting;
    m_layout->addWidget(m_root, 0, Qt::AlignHCenter);
    if (isVisible())
        m_root->show();
}

QWidget *ShareViewController::currentPane() const
{
    if (m_root)
        return m_root->currentPane();
    return m_waiting;
}

void ShareViewController::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // Closed by the user or the window manager: the request ends as a
    // finished one does, whatever pane shows.
    if (!m_completed) {
        m_completed = true;
        if (m_reader)
            m_reader->deleteLater();
        Q_EMIT finished();
    }
}

void ShareViewController::complete()
{
    if (m_completed)
        return;
    close();
}

} // namespace norvel
