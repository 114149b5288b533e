#pragma once

#include "ui/vars/VarTreeModel.h"

#include <QTreeWidget>

#include <vector>

// The tree of group headings of the variable browser. Its nodes live in the model owned here;
// each item carries the index of its node. GUI thread only.
class CGcWertTree : public QTreeWidget {
    Q_OBJECT

public:
    explicit CGcWertTree(QWidget* parent = nullptr);

    // Builds the items (the tree is expected empty) from the variable list and selects the item
    // of `selected`, or the first item when it is null. Item texts stay empty until UpdateLabels.
    void Fill(const VarDescriptor* selected = nullptr);
    // As Fill, from another list (tests).
    void FillFrom(std::span<const VarDescriptor> list, const VarDescriptor* selected);
    // "%02d " and the heading's display name on every item.
    void UpdateLabels();
    // The records of the item's heading; empty for null.
    std::vector<const VarDescriptor*> GetGroupVariables(const QTreeWidgetItem* item) const;
    const VarTreeModel& Model() const { return m_model; }

private:
    VarTreeModel m_model;
    std::vector<QTreeWidgetItem*> m_items; // by node index
};
