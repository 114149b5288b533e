#pragma once

#include "ui/frame/CTabDialog.h"

#include <string>
#include <vector>

class QLabel;

// A page that only shows its class name and records what the top-level dialog asked of it: the
// dialog's stand-in where no page factory gives the page (the dialog's own tests read the record).
class CStubPage : public CTabDialog {
    Q_OBJECT

public:
    CStubPage(int templateId, const char* className, QWidget* parent = nullptr);

    void UpdateTexts() override;
    void SetRequestedStream(int stream) override;
    void SetStream(int stream) override;
    void SetChromFile(int stream, const std::string& path) override;
    void OnLogChanged(int log) override;
    void OnArchiveChanged(std::uintptr_t stream, std::intptr_t group) override;
    void ShowGroup() override;

    // One line per call, e.g. "UpdateTexts", "SetChromFile 2 /x.dat".
    const std::vector<std::string>& Calls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }

private:
    std::vector<std::string> m_calls;
    QLabel* m_label;
};
