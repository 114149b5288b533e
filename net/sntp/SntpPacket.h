#pragma once

#include <array>
#include <cstdint>
#include <span>

// Seconds between 1900-01-01 (the NTP epoch) and 1970-01-01.
constexpr double NTP_UNIX_OFFSET_SECONDS = 2208988800.0;
constexpr std::size_t SNTP_PACKET_SIZE = 48;

// The program clock (the clock SyncClock moves) as NTP time: seconds since 1900 with
// microseconds. Both names read the same clock, so a correction is never measured twice.
double GetTimeOfDay();
double NtpNow();

// An NTP time as the 64-bit wire timestamp (32 bits of seconds, 32 of fraction). The seconds are
// kept modulo 2^32, so times from 7 February 2036 on wrap into era 1; 0 stays 0 ("not set").
std::uint64_t NtpToTimestamp(double ntpSeconds);
// A wire timestamp as NTP time: a set top bit means era 0 (1968..2036), a clear one era 1
// (2036..2104); the all-zero timestamp is 0.
double NtpFromTimestamp(std::uint64_t timestamp);

// One SNTP message, unpacked. Times are NTP time (seconds since 1900) as doubles.
struct SntpPacket {
    std::uint8_t leap = 0;
    std::uint8_t version = 0;
    std::uint8_t mode = 0;
    std::uint8_t stratum = 0;
    std::int8_t poll = 0;
    std::int8_t precision = 0;
    double rootDispersion = 0; // seconds
    double reference = 0;
    double originate = 0;
    double receive = 0;
    double transmit = 0;
    double arrival = 0; // local time when the reply was unpacked
    double sent = 0;    // the transmit time of our request, to match the reply's originate

    // A client request (version 3, mode 3, stratum 15, poll 8) sent at now.
    void InitRequest(double now);
    std::array<std::uint8_t, SNTP_PACKET_SIZE> Pack() const;
    // Reads the first 48 bytes; false when there are fewer. Arrival becomes arrivalTime.
    [[nodiscard]] bool Unpack(std::span<const std::uint8_t> bytes, double arrivalTime);
};
