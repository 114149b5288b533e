#pragma once

#include "dsfg/archive/DsfgArchiveRecord.h"
#include "results/RecordFile.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

// The ring file of one DSfG archive group and the header copy that is the authority while the
// program runs. Every write puts the record into its slot first, then the header, then syncs, so
// an interrupted write leaves the previous header in the file; a write over the oldest record of a
// full ring goes through a journal past the end of the file, which the next set-up finishes.
//
// The file opens on demand and stays open until Close. Not thread-safe: the owner holds
// CDsfgArchiveLock around every call.
class DsfgGroupFile {
public:
    // Finishes a write that a kill cut off, then verifies the file against capacity or makes a
    // new empty one (all slots zero, sparse; a failing file is kept as ".bak"). The header copy is
    // the file's when Verified, else empty. Failures and replacements go to logChannel.
    [[nodiscard]] FixedFileOpen Setup(const std::filesystem::path& path, std::uint32_t capacity,
                                      int logChannel);
    // Takes the group out of use: no file, capacity 0.
    void Reset();
    // Deletes the file and makes a new empty one; the header copy is empty afterwards even when
    // the new file could not be made (writes then fail until it can).
    [[nodiscard]] bool Clear();

    const DsfgArchiveHeader& Header() const { return m_header; }
    const std::filesystem::path& Path() const { return m_file.Path(); }

    // Opens the file for reading and writing unless it is open.
    [[nodiscard]] bool Open();
    void Close() { m_file.Close(); }
    bool IsOpen() const { return m_file.IsOpen(); }

    // Writes record as the newest one (the file is opened when it is not). False when it did not
    // reach the file; the header copy then stays as it was. A header whose newest ordinal is the
    // largest the counter holds takes no further record: the counter would wrap to 0, below the
    // record count, and the next set-up would replace the file as implausible.
    [[nodiscard]] bool Append(const DsfgArchiveRecord& record);
    // Reads the 136 bytes of slot (the file is opened when it is not, and stays open).
    [[nodiscard]] bool ReadSlot(std::uint32_t slot, std::span<std::uint8_t, DSFG_RECORD_SIZE> out);

    const std::string& LastError() const { return m_error.empty() ? m_file.LastError() : m_error; }

private:
    RingJournal Ring() const;
    FixedFileLayout Layout(DsfgArchiveHeader& fileHeader) const;

    RecordFile m_file;
    DsfgArchiveHeader m_header;
    int m_logChannel = 0;
    std::string m_error; // why the last append was refused before it reached the file
};
