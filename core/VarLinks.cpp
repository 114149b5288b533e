/*
 * Holds the installed links in atomic pointers and hands them out, with do-nothing objects
 * standing in while none is installed, so callers need no null check. Installing stores only the
 * pointer: the object stays with its owner and must outlive its use.
 */
#include "core/VarLinks.h"

#include <atomic>

namespace {

// Reports success and drops the entry, so callers carry on as if it had been logged.
class NullParamLogLink : public ParamLogLink {
public:
    bool IsFull() const override { return false; }
    bool Add(std::uint16_t, std::string_view, std::string_view) override { return true; }
    bool Clear() override { return true; }
};

class NullIoBoardParamLink : public IoBoardParamLink {
public:
    void CanIoRequestParameter(std::uint8_t) override {}
    void CanIoWriteParameter(std::uint8_t, std::uint32_t) override {}
};

NullParamLogLink g_nullParamLog;
NullIoBoardParamLink g_nullIoBoard;
std::atomic<ParamLogLink*> g_paramLog{nullptr};
std::atomic<IoBoardParamLink*> g_ioBoard{nullptr};
std::atomic<TimeTextParser> g_timeParser{nullptr};

} // namespace

ParamLogLink& TheParamLogLink()
{
    ParamLogLink* link = g_paramLog.load(std::memory_order_acquire);
    return link ? *link : g_nullParamLog;
}

// Null brings the do-nothing object back. A reference handed out earlier still points to the old
// link.
void InstallParamLogLink(ParamLogLink* link)
{
    g_paramLog.store(link, std::memory_order_release);
}

IoBoardParamLink& TheIoBoardParamLink()
{
    IoBoardParamLink* link = g_ioBoard.load(std::memory_order_acquire);
    return link ? *link : g_nullIoBoard;
}

void InstallIoBoardParamLink(IoBoardParamLink* link)
{
    g_ioBoard.store(link, std::memory_order_release);
}

void InstallTimeTextParser(TimeTextParser parser)
{
    g_timeParser.store(parser, std::memory_order_release);
}

std::int64_t ParseVarTimeText(const std::string& text)
{
    // Loaded once, so the test and the call see the same parser even if another is installed
    // meanwhile.
    TimeTextParser parser = g_timeParser.load(std::memory_order_acquire);
    return parser ? parser(text) : -1;
}
