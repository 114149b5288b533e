#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

class DsfgServices;
class DsfgStack;
class IoBoardIndicators;
class IoBoardParamLink;
class NetServices;
class ParamLogLink;
class TimeVariables;
class UiBridge;

// Where the status codes write their event-log lines; true when the line reached the log.
using StatusEventLogWriter = bool (*)(std::string_view text);
// Whether a status code is active (the variables' display names ask for the approval code).
using StatusActiveQuery = bool (*)(int code);
// Parses "hh:mm:ss dd.mm.yyyy" into local-time seconds; -1 for an invalid text.
using TimeTextParser = std::int64_t (*)(const std::string& text);

// The one set of links through which the core and the results reach services they do not call
// directly, most of them in the folders above. The application fills it once at start-up, when the
// objects it names exist, and clears it in the shut-down order; tests lend links through
// ScopedLinks. A null link means the service is not there: its reader answers with a null object
// (see each interface's header) or drops the call. Every object named must outlive its
// installation.
//
// dsfgStack and ui are replaced while other threads use them: read them only through
// HeldDsfgStack and HeldUiBridge. Every other link is replaced only while no thread that uses it
// runs (the application stops its threads first).
struct ServiceLinks {
    StatusEventLogWriter statusEventLog = nullptr; // the event log; lines are dropped without it
    StatusActiveQuery statusActive = nullptr;      // the status codes; none counts as active
    ParamLogLink* paramLog = nullptr;              // the parameter log
    TimeVariables* timeVariables = nullptr;        // the variables of the clock
    TimeTextParser timeTextParser = nullptr;       // the time-text parser of the clock
    IoBoardParamLink* ioBoardParam = nullptr;      // the I/O board's stored block checksums
    IoBoardIndicators* ioIndicators = nullptr;     // the I/O board's indicators and contacts
    DsfgServices* dsfg = nullptr;                  // DSfG services and the signature module
    DsfgStack* dsfgStack = nullptr;                // the running DSfG stack (held reads only)
    NetServices* net = nullptr;                    // adapters, servers, time-server query
    UiBridge* ui = nullptr;                        // the top-level dialog (held reads only)

    bool operator==(const ServiceLinks&) const = default;
};

// The installed links. Lock-free, any thread; each link is read atomically.
ServiceLinks Links();

// The linked object, or the null object while none is linked.
template <class T> T& LinkedOr(T* linked, std::type_identity_t<T>& null)
{
    return linked ? *linked : null;
}

// Replaces the whole set. The thread that runs start-up or shut-down, or a test's thread; never
// while this thread holds a link, nor while holding a lock that a holder may wait for. When
// dsfgStack or ui changes, returns only once no thread holds the replaced one, so the caller may
// delete it afterwards.
void InstallLinks(const ServiceLinks& links);

// Lends links for one scope: installs a set and puts the previous one back at scope exit, also
// when a test's assertion leaves the scope early. Either the set itself, or an edit applied to a
// copy of the installed set:
//     ScopedLinks links([&](ServiceLinks& l) { l.net = &fakeNet; });
class ScopedLinks {
public:
    explicit ScopedLinks(const ServiceLinks& links);
    template <class Edit>
    requires std::invocable<Edit&, ServiceLinks&>
    explicit ScopedLinks(Edit edit)
        : ScopedLinks(Edited(edit))
    {
    }
    ~ScopedLinks();
    ScopedLinks(const ScopedLinks&) = delete;
    ScopedLinks& operator=(const ScopedLinks&) = delete;

private:
    template <class Edit> static ServiceLinks Edited(Edit& edit)
    {
        ServiceLinks links = Links();
        edit(links);
        return links;
    }

    ServiceLinks m_previous;
};

// Keeps every held link alive for its scope: while any hold exists, InstallLinks does not return
// from replacing dsfgStack or ui. Holds nest. A holder only queues work (posts, telegrams): it
// never installs links, waits for another thread, or takes a lock that an installer may hold.
class LinkHold {
public:
    LinkHold();
    ~LinkHold();
    LinkHold(const LinkHold&) = delete;
    LinkHold& operator=(const LinkHold&) = delete;
};

// One held link, null when it is not installed:
//     if (HeldDsfgStack dsfg; dsfg) dsfg->sendNoteEvent(...);
template <class T, T* ServiceLinks::*Field> class HeldLink {
public:
    HeldLink()
        : m_object(Links().*Field)
    {
    }
    T* operator->() const { return m_object; }
    T* Get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    LinkHold m_hold; // taken before the link is read
    T* m_object;
};

using HeldDsfgStack = HeldLink<DsfgStack, &ServiceLinks::dsfgStack>;
using HeldUiBridge = HeldLink<UiBridge, &ServiceLinks::ui>;
