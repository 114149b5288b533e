/*
 * Picks single links out of the installed set and falls back to do-nothing objects, so callers
 * need no null check; each call reads the set afresh.
 */
#include "core/links/VarLinks.h"

#include "core/links/ServiceLinks.h"

namespace {

class NullParamLogLink : public ParamLogLink {
public:
    bool IsFull() const override { return false; }
    bool Add(std::uint16_t, std::string_view, std::string_view) override { return true; }
    bool Clear() override { return true; }
};

// Requests vanish without an answer, so callers must not wait for one.
class NullIoBoardParamLink : public IoBoardParamLink {
public:
    void CanIoRequestParameter(std::uint8_t) override {}
    void CanIoWriteParameter(std::uint8_t, std::uint32_t) override {}
};

NullParamLogLink g_nullParamLog;
NullIoBoardParamLink g_nullIoBoard;

} // namespace

ParamLogLink& TheParamLogLink()
{
    return LinkedOr(Links().paramLog, g_nullParamLog);
}

IoBoardParamLink& TheIoBoardParamLink()
{
    return LinkedOr(Links().ioBoardParam, g_nullIoBoard);
}

std::int64_t ParseVarTimeText(const std::string& text)
{
    TimeTextParser parser = Links().timeTextParser;
    // Without a parser, every text counts as invalid.
    return parser ? parser(text) : -1;
}
