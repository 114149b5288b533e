#pragma once

#include "core/links/DsfgLink.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

// The posts of the stack that carry the DSfG settings and the clock into it.
class DsfgSettingsStack {
public:
    virtual ~DsfgSettingsStack() = default;
    // Letters Q[4], G[4], W[4], R[4] and D of one CAN bus; 0 for no entity.
    virtual int setBusAddresses(int bus, const char* letters) = 0;
    virtual int setCrc12Presets(const std::uint16_t* presets) = 0;
    virtual int setDayStart(const std::uint64_t* seconds) = 0;
    virtual int sendTime(std::uint64_t time) = 0;
    virtual int sendTimeSync() = 0;
};

// The settings posts of a running stack; null when it offers none. By default the stack's API
// (C_DSfGApi), or a stack that offers the posts itself.
using DsfgSettingsPosts = DsfgSettingsStack* (*)(DsfgStack* running);

// The DSfG services the core calls: the bus addresses, CRC start values and start of the gas day
// to the stack, and the second tick with its daylight-saving, calibration-lock and code-word
// events; the signature members are those of the data-signature module. The running stack is
// reached under a hold; without one the posts are skipped.
class DsfgSettingsServices : public NullDsfgServices {
public:
    explicit DsfgSettingsServices(DsfgSettingsPosts posts = nullptr);

    // instance 0/1 (DSfG bus 1/2), kind 'G', 'R', 'W' or 'D', index 0..3 (0 for 'D'). Without
    // apply: whether candidate may be that slot's address (a non-zero address that another slot
    // of the instance holds may not; errorText then gets text 884). With apply: clears every slot
    // whose address an earlier slot of the instance holds, saves the B values when one was
    // cleared, and sends the instance's letters to the stack.
    bool CheckDsfgAddresses(bool apply, int instance, char kind, int index, std::uint16_t candidate,
                            std::string* errorText) override;
    void SendDsfgPresetCrcs() override;
    void SendDsfgStartOfDay() override;
    void SendDsfgSecondTick() override;
    void ClearDsfgSecondTickStarted() override;
    int SignatureInit() override;
    void CheckSignatureKeys() override;
    bool GenerateSignatureKeys() override;
    void UpdateSignatureState() override;
    void ClearRandomStatistics() override;
    void SampleRandomStatistics() override;
    void SignatureExit() override;

    // The 17 letters of an instance as they go to the stack.
    static std::array<char, 17> BusLetters(int instance);

private:
    DsfgSettingsStack* Posts(DsfgStack* running) const;

    DsfgSettingsPosts m_posts;
    std::atomic<bool> m_started{false}; // the daylight flag below is valid
    bool m_daylight = false;
    bool m_ticked = false; // the states below are valid
    std::uint16_t m_frontkey = 0;
    std::uint16_t m_codeword = 0;
};
