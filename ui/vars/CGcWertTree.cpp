/*
 * Turns the variable list into a tree of headings and returns the variables under a chosen one.
 * FillFrom creates one item per model node and stores the node's index in it, which
 * GetGroupVariables uses to find the node again. New items have no text until UpdateLabels runs.
 */
#include "ui/vars/CGcWertTree.h"

#include <QHeaderView>

#include <cstdio>

CGcWertTree::CGcWertTree(QWidget* parent)
    : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void CGcWertTree::Fill(const VarDescriptor* selected)
{
    FillFrom(GetVarList(), selected);
}

void CGcWertTree::FillFrom(std::span<const VarDescriptor> list, const VarDescriptor* selected)
{
    m_model.Fill(list, selected);
    m_items.clear();
    for (std::size_t i = 0; i < m_model.Nodes().size(); ++i) {
        const VarTreeNode& node = m_model.Nodes()[i];
        // Relies on each parent coming before its children in the model, because the parent's item
        // must already be in m_items.
        QTreeWidgetItem* item =
            node.parent < 0 ? new QTreeWidgetItem(this)
                            : new QTreeWidgetItem(m_items[static_cast<std::size_t>(node.parent)]);
        item->setData(0, Qt::UserRole, static_cast<int>(i));
        m_items.push_back(item);
    }
    if (m_model.Selected() >= 0) {
        QTreeWidgetItem* item = m_items[static_cast<std::size_t>(m_model.Selected())];
        setCurrentItem(item);
        scrollToItem(item);
    }
}

void CGcWertTree::UpdateLabels()
{
    const std::vector<int> numbers = m_model.LabelNumbers();
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        char prefix[16];
        // Number 7 gives "07 "; 16 bytes hold any 32-bit int with its sign, the space and the
        // terminator.
        std::snprintf(prefix, sizeof prefix, "%02d ", numbers[i]);
        const std::string text = prefix + m_model.Nodes()[i].heading->GetDisplayName();
        m_items[i]->setText(0, QString::fromStdString(text));
    }
}

std::vector<const VarDescriptor*> CGcWertTree::GetGroupVariables(const QTreeWidgetItem* item) const
{
    if (!item)
        return {};
    bool ok = false;
    const int i = item->data(0, Qt::UserRole).toInt(&ok);
    // An item without a usable index yields an empty list.
    if (!ok || i < 0 || static_cast<std::size_t>(i) >= m_model.Nodes().size())
        return {};
    return m_model.Nodes()[static_cast<std::size_t>(i)].variables;
}
