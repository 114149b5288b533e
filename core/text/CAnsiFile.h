#pragma once

#include "platform/files/File.h"

#include <cstdint>
#include <filesystem>
#include <string>

// Reads and writes 8-bit (Windows-1252) text files line by line; lines are UTF-8 inside the
// program. Used for the analyser's register map and the multilevel calibration file.
class CAnsiFile {
public:
    enum class Mode {
        Read,   // existing file
        Create, // created or emptied, then written
        Append  // created when missing, written at its end
    };

    [[nodiscard]] bool Open(const std::filesystem::path& path, Mode mode);
    void Close();

    // The next line without its line feed and without one carriage return before it. False for
    // an empty line and at the end of the file, so readers stop at the first empty line. A last
    // line without a line feed is returned whole.
    [[nodiscard]] bool ReadString(std::string& line);
    // Whether every byte of the open file has been read (false when its size cannot be taken), so
    // a reader can tell the end of the file from an empty line or a failed read.
    bool AtEnd();
    // Writes the text and one line feed; nothing for an empty text. Characters that
    // Windows-1252 cannot hold are written as '?'.
    [[nodiscard]] bool WriteString(const std::string& text);

    const std::string& LastError() const { return m_file.LastError(); }

private:
    File m_file;
    std::uint64_t m_pos = 0;
};
