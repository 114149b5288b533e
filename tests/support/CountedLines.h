#pragma once

#include <regex>
#include <string>
#include <vector>

// A counted line without the times a held line adds (", hh:mm:ss to hh:mm:ss" inside its count,
// or " (at hh:mm:ss)" after a single event), for tests that check the counts and texts while the
// times are checked where the counted log is tested.
inline std::string WithoutEventTimes(const std::string& line)
{
    static const std::regex inCount{R"(, (at )?\d\d:\d\d:\d\d( to \d\d:\d\d:\d\d)?\)$)"};
    static const std::regex alone{R"( \((at )?\d\d:\d\d:\d\d( to \d\d:\d\d:\d\d)?\)$)"};
    if (std::regex_search(line, inCount))
        return std::regex_replace(line, inCount, ")");
    return std::regex_replace(line, alone, "");
}

inline std::vector<std::string> WithoutEventTimes(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const std::string& line : lines)
        out.push_back(WithoutEventTimes(line));
    return out;
}
