/*
 * Turns a flat list of records into a heading tree, kept as one vector whose nodes name their
 * parents by index. Fill() builds the nodes, and LabelNumbers() walks them afterwards. Headings
 * and variables are pointers into the list given to Fill(), so its records must outlive the nodes.
 */
#include "ui/vars/VarTreeModel.h"

void VarTreeModel::Fill(std::span<const VarDescriptor> list, const VarDescriptor* selected)
{
    m_nodes.clear();
    m_selected = -1;
    std::uint16_t pos[3] = {0, 0, 0};
    int items[3] = {-1, -1, -1};
    int current = -1; // node collecting the records that follow
    for (const VarDescriptor& d : list) {
        if (d.typeLetter != 'H') {
            if (current >= 0)
                m_nodes[static_cast<std::size_t>(current)].variables.push_back(&d);
            continue;
        }
        int k = 0;
        // The first level that differs from the previous heading becomes the item's level: after
        // 1.2.0, heading 1.3.0 gives k = 1 and hangs under items[0].
        while (k < 3 && d.menuPosition[k] == pos[k])
            ++k;
        if (k == 3) {
            // Same position as the previous heading: no item, and its records go nowhere.
            current = -1;
            continue;
        }
        VarTreeNode node;
        node.heading = &d;
        node.level = k;
        node.parent = k > 0 ? items[k - 1] : -1;
        m_nodes.push_back(std::move(node));
        current = static_cast<int>(m_nodes.size()) - 1;
        items[k] = current;
        pos[k] = d.menuPosition[k];
        // Without this reset, 2.1.0 after 1.1.0 and 2.0.0 would match the old position and get no
        // item.
        for (int j = k + 1; j < 3; ++j) {
            pos[j] = 0;
            items[j] = -1;
        }
        if (m_selected < 0 && (!selected || selected == &d))
            m_selected = current;
    }
}

std::vector<int> VarTreeModel::LabelNumbers() const
{
    // Nodes are stored in insertion order, which for ascending positions is the display order.
    std::vector<int> numbers;
    numbers.reserve(m_nodes.size());
    int a = 0, b = 0, c = 0, number = 0;
    for (const VarTreeNode& n : m_nodes) {
        const int pa = n.heading->menuPosition[0];
        const int pb = n.heading->menuPosition[1];
        const int pc = n.heading->menuPosition[2];
        // A heading that raises no counter repeats the last number: 1.0.0, 1.1.0, 1.2.0, 2.0.0
        // give 1, 1, 2, 2.
        if (pa > a) {
            a = pa;
            b = 0;
            c = 0;
            number = pa;
        } else if (pb > b) {
            b = pb;
            number = pb;
        } else if (pc > c) {
            c = pc;
            number = pc;
        }
        numbers.push_back(number);
    }
    return numbers;
}
