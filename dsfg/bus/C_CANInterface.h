#pragma once

#include "dsfg/bus/C_DSfGBus.h"
#include "platform/can/CanMessage.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>

// Hands one CAN frame to the CAN driver; true when it was queued.
using DsfgCanSend = std::function<bool(const CanMessage& msg)>;

inline constexpr std::size_t DSFG_CAN_BLOCK = 1024; // text of one block in the controller's stream
inline constexpr std::uint8_t DSFG_STREAM_START = 0xAE;
inline constexpr std::uint8_t DSFG_STREAM_END = 0xAF;

// A DSfG bus reached through a bus controller on the CAN bus. The controller does the bus timing;
// the device exchanges with it a byte stream of blocks (0xAE, sender, receiver, then the last flag
// and the block text when receiving, the framed block when sending, 0xAF) and a few status frames.
//
// Identifiers (11-bit), bus 0 / bus 1: 600/650 acknowledgement (type, receiver), 601/651 online,
// 602/652 participant mask, 603/653 error bits, 604/654 status words, 605/655 own-address mask (to
// the controller), 606/656 received stream, 607/657 stream to send.
class C_CANInterface : public C_DSfGBus {
public:
    void setSendFunction(DsfgCanSend send) { m_send = std::move(send); }
    void setCanIds(std::uint32_t telegramId, std::uint32_t patternId);

    // One frame from the controller (ids 600..606 or 650..656 of this bus).
    void receiveFrame(const CanMessage& msg);
    // The bytes of one 606/656 frame through the receive state machine.
    void receiveBytes(std::span<const std::uint8_t> bytes);
    void Acknowledge(int type, char receiver);
    void lowLevelError(int busIndex, std::uint32_t bits);

    void send() override;
    int addInstance(const DsfgEntityRow& row) override;
    int removeInstance(char address) override;

    // Cuts bytes into frames of up to eight bytes on the telegram identifier; 1 when every frame
    // was queued.
    int canPutDSFG_TXD(std::span<const std::uint8_t> bytes);
    // The own-address mask on the pattern identifier.
    int canPutDSFG_ADRPATT(std::uint32_t mask);

    int receiveState() const { return m_state; }
    std::array<std::uint32_t, 2> statusWords() const { return m_statusWords; }

private:
    DsfgCanSend m_send;
    std::uint32_t m_telegramId = 0;
    std::uint32_t m_patternId = 0;
    std::array<char, DSFG_CAN_BLOCK + 1> m_receive{};
    std::size_t m_received = 0;
    char m_sender = 0;
    char m_receiver = 0;
    bool m_last = false;
    int m_state = 0;
    std::array<std::uint32_t, 2> m_statusWords{};
};

// A bus behind a bus coupler: it answers and collects like any bus, but never sends.
class C_DSfGCoupler : public C_DSfGBus {
public:
    void send() override {}
};
