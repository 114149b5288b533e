#include "ui/probe/ScreenProbe.h"

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "tests/support/QtTestApp.h"
#include "ui/frame/CGcDlg.h"
#include "ui/probe/QtScreenAccess.h"
#include "ui/vars/CKeyBoard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

TEST(ScreenProbe, LinesWriteValuesAndReportFaultsWithoutSecrets)
{
    QtTestApp();
    QTemporaryDir dir;
    QFile script(dir.filePath("s.txt"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.close();
    CGcDlg dlg;
    QtScreenAccess screen;
    int quits = 0;
    ScreenProbe probe(dlg, screen, {nullptr, [&] { ++quits; }, nullptr});
    std::string error;
    ASSERT_TRUE(probe.Start(script.fileName(), dir.filePath("out"), error)) << error;
    SetText(Var::Codewort, "geheim");
    SetU16(Var::Language, 0);
    struct Case {
        const char* line;
        int delay; // -1: any
    } lines[] = {
        {"set Language English", -1},
        {"set NoSuchVariable 3", -1},
        {"set Language many", -1},
        {"var Codewort", 0},
        {"var Language", 0},
        {"wait 250", 250},
        {"tab 99", 0},
        {"click 4711", 0},
        {"jump 1 2", 0},
        {"status 4 sometimes", 0},
        {"quit", 0},
    };
    for (const auto& c : lines) {
        SCOPED_TRACE(c.line);
        const int delay = probe.RunLine(c.line);
        if (c.delay >= 0) {
            EXPECT_EQ(delay, c.delay);
        }
    }
    EXPECT_EQ(GetU16(Var::Language), 1);
    EXPECT_EQ(quits, 1);
    const QString vars = Read(dir.filePath("out/vars.txt"));
    EXPECT_EQ(vars, QStringLiteral("Codewort|%1|********\nLanguage|%2|English\n")
                        .arg(Desc(Var::Codewort).number)
                        .arg(Desc(Var::Language).number));
    const QStringList log = Read(dir.filePath("out/probe.log")).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(log.size(), 6) << log.join('\n').toStdString();
    EXPECT_TRUE(log[0].startsWith("set NoSuchVariable: no such variable"));
    EXPECT_TRUE(log[1].startsWith("set Language: refused"));
    EXPECT_TRUE(log[2].startsWith("tab 99"));
    EXPECT_TRUE(log[3].startsWith("click 4711"));
    EXPECT_EQ(log[4], QStringLiteral("jump 1 2: not understood"));
    EXPECT_EQ(log[5], QStringLiteral("status 4 sometimes: not understood"));
    for (const QString& l : log)
        EXPECT_FALSE(l.contains("geheim"));
    SetText(Var::Codewort, "");
    SetU16(Var::Language, 0);
}

TEST(ScreenProbe, KeyboardLineSwitchesTheShownKeyboard)
{
    QtTestApp();
    QTemporaryDir dir;
    CGcDlg dlg;
    QtScreenAccess screen;
    ScreenProbe probe(dlg, screen, ProbeHooks{});
    QFile script(dir.filePath("s.txt"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.close();
    std::string error;
    ASSERT_TRUE(probe.Start(script.fileName(), dir.filePath("out"), error)) << error;
    (void)probe.RunLine("keyboard 3");
    CKeyBoard keyboard;
    keyboard.resize(CKeyBoard::IMAGE_WIDTH, CKeyBoard::IMAGE_HEIGHT);
    keyboard.show();
    keyboard.SetLayout(1);
    struct Case {
        const char* line;
        int layout;
    } lines[] = {{"keyboard 8", 8}, {"keyboard 9", 8}, {"keyboard x", 8}, {"keyboard 2", 2}};
    for (const auto& c : lines) {
        (void)probe.RunLine(c.line);
        EXPECT_EQ(keyboard.Model().Layout(), c.layout) << c.line;
    }
    const QStringList log = Read(dir.filePath("out/probe.log")).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(log, QStringList({"keyboard 3: no keyboard on the screen", "keyboard 9: refused",
                                "keyboard x: refused"}));
}
