/*
 * Checks that a text is written to a widget or a table cell only when it differs from the one
 * already there, and that the returned flag says whether it was written. A table of small
 * functions runs in order on one shared set of widgets. The final texts are read back at the end,
 * so the flag alone does not pass the test.
 */
#include "ui/frame/TextIfChanged.h"

#include "tests/support/QtTestApp.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <gtest/gtest.h>

namespace {

TEST(TextIfChanged, WritesOnlyDifferingTexts)
{
    QtTestApp();
    QLabel label;
    QPushButton button;
    QWidget other;
    QTableWidget list(2, 3);
    // Only this cell gets an item; the other five stay without one, which the later cases need.
    list.setItem(0, 1, new QTableWidgetItem(QStringLiteral("1.000")));
    struct Case {
        const char* name;
        // Every function takes all four widgets and uses one, so that label, button and cell
        // writes fit one table. The lambdas capture nothing and thus convert to this plain
        // pointer.
        bool (*write)(QLabel&, QPushButton&, QWidget&, QTableWidget&);
        bool written;
    };
    // The order matters: "same label text" finds the "a" written by the case before it, and "new
    // cell text" replaces the "1.000" that was just found equal.
    const Case cases[] = {
        {"new label text",
         [](QLabel& l, QPushButton&, QWidget&, QTableWidget&) {
             return SetDlgItemTextIfChanged(&l, QStringLiteral("a"));
         },
         true},
        {"same label text",
         [](QLabel& l, QPushButton&, QWidget&, QTableWidget&) {
             return SetDlgItemTextIfChanged(&l, QStringLiteral("a"));
         },
         false},
        {"differs only in case",
         [](QLabel& l, QPushButton&, QWidget&, QTableWidget&) {
             return SetDlgItemTextIfChanged(&l, QStringLiteral("A"));
         },
         true},
        {"button",
         [](QLabel&, QPushButton& b, QWidget&, QTableWidget&) {
             return SetDlgItemTextIfChanged(&b, QStringLiteral("Info"));
         },
         true},
        {"a widget without text",
         [](QLabel&, QPushButton&, QWidget& w, QTableWidget&) {
             return SetDlgItemTextIfChanged(&w, QStringLiteral("x"));
         },
         false},
        {"same cell text",
         [](QLabel&, QPushButton&, QWidget&, QTableWidget& t) {
             return SetListItemTextIfChanged(&t, 0, 1, QStringLiteral("1.000"));
         },
         false},
        {"new cell text",
         [](QLabel&, QPushButton&, QWidget&, QTableWidget& t) {
             return SetListItemTextIfChanged(&t, 0, 1, QStringLiteral("1.001"));
         },
         true},
        {"empty text into a cell without item",
         [](QLabel&, QPushButton&, QWidget&, QTableWidget& t) {
             // A missing item counts as empty text, so there is nothing to write.
             return SetListItemTextIfChanged(&t, 1, 0, QString());
         },
         false},
        {"text into a cell without item",
         [](QLabel&, QPushButton&, QWidget&, QTableWidget& t) {
             // Here the text differs from empty, so the cell gets an item, which is read back at
             // the end.
             return SetListItemTextIfChanged(&t, 1, 2, QStringLiteral("mol%"));
         },
         true},
        {"cell outside the list",
         [](QLabel&, QPushButton&, QWidget&, QTableWidget& t) {
             // The list has rows 0 and 1, so row 2 is refused.
             return SetListItemTextIfChanged(&t, 2, 0, QStringLiteral("x"));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.write(label, button, other, list), c.written);
    }
    EXPECT_EQ(label.text(), "A");
    EXPECT_EQ(list.item(0, 1)->text(), "1.001");
    EXPECT_EQ(list.item(1, 2)->text(), "mol%");
}

} // namespace
