/*
 * Appends a line of text to m_calls whenever one of its overrides is called, so the vector keeps
 * the order of the calls. The only thing on the page is a label with the class name.
 */
#include "ui/frame/CStubPage.h"

#include "ui/frame/DialogUnits.h"

#include <QLabel>

CStubPage::CStubPage(int templateId, const char* className, QWidget* parent)
    : CTabDialog(templateId, className, parent)
{
    DialogTemplate t(this);
    m_label = t.Add<QLabel>(1000, 7, 7, 200, 10, QString::fromLatin1(className));
}

void CStubPage::UpdateTexts()
{
    // Readers compare these strings, so a changed spelling or blank changes the record's format.
    m_calls.push_back("UpdateTexts");
}

void CStubPage::SetRequestedStream(int stream)
{
    m_calls.push_back("SetRequestedStream " + std::to_string(stream));
}

void CStubPage::SetStream(int stream)
{
    m_calls.push_back("SetStream " + std::to_string(stream));
}

void CStubPage::SetChromFile(int stream, const std::string& path)
{
    m_calls.push_back("SetChromFile " + std::to_string(stream) + " " + path);
}

void CStubPage::OnLogChanged(int log)
{
    m_calls.push_back("OnLogChanged " + std::to_string(log));
}

void CStubPage::OnArchiveChanged(std::uintptr_t stream, std::intptr_t group)
{
    // Both values are written in decimal, the group with its sign: 5 and -1 give "OnArchiveChanged
    // 5 -1".
    m_calls.push_back("OnArchiveChanged " + std::to_string(stream) + " " + std::to_string(group));
}

void CStubPage::ShowGroup()
{
    m_calls.push_back("ShowGroup");
}
