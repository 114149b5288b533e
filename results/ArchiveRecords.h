#pragma once

#include "core/ByteReader.h"
#include "core/ByteWriter.h"

#include <array>
#include <cstdint>

// The record layouts of the archive files. Every file is little-endian and written field by
// field; the sizes below are the on-disk sizes, independent of the compiler's struct layout.

constexpr int ARCHIVE_COMPONENTS = 20;
constexpr int ARCHIVE_USER_CHANNELS = 20;

// The 20-byte header at offset 0 of every ring archive.
struct ArchiveHeader {
    static constexpr std::uint32_t SIZE = 20;

    std::uint32_t empty = 1; // 1: no entry; 0: at least one
    std::uint32_t maxentries = 0;
    std::uint32_t oldest = 0;
    std::uint32_t newest = 0;
    std::uint32_t entrysize = 0;

    // The number of valid entries: 0 when empty, all once the ring wrapped.
    std::uint32_t Count() const;
    // The header after one more entry: the next slot becomes the newest, and in a full ring the
    // oldest moves on past it.
    ArchiveHeader Advanced() const;

    void Encode(ByteWriter& out) const;
    void Decode(ByteReader& in);
    bool operator==(const ArchiveHeader&) const = default;
};

// One analysis (analysis archives) or one period average (hour, gas-day, gas-month archives).
struct ArchiveRecord {
    static constexpr std::uint32_t SIZE = 336;

    std::int64_t time = 0; // local-time seconds: the run, or the start of the period
    std::uint32_t countges = 0;
    std::uint32_t countok = 0;
    std::uint32_t stream = 0; // ArchiveStream 1..7
    float Ho = 0;
    float Wo = 0;
    float Rhon = 0;
    float DV = 0;
    float Hu = 0;
    float Wu = 0;
    float Zn = 0;
    float Mz = 0;
    float UnNormSum = 0;
    std::array<float, ARCHIVE_COMPONENTS> Conc{};
    std::array<float, ARCHIVE_USER_CHANNELS> User{};
    std::array<std::uint16_t, ARCHIVE_USER_CHANNELS> UserReg{};
    std::array<std::uint32_t, ARCHIVE_USER_CHANNELS> UserCount{};

    void Encode(ByteWriter& out) const;
    void Decode(ByteReader& in);
    bool operator==(const ArchiveRecord&) const = default;
};

// One run of the calibration gas.
struct CalExtRecord {
    static constexpr std::uint32_t SIZE = 692;

    std::int64_t time = 0;
    float Ho = 0;
    float Wo = 0;
    float Rhon = 0;
    float DV = 0;
    float Hu = 0;
    float Wu = 0;
    float Zn = 0;
    float Mz = 0;
    float UnNormSum = 0;
    std::array<float, ARCHIVE_COMPONENTS> Conc{};
    std::array<float, ARCHIVE_COMPONENTS> Area{};
    std::array<float, ARCHIVE_COMPONENTS> RT{};
    std::array<float, ARCHIVE_COMPONENTS> RTZ{};
    std::array<float, ARCHIVE_COMPONENTS> RF{};
    std::array<float, ARCHIVE_COMPONENTS> RFZ{};
    std::array<float, ARCHIVE_COMPONENTS> StartTime{};
    std::array<float, ARCHIVE_COMPONENTS> EndTime{};
    std::int32_t CalSumArea = 0;
    float CalSumDeviation = 0;

    void Encode(ByteWriter& out) const;
    void Decode(ByteReader& in);
    bool operator==(const CalExtRecord&) const = default;
};
