#include "ui/SignInLinkNote.h"

#include "ui/NorvelTheme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace norvel {
namespace {
const QString copyText = QStringLiteral("Kopyala");
const QString noBrowserText = QStringLiteral(
    "Tarayıcı açılamadı. Bu bağlantıyı kopyalayıp bir tarayıcıda aç; giriş yapınca otomatik geri döneceksin.");
const QString pendingText = QStringLiteral(
    "Giriş sayfası tarayıcıda açılmadıysa bu bağlantıyı kopyalayıp bir tarayıcıda aç; giriş yapınca otomatik geri "
    "döneceksin.");
} // namespace

SignInLinkNote::SignInLinkNote(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_message = new QLabel(noBrowserText, this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(NorvelTheme::font(11));
    QPalette pal = m_message->palette();
    pal.setColor(QPalette::WindowText, NorvelTheme::text());
    m_message->setPalette(pal);
    layout->addWidget(m_message);

    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    m_link = new QLineEdit(this);
    m_link->setObjectName(QStringLiteral("signInLink"));
    m_link->setReadOnly(true);
    m_link->setFont(NorvelTheme::font(11));
    m_link->setAccessibleName(QStringLiteral("Giriş bağlantısı"));
    m_copy = new QPushButton(copyText, this);
    m_copy->setFont(NorvelTheme::font(11));
    m_copy->setAutoDefault(false);
    row->addWidget(m_link, 1);
    row->addWidget(m_copy);
    layout->addLayout(row);

    connect(m_copy, &QPushButton::clicked, this, [this] {
        if (QClipboard *clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(m_link->text());
            m_copy->setText(QStringLiteral("Kopyalandı"));
        }
    });
    setVisible(false);
}

void SignInLinkNote::showResult(const QUrl &page, bool opened)
{
    m_message->setText(noBrowserText);
    showLink(opened ? QUrl() : page);
}

void SignInLinkNote::showPending(const QUrl &page, bool opened)
{
    m_message->setText(opened ? pendingText : noBrowserText);
    showLink(page);
}

void SignInLinkNote::showLink(const QUrl &page)
{
    const bool show = !page.isEmpty();
    m_link->setText(show ? QString::fromLatin1(page.toEncoded()) : QString());
    // The start of the address is what tells the user where it leads.
    m_link->setCursorPosition(0);
    m_copy->setText(copyText);
    setVisible(show);
}

} // namespace norvel
