/*
 * Shows the program's message boxes and log lines. Every box goes first to the observer, if one is
 * set. It then becomes either a modal box or, without a display, one line on standard error.
 */
#include "app/messages.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

const QString applicationTitle = QStringLiteral("墨岚ocr提取图片文字转文本工具");

namespace {
std::function<void(const QString &, BoxIcon)> &observer()
{
    // A function-local static exists on first use and stays empty until setMessageObserver fills
    // it.
    static std::function<void(const QString &, BoxIcon)> instance;
    return instance;
}
} // namespace

bool hasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    // Only the offscreen and minimal platforms count as having no display.
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void setMessageObserver(std::function<void(const QString &text, BoxIcon icon)> callback)
{
    observer() = std::move(callback);
}

void writeLog(const QString &text)
{
    QString line = text;
    // CR LF is replaced first so it becomes one space rather than two.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\r', u' ').replace(u'\n', u' ');
    std::fprintf(stderr, "%s: %s\n", applicationTitle.toUtf8().constData(), line.toUtf8().constData());
    std::fflush(stderr);
}

void showMessage(const QString &text, BoxIcon icon)
{
    if (observer())
        observer()(text, icon);
    if (!hasDisplay()) {
        writeLog(text);
        return;
    }
    QMessageBox box(icon == BoxIcon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon, applicationTitle, text,
                    QMessageBox::Ok);
    box.exec();
}

QString errorBoxText(const QString &message)
{
    // Compares the last UTF-16 unit with '.': "Failed" becomes "Failed." and "Why?" becomes
    // "Why?." because '?' sorts above '.', while "a,b," stays as it is because ',' sorts below.
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

void showErrorBox(const QString &message)
{
    showMessage(errorBoxText(message), BoxIcon::Stop);
}
