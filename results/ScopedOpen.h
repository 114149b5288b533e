#pragma once

// Keeps a record file open for one operation or one reader's sequence: opens it unless it is open
// already and, at the end of the scope, closes it again when it was opened here, so that no return
// path leaves it open. For anything with EnsureOpen and CloseIfOpened: a RecordFile, or an archive
// or log that a bulk reader keeps open, under the lock its owner names.
template <typename T> class ScopedOpen {
public:
    explicit ScopedOpen(T& target)
        : m_target(target)
        , m_open(target.EnsureOpen(m_openedHere))
    {
    }
    ~ScopedOpen() { m_target.CloseIfOpened(m_openedHere); }
    ScopedOpen(const ScopedOpen&) = delete;
    ScopedOpen& operator=(const ScopedOpen&) = delete;

    // Whether the file is open; nothing may be read or written through it otherwise.
    [[nodiscard]] bool Ok() const { return m_open; }
    // Whether this guard opened the file (and closes it).
    bool OpenedHere() const { return m_openedHere; }

private:
    T& m_target;
    bool m_openedHere = false; // set by EnsureOpen before m_open is initialised
    bool m_open;
};
