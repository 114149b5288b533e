/*
 * Stands in for the real status sink and lets a test ask which codes are active and which changes
 * were made. SetStatus feeds two stores: a log with every call in order, and a set holding just
 * the codes currently on. The queries read one or the other under the same mutex, which is mutable
 * so that const methods can lock it.
 */
#pragma once

#include "analysis/calc/StatusSink.h"
#include "core/status/StatusCodes.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

// Records every status change and keeps the active codes; the flags of a code are those of the
// status table.
class FakeStatusSink : public StatusSink {
public:
    struct Change {
        int code;
        bool on;
        int stream;
    };

    void SetStatus(int code, bool on, int stream) override
    {
        std::scoped_lock lock(m_mutex);
        // Logged even when the state stays the same, so clearing an inactive code still counts for
        // WasChanged.
        m_changes.push_back({code, on, stream});
        if (on)
            m_active.insert(code);
        else
            m_active.erase(code);
    }

    bool IsAnyStatusActive(std::uint32_t mask) const override
    {
        std::scoped_lock lock(m_mutex);
        for (int code : m_active) {
            if ((FlagsOf(code) & mask) != 0)
                return true;
        }
        return false;
    }

    bool IsActive(int code) const
    {
        std::scoped_lock lock(m_mutex);
        return m_active.count(code) != 0;
    }

    // True when any change (set or clear) of code was made.
    bool WasChanged(int code) const
    {
        std::scoped_lock lock(m_mutex);
        for (const Change& c : m_changes) {
            if (c.code == code)
                return true;
        }
        return false;
    }

    std::vector<Change> Changes() const
    {
        std::scoped_lock lock(m_mutex);
        return m_changes;
    }

    // Empties the log only; active codes stay active.
    void ClearLog()
    {
        std::scoped_lock lock(m_mutex);
        m_changes.clear();
    }

    static std::uint32_t FlagsOf(int code)
    {
        // A code outside the table has no flags; the range test keeps it from being used as an
        // index.
        return code >= 0 && code < STATUS_CODE_COUNT ? STATUS_DEFS[code].flags : 0;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Change> m_changes;
    std::set<int> m_active;
};
