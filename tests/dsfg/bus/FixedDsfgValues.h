#pragma once

#include "dsfg/values/C_DSfG_Global.h"

#include <cstddef>
#include <cstring>

// Values without the variables behind them: every value, name and unit is the same text, and a
// write changes nothing. (Converting the variables' own names and units for each of the thousands
// of rows a range query walks cost a fifth of each input of the bus's fuzz targets; their texts
// are the values' tests' job.)
class FixedDsfgValues : public C_DSfG_Global {
public:
    bool read(int, int, int, char* buffer, std::size_t size) override
    {
        return Put("1.5", buffer, size);
    }
    bool getPlaintext(int, int, char* buffer, std::size_t size) override
    {
        return Put("Druck", buffer, size);
    }
    bool getUnit(int, int, char* buffer, std::size_t size) override
    {
        return Put("bar", buffer, size);
    }
    bool write(int, int, int, const char*) override { return false; }
    void write(const char*, const char*, int, int, int, const char*) override {}

private:
    static bool Put(const char* text, char* buffer, std::size_t size)
    {
        const std::size_t length = std::strlen(text);
        if (size <= length)
            return false;
        std::memcpy(buffer, text, length + 1);
        return true;
    }
};
