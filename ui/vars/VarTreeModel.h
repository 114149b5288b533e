#pragma once

#include "core/vars/VarDescriptor.h"

#include <cstdint>
#include <span>
#include <vector>

// One item of the heading tree: a group heading and the records after it up to the next heading.
struct VarTreeNode {
    const VarDescriptor* heading = nullptr;
    std::vector<const VarDescriptor*> variables;
    int parent = -1; // index of the parent node, -1 for a top item
    int level = 0;   // 0, 1 or 2: the menu level at which the heading opened its item
};

// The heading tree of a list of records in menu order, built without any widget so that its rules
// can be checked on small tables. Nodes are in display (depth-first) order.
class VarTreeModel {
public:
    // Builds the nodes from the 'H' records by their menu positions a.b.c. A heading whose
    // position equals the previous one gets no item; the records after it then belong to no
    // item. `selected` (or the first item when null) is the item to select; Selected() is -1
    // when there is none.
    void Fill(std::span<const VarDescriptor> list, const VarDescriptor* selected);

    const std::vector<VarTreeNode>& Nodes() const { return m_nodes; }
    int Selected() const { return m_selected; }
    // The number shown in front of each node's name, by the counter rule of the labels.
    std::vector<int> LabelNumbers() const;

private:
    std::vector<VarTreeNode> m_nodes;
    int m_selected = -1;
};
