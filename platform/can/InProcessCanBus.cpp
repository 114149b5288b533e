#include "platform/can/InProcessCanBus.h"

#include "platform/can/CanFrameCodec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

// A member port: its own queue of received frames, watched through a wake descriptor so that a
// receive waits exactly as on a socket.
class InProcessCanPort : public CanPort {
public:
    explicit InProcessCanPort(InProcessCanBus& bus)
        : m_bus(bus)
        , m_member(std::make_shared<InProcessCanBus::Member>())
    {
    }
    ~InProcessCanPort() override { Close(); }

    bool Open() override
    {
        Close();
        m_bus.Attach(m_member);
        return true;
    }
    void Close() override { m_bus.Detach(m_member.get()); }
    bool IsOpen() const override
    {
        std::scoped_lock guard(m_member->lock);
        return m_member->open;
    }
    bool Send(const CanMessage& msg) override
    {
        if (!IsOpen())
            return Fail("send CAN frame to", EBADF);
        // The same rules as on the wire: 29-bit above 0x7FF, at most 8 bytes.
        auto frame = DecodeCanFrame(EncodeCanFrame(msg));
        m_bus.Deliver(m_member.get(), *frame);
        return true;
    }
    CanReceive Receive(CanMessage& msg, int timeoutMs, const WakeFd& stop) override
    {
        for (;;) {
            {
                std::scoped_lock guard(m_member->lock);
                if (!m_member->open) {
                    FailLocked("receive CAN frame from", EBADF);
                    return CanReceive::Error;
                }
                if (!m_member->frames.empty()) {
                    msg = m_member->frames.front();
                    m_member->frames.pop_front();
                    if (m_member->frames.empty())
                        m_member->pending.Reset();
                    return CanReceive::Frame;
                }
            }
            PollResult r = PollReadable(m_member->pending.Fd(), stop, timeoutMs);
            if (r != PollResult::Readable)
                return CanReceive::NoFrame;
        }
    }
    std::string LastError() const override
    {
        std::scoped_lock guard(m_member->lock);
        return m_error;
    }
    int LastErrorCode() const override
    {
        std::scoped_lock guard(m_member->lock);
        return m_errorCode;
    }

private:
    bool Fail(const std::string& operation, int code)
    {
        std::scoped_lock guard(m_member->lock);
        return FailLocked(operation, code);
    }
    bool FailLocked(const std::string& operation, int code)
    {
        m_errorCode = code;
        m_error = operation + " the in-process bus: " + std::strerror(code);
        return false;
    }

    InProcessCanBus& m_bus;
    std::shared_ptr<InProcessCanBus::Member> m_member;
    std::string m_error;
    int m_errorCode = 0;
};

std::unique_ptr<CanPort> InProcessCanBus::Join()
{
    return std::make_unique<InProcessCanPort>(*this);
}

void InProcessCanBus::Attach(const std::shared_ptr<Member>& member)
{
    std::scoped_lock guard(m_lock);
    {
        std::scoped_lock memberGuard(member->lock);
        member->open = true;
    }
    m_members.push_back(member);
}

void InProcessCanBus::Detach(const Member* member)
{
    std::scoped_lock guard(m_lock);
    for (auto& m : m_members) {
        if (m.get() != member)
            continue;
        std::scoped_lock memberGuard(m->lock);
        m->open = false;
        m->frames.clear();
        m->pending.Reset();
    }
    std::erase_if(m_members, [&](const auto& m) { return m.get() == member; });
}

void InProcessCanBus::Deliver(const Member* from, const CanMessage& msg)
{
    std::scoped_lock guard(m_lock);
    for (auto& m : m_members) {
        if (m.get() == from)
            continue;
        std::scoped_lock memberGuard(m->lock);
        m->frames.push_back(msg);
        m->pending.Set();
    }
}
