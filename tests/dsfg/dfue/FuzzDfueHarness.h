#pragma once

// A central station's bytes through the DFÜ protocol on one bus, with link notices and seconds
// between them: nothing may crash, a link the protocol lets go is either closed already (session
// 0) or given up (its next second says so), and the answers stay small. A link let go is then
// closed, as the bus manager closes it. Input: a control byte, then for a receive (control below
// 0xF0) its length (control % 64 + 1) in bytes; 0xF0 closes the link, 0xF1 completes a send, 0xF2
// is a second.
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "dsfg/bus/C_CANInterface.h"
#include "dsfg/dfue/C_DSfGDfueProtocol.h"
#include "dsfg/stack/C_Queue.h"
#include "platform/files/DevicePath.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

inline int RunDfueFuzz(const std::uint8_t* data, std::size_t size, bool telegramMode)
{
    static const bool initialised = [] {
        DevicePath::SetRoot("/dev/null/gc-fuzz");
        ResetAllVarsToDefault();
        SetText(Var::DSfGLoginname, "ZENTRALE0001");
        SetText(Var::DSfG1Password, "0123456789abcdef");
        SetText(Var::DSfG1ExtAdrs, "B");
        return true;
    }();
    (void)initialised;
    // Each input calls afresh: no pause after a wrong password of an earlier one holds it up.
    C_DSfGDfueProtocol::ResetPasswordTries();
    C_Queue read(2048, QueueRetry{1, 0});
    C_Queue write(1024, QueueRetry{1, 0});
    C_CANInterface bus;
    bus.setSendFunction([](const CanMessage&) { return true; });
    const DsfgAddressLetters letters = {'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'C', 0, 0, 0, 'D'};
    bus.setOwnEntities(letters);
    bus.setOnline(true);
    bus.setParticipantMask(1u << 1 | 1u << 4);
    bus.setWriteQueue(&write);
    std::int64_t now = 0;
    C_DSfGDfueProtocol protocol(&read, &write, [&now] { return now; });
    DsfgBus* buses[] = {&bus};
    protocol.setBuses(buses);
    const auto feed = [&](const std::string& bytes) {
        return protocol.onReceive(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    };
    if (telegramMode) {
        (void)feed("\x02K\x03\x02I0123456789abcdef\x03\x02T\x03");
        if (protocol.session() != 3)
            __builtin_trap();
        write.Flush();
    }
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t control = data[at++];
        if (control < 0xF0) {
            const std::size_t length = std::min<std::size_t>(control % 64 + 1, size - at);
            const int kept = protocol.onReceive(std::span(data + at, length));
            at += length;
            if (!kept) {
                if (protocol.session() != 0 && protocol.secondTick() != 0)
                    __builtin_trap();
                protocol.onLinkClosed();
            }
        } else if (control == 0xF0) {
            protocol.onLinkClosed();
        } else if (control == 0xF1) {
            protocol.onSendComplete();
        } else if (control == 0xF2) {
            now += 1000;
            if (!protocol.secondTick())
                protocol.onLinkClosed();
            bus.secondTick();
        }
        if (protocol.session() < 0 || protocol.session() > 4)
            __builtin_trap();
        // The write thread takes what was written.
        write.Flush();
    }
    return 0;
}
