#include "ui/probe/ScreenDump.h"

#include "tests/support/QtTestApp.h"
#include "ui/frame/Artwork.h"
#include "ui/probe/QtScreenAccess.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

QStringList DumpLines()
{
    return DumpScreen(QtScreenAccess::GrabScreen()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString LineOf(const QStringList& lines, const QString& name)
{
    for (const QString& l : lines)
        if (l.startsWith(name + QLatin1Char('|')))
            return l;
    return {};
}

} // namespace

TEST(ScreenDump, ControlsAppearAsShownAndSecretsNever)
{
    QtTestApp();
    QDialog dialog;
    dialog.setObjectName("CDlgEdit");
    dialog.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog.setGeometry(0, 0, 640, 240);
    dialog.setStyleSheet("QDialog { background: #BBE0E3; }");
    auto* lamp = new QLabel(&dialog);
    lamp->setObjectName("c1");
    lamp->setGeometry(10, 10, 16, 16);
    SetPicture(lamp, "lamp green");
    auto* check = new QCheckBox("Auto", &dialog);
    check->setObjectName("c2");
    check->setGeometry(40, 10, 80, 17);
    check->setChecked(true);
    auto* password = new QLineEdit(&dialog);
    password->setObjectName("c3");
    password->setGeometry(130, 10, 100, 20);
    password->setEchoMode(QLineEdit::Password);
    password->setText("kw5093");
    auto* twoLines = new QLabel("first\nsecond", &dialog);
    twoLines->setObjectName("c4");
    twoLines->setGeometry(20, 50, 100, 30);
    auto* button = new QPushButton("OK", &dialog);
    button->setObjectName("c5");
    button->setGeometry(300, 10, 60, 24);
    button->setEnabled(false);
    auto* table = new QTableWidget(2, 2, &dialog);
    table->setObjectName("c6");
    table->setGeometry(300, 60, 300, 120);
    table->setItem(1, 0, new QTableWidgetItem("CH4"));
    auto* combo = new QComboBox(&dialog);
    combo->setObjectName("c7");
    combo->setGeometry(20, 200, 100, 20);
    combo->addItems({"Deutsch", "English"});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    const QStringList lines = DumpLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[0], QStringLiteral("page|CDlgEdit"));
    EXPECT_EQ(LineOf(lines, "c1").section('|', 1, 4),
              QStringLiteral("picture|10,10,16,16|1|lamp green"));
    EXPECT_EQ(LineOf(lines, "c2").section('|', 4, 4), QStringLiteral("[x] Auto"));
    const QString secret = LineOf(lines, "c3");
    EXPECT_EQ(secret.section('|', 1, 1), QStringLiteral("edit"));
    EXPECT_FALSE(secret.contains("kw5093"));
    EXPECT_EQ(secret.section('|', 4, 4).size(), 6);
    EXPECT_EQ(LineOf(lines, "c4").section('|', 4, 5), QStringLiteral("first\\nsecond|#BBE0E3"));
    EXPECT_EQ(LineOf(lines, "c5").section('|', 3, 4), QStringLiteral("0|OK"));
    EXPECT_EQ(LineOf(lines, "c6[1,0]").section('|', 1, 1), QStringLiteral("cell"));
    EXPECT_EQ(LineOf(lines, "c6[1,0]").section('|', 4, 4), QStringLiteral("CH4"));
    EXPECT_EQ(LineOf(lines, "c7").section('|', 4, 4), QStringLiteral("Deutsch"));
    EXPECT_EQ(LineOf(lines, "c7[1]").section('|', 4, 4), QStringLiteral("English"));
    // Every line has its six fields.
    for (int i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].count('|'), 5) << lines[i].toStdString();
}

TEST(ScreenDump, MessageBoxGivesTitleAndText)
{
    QtTestApp();
    QMessageBox box(QMessageBox::Information, "Hinweis", "Gespeichert");
    box.setObjectName("CMsgBox");
    QStringList lines;
    QTimer::singleShot(50, [&] {
        lines = DumpLines();
        box.reject();
    });
    box.exec();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[0], QStringLiteral("page|CMsgBox"));
    EXPECT_EQ(LineOf(lines, "title").section('|', 4, 4), QStringLiteral("Hinweis"));
    EXPECT_EQ(LineOf(lines, "text").section('|', 4, 4), QStringLiteral("Gespeichert"));
}

TEST(ScreenDump, LabelRunningIntoItsNeighbourIsAMisfit)
{
    QtTestApp();
    QDialog dialog;
    dialog.setObjectName("CDlgRows");
    dialog.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog.setGeometry(0, 0, 640, 240);
    // Each row: a caption that fits its own label and a unit label after it; only the first
    // leaves less than a blank between the two texts.
    struct Row {
        const char* caption;
        const char* unit;
        int gap;
    } rows[] = {{"Säulentemperatur", "°C", 1}, {"Säulendruck", "bar", 12}};
    int y = 10;
    int id = 1;
    for (const Row& r : rows) {
        auto* caption = new QLabel(QString::fromUtf8(r.caption), &dialog);
        caption->setObjectName(QStringLiteral("c%1").arg(id++));
        const int width = caption->fontMetrics().horizontalAdvance(caption->text());
        caption->setGeometry(10, y, width + 1, 18);
        auto* unit = new QLabel(QString::fromUtf8(r.unit), &dialog);
        unit->setObjectName(QStringLiteral("c%1").arg(id++));
        unit->setGeometry(10 + width + r.gap, y, 30, 18);
        y += 24;
    }
    // A label that shares only a third of the first row's height stands beneath it.
    auto* below = new QLabel("mol%", &dialog);
    below->setObjectName("c9");
    below->setGeometry(20, 10 + 12, 40, 18);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    QString misfits;
    (void)DumpScreen(QtScreenAccess::GrabScreen(), &misfits);
    const QStringList lines = misfits.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << misfits.toStdString();
    EXPECT_TRUE(lines[0].startsWith("c1|gap|")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QString::fromUtf8("|Säulentemperatur | c2")))
        << lines[0].toStdString();
}
