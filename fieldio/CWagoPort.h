#pragma once

#include "core/links/ServiceObject.h"
#include "fieldio/PortSettings.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The checks of the bare Modbus replies (no CRC: the I/O board frames the line) that the
// fieldbus coupler sends; the requests are the Modbus master's bodies, all registers used here
// being holding registers.
//
// A read reply (count 1..WAGO_MAX_WORDS): exactly 3 + 2 x count bytes beginning with address, 3, 2
// x count; the words, high byte first, go to words (at least count long). Nothing is written to
// words on refusal.
[[nodiscard]] bool WagoCheckReadReply(std::span<const std::uint8_t> reply, std::uint8_t address,
                                      std::uint16_t count, std::span<std::uint16_t> words);
// A write reply: exactly 6 bytes, address, 16, start and count as sent.
[[nodiscard]] bool WagoCheckWriteReply(std::span<const std::uint8_t> reply, std::uint8_t address,
                                       std::uint16_t start, std::uint16_t count);

// The most words one request reads or writes.
inline constexpr std::size_t WAGO_MAX_WORDS = 120;

// Driver of the fieldbus coupler on I/O-board channel 1 (COM2): while ComMode_1 is 1 it arms the
// coupler's watchdog, reads its version and image sizes, reads up to 16 analog inputs (4..20 mA)
// and 4 words of digital inputs into variables, computes up to 16 analog outputs from selected
// variables and writes them with the digital output words, in an endless cycle.
//
// Threads: Init, Update, SetAddress and Stop run on the thread that applies the settings; the
// worker alone talks to the coupler and writes the input and output variables.
class CWagoPort : public ServiceObject, public PortDriver {
public:
    explicit CWagoPort(int startDelayMs = 1000, int pauseMs = 400, int replyTimeoutMs = 1000);
    ~CWagoPort() override;
    CWagoPort(const CWagoPort&) = delete;
    CWagoPort& operator=(const CWagoPort&) = delete;

    // Registers the log channel, takes the address and applies the port's settings
    // (ApplyPortSettings, then Update, also when the port settings do not know this driver yet).
    void Init(int port, const char* name);
    // Runs while ComMode_1 is 1: opens when it should run and does not, closes when it runs and
    // should not.
    void Update() override;
    // The coupler address: the low byte of ModbusID_1; the next request uses it.
    void SetAddress() override;
    void Shutdown() { Close(); }
    void Stop() override { Close(); }
    bool Running() const { return m_thread != nullptr; }

    // One exchange with the coupler; false on a refused or missing reply or while stopping.
    // Whatever the channel holds is discarded first, so a late reply to an earlier request is
    // never taken for this one.
    [[nodiscard]] bool ReadRegisters(std::uint16_t start, std::uint16_t count,
                                     std::span<std::uint16_t> words);
    [[nodiscard]] bool WriteRegisters(std::uint16_t start, std::span<const std::uint16_t> words);

    // The computations of the cycle, open to tests. ReadInputCount: the analog and digital input
    // words to read after WagoNumberAI and WagoNumberDI. ApplyInputs: the input variables from
    // the words read (ok false: the read failed). ComputeOutputs: the analog output variables and
    // their limit codes; returns the output image (analog words padded to WagoNumberAO, then the
    // digital words), at most 120 words.
    struct InputCount {
        int analog = 0;
        int digital = 0;
        int total = 0;
    };
    static InputCount ReadInputCount();
    static void ApplyInputs(const InputCount& count, std::span<const std::uint16_t> words, bool ok);
    static std::vector<std::uint16_t> ComputeOutputs();
    // All analog values "NOT AVAILABLE" (status 2), as after a stop.
    static void ResetValues();

private:
    bool Open();
    void Close();
    void ThreadProc();
    // Writes the status line, then waits for the pause (data or the stop end it early); true
    // when stopping.
    bool Pause(const char* state);
    bool Exchange(std::span<const std::uint8_t> request, std::span<std::uint8_t> reply,
                  std::size_t& length);

    const int m_startDelayMs;
    const int m_pauseMs;
    const int m_replyTimeoutMs;
    std::unique_ptr<WorkerThread> m_thread;
    std::atomic<bool> m_stop{false};
    int m_channel = 0;
    int m_port = 1;
    std::atomic<std::uint8_t> m_address{1};
    std::unique_ptr<Event> m_event;
};
