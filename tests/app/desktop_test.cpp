// The window as a Chinese-speaking user with a display scale of 2 sees it: Qt's own texts in
// Chinese, the picture drawn one picture pixel per device pixel, and the viewer panning as at scale 1.
#include <QByteArray>

// Before the application object exists, as the desktop session sets them.
static const bool desktopSettings = qputenv("QT_SCALE_FACTOR", "2") && qputenv("LC_ALL", "zh_CN.UTF-8");

#include "formtest.h"


#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QScrollBar>

namespace {

using Desktop = FormTest;

TEST_F(Desktop, QtSpeaksTheUsersLanguageAndTheProgramKeepsItsTexts)
{
    ASSERT_TRUE(desktopSettings);
    const auto form = makeForm();
    const QDialogButtonBox buttons(QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    EXPECT_EQ(form->Button5->text(), QStringLiteral("打开图片"));
}

TEST_F(Desktop, AtScaleTwoThePictureIsDrawnPixelForPixel)
{
    const auto form = makeForm();
    form->resize(1105, 635);
    form->show();
    ASSERT_EQ(form->devicePixelRatio(), 2);

    // A one-pixel checkerboard survives only if nothing scales it.
    QImage picture(63, 41, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 128));
    const QString path = dir.filePath(QStringLiteral("checker.bmp"));
    ASSERT_TRUE(picture.save(path, "BMP"));
    ASSERT_TRUE(form->loadpicfile(path));
    EXPECT_EQ(form->workbitmap.size(), picture.size()); // recognition still gets every pixel
    EXPECT_EQ(form->Image1->size(), QSize(32, 21));

    const QImage drawn = form->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(drawn.size(), QSize(64, 42));
    EXPECT_EQ(drawn.copy(0, 0, 63, 41), picture);
}

TEST_F(Desktop, AtScaleTwoTheViewerPansInTheWindowsOwnUnits)
{
    const auto form = makeForm();
    form->resize(1105, 635);
    form->show();
    QImage picture(4000, 3000, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString path = dir.filePath(QStringLiteral("big.bmp"));
    ASSERT_TRUE(picture.save(path, "BMP"));
    form->loadpicfile(path);
    QCoreApplication::processEvents();
    QScrollBar *horizontal = form->ScrollBox1->horizontalScrollBar();
    QScrollBar *vertical = form->ScrollBox1->verticalScrollBar();
    EXPECT_EQ(horizontal->maximum(), 2000 + 5 - form->ScrollBox1->viewport()->width());

    form->Image1MouseDown(100, 100);
    form->Image1MouseMove(150, 100); // at the left edge: nothing moves
    EXPECT_EQ(horizontal->value(), 0);
    form->Image1MouseMove(60, 70);
    EXPECT_EQ(horizontal->value(), 40);
    EXPECT_EQ(vertical->value(), 30);
    form->Image1MouseUp();
}

} // namespace
