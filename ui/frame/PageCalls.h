#pragma once

#include <cstdint>
#include <string>

// What the top-level dialog calls on its pages. Each page overrides the calls it has; the others
// do nothing. GUI thread only.
class PageCalls {
public:
    virtual ~PageCalls() = default;
    // Every page: re-reads its texts in the current language.
    virtual void UpdateTexts() {}
    // The data page: the stream it shows, -1 to follow the latest analysis.
    virtual void SetRequestedStream(int stream) { (void)stream; }
    // The chromatogram page: the stream it shows, and the newest stored chromatogram.
    virtual void SetStream(int stream) { (void)stream; }
    virtual void SetChromFile(int stream, const std::string& path)
    {
        (void)stream;
        (void)path;
    }
    // The log page: 0 the parameter log changed, 1 the event log.
    virtual void OnLogChanged(int log) { (void)log; }
    // The DSfG pages: an archive of stream 0..3, group 0..24 was written or cleared.
    virtual void OnArchiveChanged(std::uintptr_t stream, std::intptr_t group)
    {
        (void)stream;
        (void)group;
    }
    // The detail page: refills its list (it depends on the user level).
    virtual void ShowGroup() {}
};
