#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdlib.h>
#include <string>
#include <system_error>

// A fuzz target's own temporary folder, made on first use and removed with everything in it when
// the process ends normally (libFuzzer ends with exit(), the corpus replayer returns from main()).
// Keep it in a function-local static so that it lives until then; a folder that cannot be made
// ends the run. In memory: in /dev/shm when there is one, for targets that write and sync files
// on every input (a disk would make each input cost milliseconds).
class FuzzTempFolder {
public:
    enum class Place { Temp, Memory };

    explicit FuzzTempFolder(const std::string& name, Place place = Place::Temp)
    {
        std::error_code ec;
        auto base = std::filesystem::temp_directory_path(ec);
        std::error_code shm;
        if (place == Place::Memory && std::filesystem::is_directory("/dev/shm", shm)) {
            base = "/dev/shm";
            ec.clear();
        }
        std::string pattern = (base / ("gc-fuzz-" + name + "-XXXXXX")).string();
        if (ec || ::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_path = pattern;
    }
    ~FuzzTempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    FuzzTempFolder(const FuzzTempFolder&) = delete;
    FuzzTempFolder& operator=(const FuzzTempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};
