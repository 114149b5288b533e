/*
 * Lays line-by-line text over a File that is read and written at explicit offsets, with m_pos as
 * the only cursor. Open sets it, and ReadString and WriteString move it only after their file
 * access has succeeded. Whole lines are converted between Windows-1252 and UTF-8, never single
 * chunks.
 */
#include "core/text/CAnsiFile.h"

#include "core/text/TextCodec.h"

#include <algorithm>
#include <vector>

namespace {

constexpr std::size_t CHUNK = 128;

} // namespace

bool CAnsiFile::Open(const std::filesystem::path& path, Mode mode)
{
    m_pos = 0;
    switch (mode) {
    case Mode::Read:
        return m_file.Open(path, File::Mode::Read);
    case Mode::Create:
        // Append opens with the same mode and keeps the content, so the old bytes must be cut off
        // here; otherwise a shorter new text would leave the old tail behind it.
        return m_file.Open(path, File::Mode::ReadWriteCreate) && m_file.SetSize(0);
    case Mode::Append:
        return m_file.Open(path, File::Mode::ReadWriteCreate) && m_file.Size(m_pos);
    }
    return false;
}

void CAnsiFile::Close()
{
    m_file.Close();
}

bool CAnsiFile::ReadString(std::string& line)
{
    line.clear();
    std::uint64_t size = 0;
    if (!m_file.IsOpen() || !m_file.Size(size) || m_pos >= size)
        return false;
    std::vector<std::uint8_t> buffer;
    bool foundLf = false;
    std::size_t lineLength = 0;
    // Read 128-byte chunks until a line feed or the end of the file.
    while (m_pos + buffer.size() < size) {
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, size - m_pos - buffer.size()));
        std::size_t old = buffer.size();
        buffer.resize(old + n);
        if (!m_file.ReadAt(m_pos + old, {buffer.data() + old, n}))
            return false;
        // The search starts at the new bytes, since the earlier chunks held no line feed.
        auto lf = std::find(buffer.begin() + static_cast<std::ptrdiff_t>(old), buffer.end(), 0x0A);
        if (lf != buffer.end()) {
            foundLf = true;
            lineLength = static_cast<std::size_t>(lf - buffer.begin());
            break;
        }
    }
    if (foundLf) {
        // Bytes read beyond the line feed are dropped and read again next time: a line feed at
        // index 10 moves the position by 11.
        m_pos += lineLength + 1;
    } else {
        lineLength = buffer.size();
        m_pos += buffer.size();
    }
    if (lineLength > 0 && buffer[lineLength - 1] == 0x0D)
        --lineLength;
    line = AnsiToUtf8({reinterpret_cast<const char*>(buffer.data()), lineLength});
    // An empty line has already moved m_pos past itself, although the result is false.
    return !line.empty();
}

bool CAnsiFile::AtEnd()
{
    std::uint64_t size = 0;
    return m_file.IsOpen() && m_file.Size(size) && m_pos >= size;
}

bool CAnsiFile::WriteString(const std::string& text)
{
    if (text.empty())
        return true;
    std::string bytes = Utf8ToAnsi(text);
    bytes.push_back('\n');
    if (!m_file.WriteAt(m_pos, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}))
        return false;
    m_pos += bytes.size();
    return true;
}
