#include "ui/probe/QtScreenAccess.h"

#include "tests/support/QtTestApp.h"

#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <thread>

// Virtual keys type what the German layout gives them, with and without Shift.
TEST(QtScreenAccess, KeysTypeTheGermanLayout)
{
    QtTestApp();
    QLineEdit edit;
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    QtScreenAccess screen;
    struct Stroke {
        std::uint8_t vk;
        bool shift;
    };
    const Stroke strokes[] = {
        {'H', true},   {0xDE, false}, {0xBA, true}, {'3', true},  {0xDB, false}, {'7', true},
        {0x6E, false}, {0x64, false}, {0xBF, true}, {0xE2, true}, {0xC0, false}, {'a', false},
    };
    for (const Stroke& s : strokes) {
        if (s.shift) {
            ASSERT_TRUE(screen.InjectKey(0x10, true, 1000));
        }
        ASSERT_TRUE(screen.InjectKey(s.vk, true, 1000));
        ASSERT_TRUE(screen.InjectKey(s.vk, false, 1000));
        if (s.shift) {
            ASSERT_TRUE(screen.InjectKey(0x10, false, 1000));
        }
    }
    // 'a' (0x61) is the number pad's 1, as on the device.
    const QString expected = QStringLiteral("H\u00E4\u00DC\u00A7\u00DF/,4'>\u00F61");
    (void)QTest::qWaitFor([&] { return edit.text() == expected; }, 10000);
    EXPECT_EQ(edit.text().toStdString(), expected.toStdString());
}

namespace {

class PaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

} // namespace

// A capture from another thread that gave up waiting for a busy user interface leaves no grab
// behind: it would write into the caller's image after the caller had returned.
TEST(QtScreenAccess, CaptureThatTimedOutDoesNotRunLater)
{
    QtTestApp();
    PaintCounter window;
    window.resize(100, 50);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QtScreenAccess screen;
    {
        // Settles: a capture that comes through paints the window once.
        ScreenImage image;
        std::thread worker([&] { EXPECT_TRUE(screen.Capture(image, 10000)); });
        (void)QTest::qWaitFor([&] { return window.paints > 0 && image.width > 0; }, 10000);
        worker.join();
        ASSERT_EQ(image.width, 640);
    }
    QCoreApplication::processEvents();
    const int paints = window.paints;
    // The GUI thread waits for the worker here and answers nothing meanwhile.
    std::thread worker([&] {
        ScreenImage image;
        EXPECT_FALSE(screen.Capture(image, 50));
    });
    worker.join();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.paints, paints);
}
