/*
 * Builds the ring archive for its two record types and holds what both share: one mutex, one log
 * channel, and the header check run before a file's header is adopted.
 */
#include "results/CRingArchive.h"

std::recursive_mutex& ArchiveLockMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

int ArchiveLogChannel()
{
    static const int channel = LogChannel("Archive");
    return channel;
}

std::string CheckArchiveHeader(const ArchiveHeader& h, std::uint32_t capacity,
                               std::uint32_t entrySize)
{
    if (h.maxentries != capacity)
        return "maxentries";
    if (h.entrysize != entrySize)
        return "entrysize";
    // Only 0 and 1 have a meaning; any other value would be counted as "not empty".
    if (h.empty > 1)
        return "empty";
    if (h.empty == 0) {
        if (h.oldest >= h.maxentries)
            return "oldest>maxentries";
        if (h.newest >= h.maxentries)
            return "newest>maxentries";
        // Entries fill from slot 0, and once the ring wraps the oldest follows the newest: oldest
        // 3 with newest 2 passes, with newest 4 fails.
        if (h.oldest != 0 && h.oldest != h.newest + 1)
            return "oldest!=newest+1";
    }
    return "";
}

template class CRingArchive<ArchiveRecord>;
template class CRingArchive<CalExtRecord>;
