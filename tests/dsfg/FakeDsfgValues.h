#pragma once

#include "dsfg/values/C_DSfG_Global.h"

#include <cstdint>
#include <map>
#include <utility>

// Value access over plain maps, for the archives and the means: each (value id, stream) has a
// float, an integer, a type letter and a status byte. Unset values read as float 0, type 'F',
// status 0.
class FakeDsfgValues : public C_DSfG_Global {
public:
    using Key = std::pair<int, int>;

    char getValueType(int valueId, int stream) override
    {
        auto it = types.find({valueId, stream});
        return it == types.end() ? 'F' : it->second;
    }
    float getFloat(int valueId, int stream) override { return floats[{valueId, stream}]; }
    std::int32_t getLong(int valueId, int stream) override
    {
        return static_cast<std::int32_t>(ints[{valueId, stream}]);
    }
    std::uint32_t getULong(int valueId, int stream) override { return ints[{valueId, stream}]; }
    bool setFloat(int valueId, int stream, float value) override
    {
        floats[{valueId, stream}] = value;
        return true;
    }
    bool setULong(int valueId, int stream, std::uint32_t value) override
    {
        ints[{valueId, stream}] = value;
        return true;
    }
    std::uint8_t getStatus(int valueId, int stream, std::uint32_t) override
    {
        return statuses[{valueId, stream}];
    }
    bool setStatus(int valueId, int stream, std::uint32_t, std::uint8_t status) override
    {
        statuses[{valueId, stream}] = status;
        return true;
    }

    // Reads that fit into a test macro.
    float F(int valueId, int stream) { return floats[{valueId, stream}]; }
    std::uint32_t I(int valueId, int stream) { return ints[{valueId, stream}]; }
    std::uint8_t S(int valueId, int stream) { return statuses[{valueId, stream}]; }

    std::map<Key, float> floats;
    std::map<Key, std::uint32_t> ints;
    std::map<Key, char> types;
    std::map<Key, std::uint8_t> statuses;
};
