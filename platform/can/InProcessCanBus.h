#pragma once

#include "platform/can/CanPort.h"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// A CAN bus inside one process, for unit tests: every open member port receives each frame that
// another member sends. The bus must outlive its ports. Any thread.
class InProcessCanBus {
public:
    // A new member port of this bus (closed until Open).
    std::unique_ptr<CanPort> Join();

private:
    friend class InProcessCanPort;
    struct Member {
        std::mutex lock; // guards frames
        std::deque<CanMessage> frames;
        WakeFd pending; // set while frames is not empty
        bool open = false;
    };
    void Deliver(const Member* from, const CanMessage& msg);
    void Attach(const std::shared_ptr<Member>& member);
    void Detach(const Member* member);

    std::mutex m_lock; // guards m_members
    std::vector<std::shared_ptr<Member>> m_members;
};
