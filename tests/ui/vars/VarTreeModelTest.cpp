/*
 * Turns a flat, ordered list of VarDescriptor records into a tree of headings and checks the
 * result. A small hand-made table pins parents, variables, label numbers and the selected node,
 * and the table from GetVarList is then checked by its totals. The nodes hold pointers into the
 * list given to Fill, so that list has to stay alive and unmoved while they are read.
 */
#include "ui/vars/VarTreeModel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

VarDescriptor Record(char type, std::uint16_t a, std::uint16_t b, std::uint16_t c)
{
    VarDescriptor d{};
    d.typeLetter = type;
    d.classLetter = 'A';
    d.menuPosition[0] = a;
    d.menuPosition[1] = b;
    d.menuPosition[2] = c;
    return d;
}

TEST(VarTreeModelTest, SmallTable)
{
    // index: 0 H1, 1 v, 2 H1.1, 3 v, 4 v, 5 H1.2 (empty), 6 H1.2 again, 7 v (orphan),
    // 8 H2, 9 H2.1.1, 10 v (runs to the end)
    const std::vector<VarDescriptor> list = {
        Record('H', 1, 0, 0), Record('i', 1, 0, 1), Record('H', 1, 1, 0), Record('f', 1, 1, 1),
        Record('f', 1, 1, 2), Record('H', 1, 2, 0), Record('H', 1, 2, 0), Record('i', 1, 2, 1),
        Record('H', 2, 0, 0), Record('H', 2, 1, 1), Record('i', 2, 1, 2),
    };
    VarTreeModel m;
    m.Fill(list, nullptr);
    const auto& n = m.Nodes();
    ASSERT_EQ(n.size(), 5u);
    struct Expect {
        int listIndex;
        int parent;
        std::vector<int> vars;
        int number;
    };
    // H2.1.1 hangs directly under H2 (node 3), although the list has no H2.1. Record 7 follows the
    // duplicate heading and so appears in no node.
    const Expect expect[] = {
        {0, -1, {1}, 1}, {2, 0, {3, 4}, 1}, {5, 0, {}, 2}, {8, -1, {}, 2}, {9, 3, {10}, 1},
    };
    const std::vector<int> numbers = m.LabelNumbers();
    for (std::size_t i = 0; i < n.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(n[i].heading, &list[static_cast<std::size_t>(expect[i].listIndex)]);
        EXPECT_EQ(n[i].parent, expect[i].parent);
        std::vector<int> vars;
        for (const VarDescriptor* v : n[i].variables)
            vars.push_back(static_cast<int>(v - list.data()));
        EXPECT_EQ(vars, expect[i].vars);
        EXPECT_EQ(numbers[i], expect[i].number);
    }
    EXPECT_EQ(m.Selected(), 0);
    // Selection goes by the address of the heading: record 5 became node 2.
    m.Fill(list, &list[5]);
    EXPECT_EQ(m.Selected(), 2);
    m.Fill(list, &list[6]); // the duplicate heading has no item
    EXPECT_EQ(m.Selected(), -1);
}

TEST(VarTreeModelTest, TheVariableTable)
{
    VarTreeModel m;
    m.Fill(GetVarList(), nullptr);
    int top = 0, below = 0;
    std::size_t records = 0;
    for (const VarTreeNode& node : m.Nodes()) {
        (node.parent < 0 ? top : below) += 1;
        records += node.variables.size() + 1;
    }
    // The same sum over the small table would give 9 for 11 records, since the duplicate heading
    // and its orphan drop out.
    EXPECT_EQ(top, 29);
    EXPECT_EQ(below, 191);
    // No two headings share a position: every record belongs to an item.
    EXPECT_EQ(records, GetVarList().size());
    EXPECT_EQ(m.Selected(), 0);
    EXPECT_EQ(m.LabelNumbers().front(), 1);
}

} // namespace
