#pragma once

#include "core/links/ServiceLinks.h"
#include "core/links/VarLinks.h"
#include "core/status/StatusCodes.h"
#include "core/time/TimeConversion.h"
#include "core/time/TimeZone.h"
#include "core/vars/VarAccessCallbacks.h"
#include "core/vars/VarDescriptor.h"
#include "core/vars/VarHandles.h"
#include "core/vars/VarValues.h"
#include "dsfg/DsfgTrace.h"
#include "dsfg/values/DsfgAdapters.h"
#include "dsfg/values/DsfgValueMaps.h"
#include "platform/Clock.h"
#include "tests/support/TempDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// A parameter log that only counts and can be full.
class CountingParamLog : public ParamLogLink {
public:
    bool IsFull() const override { return full; }
    bool Add(std::uint16_t, std::string_view, std::string_view) override
    {
        ++entries;
        return !full;
    }
    bool Clear() override
    {
        entries = 0;
        return true;
    }
    bool full = false;
    int entries = 0;
};

// Every variable at its default in a fresh device folder, the fake clock, a parameter log with
// room, the code word "geheim", DSfG access closed, no status code active, the value cells at
// their start, no pause after a wrong code word and the active zone UTC.
class DsfgVarsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetAllVarsToDefault();
        ResetStatusTables();
        SetText(Var::CodewortSetValue, "geheim");
        RevokeDsfgAccess();
        ResetCodeWordTries();
        ResetDsfgValueCells();
        SetActiveTimeZone(TimeZoneInfo{});
    }
    void TearDown() override
    {
        RevokeDsfgAccess();
        ResetDsfgValueCells();
        SetActiveTimeZone(TimeZoneInfo{});
    }
    void UseZone(const char* name)
    {
        SeedTimeZoneRegistry();
        TimeZoneInfo zone;
        ASSERT_TRUE(ReadTimeZone(name, zone));
        SetActiveTimeZone(zone);
    }
    // A copy of a record without limits; it still addresses the record's value.
    static VarDescriptor Unlimited(VarId id)
    {
        VarDescriptor d = Desc(id);
        d.limitFlags &= static_cast<std::uint8_t>(~(VAR_HAS_MIN | VAR_HAS_MAX));
        return d;
    }
    void Open() { ASSERT_TRUE(CheckDsfgAccessCode("geheim", nullptr)); }

    TempDevice device;
    FakeClock clock{1700000000000};
    ScopedClock clockGuard{clock};
    CountingParamLog paramLog;
    ScopedLinks links{[this](ServiceLinks& l) { l.paramLog = &paramLog; }};
};
