#include "ui/probe/QtScreenAccess.h"

#include "tests/support/QtTestApp.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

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
