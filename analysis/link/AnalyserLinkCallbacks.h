#pragma once

#include <cstdint>
#include <functional>
#include <string>

// What the settings of the analyser link ask of the application: point the analyser link at an
// address and port, and download the stored method (true when it went through). Either may be
// empty (nothing there to reach).
struct AnalyserLinkHooks {
    std::function<void(const std::string& address, std::uint32_t port)> setAddress;
    std::function<bool()> sendMethod;
};

// The change callbacks of the analyser-link settings, registered once at start-up before other
// threads run (again by tests):
// - CpIPAddress: the link follows the new address at AnalyserModbusPort(); the address validator
//   (language text 939) stays attached.
// - MessMethDownload set to 1: the stored method goes to the analyser; status code 264 when it
//   went through, else 263; the command goes back to 0 and the E values are saved.
// - MessMethUpload set to 1: the analyser's present method (its serial number, the column set
//   temperatures and pressures) becomes the stored method, the P values are saved; the command
//   goes back to 0 and the E values are saved.
void RegisterAnalyserLinkCallbacks(AnalyserLinkHooks hooks);
