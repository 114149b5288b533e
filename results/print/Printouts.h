#pragma once

#include "results/AnalysisResult.h"
#include "results/ArchiveRecords.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The texts the data printer sends to its serial printer. Every composer returns the complete
// printer bytes of one printout: Windows-1252, every line ended by CR LF, the approval marker
// (byte 0xA7) already turned into '*'. Texts are converted before they are padded, so field
// widths count printer bytes; a text wider than its field is printed whole and shifts the rest
// of the line. Numbers never depend on the host locale. The composers read no variable: the
// labels and header fields are gathered first (CurrentPrintoutLabels, CurrentPageHeader), so
// one job prints with one language throughout.

// The labels of one job's printouts, in printer bytes.
struct PrintoutLabels {
    bool german = true; // fixed texts German (Language 0) or English
    // Display names of PrintComp_0 .. PrintComp_19 and PrintVals_0 .. PrintVals_7.
    std::array<std::string, COMPONENT_COUNT> components;
    std::array<std::string, 8> values;
    std::string fault; // the label of HEAD_20_1
};

// The fields of a page header, in printer bytes.
struct PageHeaderFields {
    bool german = true;
    std::string locationLabel; // label of Messort
    std::string location;
    std::string deviceNoLabel; // label of DeviceNo
    std::string serialNumber;  // CpSerialNumber
    std::string deviceTypeLabel;
    std::string deviceType;
    std::string dateLabel; // label of HV_Time_S1
    std::string date;      // the last 10 characters of CurrentLocalTime as text
    std::string unitHs;    // choice texts of UnitHs and UnitRhon
    std::string unitRhon;
};

// The figures of an analysis or period block. Ho, Hu, Wo and Wu in the unit shown (divided by
// FactorHs).
struct PrintedFigures {
    ComponentFloats conc{};
    float Ho = 0;
    float Hu = 0;
    float Rhon = 0;
    float DV = 0;
    float Wo = 0;
    float Wu = 0;
    float unNormSum = 0;
    float Mz = 0;
};

// The count and time of a period block.
struct PeriodCounts {
    int countok = 0;
    int countges = 0;
};

// From the language table and variables, in the current language.
PrintoutLabels CurrentPrintoutLabels();
PageHeaderFields CurrentPageHeader();
// A time as variables of type 'Z' show it ("%H:%M:%S %d.%m.%Y"), in printer bytes.
std::string PrintTimeText(std::int64_t localSeconds);
// A run's printed figures: its raw concentrations and, for the energy values, the shown unit.
PrintedFigures AnalysisFigures(const AnalysisResult& result, float factorHs);

// Every byte 0xA7 (the approval marker "§") becomes '*'.
void ReplaceByte(std::string& text);

// The page header, 7 lines beginning with a form feed; page 0..9999.
std::string PrintHeader(const PageHeaderFields& header, int page);
// The long analysis block (8 lines) with the fault line for letter 'F' or 'Q'.
std::string PrintAnalysis(const PrintoutLabels& labels, char letter, std::string_view time,
                          int stream, const PrintedFigures& figures,
                          std::span<const std::uint32_t> faults);
// The short analysis block, 4 lines, letter 't', no fault line.
std::string PrintAnalysisShort(const PrintoutLabels& labels, std::string_view time, int stream,
                               const PrintedFigures& figures);
// The period blocks of stream 1..4 (8 lines and the fault line as the long block).
std::string PrintHourValues(const PrintoutLabels& labels, char letter, std::string_view time,
                            int stream, PeriodCounts counts, const PrintedFigures& figures,
                            std::span<const std::uint32_t> faults);
std::string PrintDayValues(const PrintoutLabels& labels, char letter, std::string_view time,
                           int stream, PeriodCounts counts, const PrintedFigures& figures,
                           std::span<const std::uint32_t> faults);
std::string PrintMonthValues(const PrintoutLabels& labels, char letter, std::string_view time,
                             int stream, PeriodCounts counts, const PrintedFigures& figures,
                             std::span<const std::uint32_t> faults);
// The reports after a regular and a basic calibration series, 29 lines, letter 'C'.
std::string PrintCalibration(const PrintoutLabels& labels, std::string_view time,
                             const CalExtRecord& record);
std::string PrintBasicCalibration(const PrintoutLabels& labels, std::string_view time,
                                  const CalExtRecord& record);
// The fault line: for 'F' the came codes, for 'Q' the went codes, each followed by ", ";
// nothing for another letter.
std::string PrintStatusChanges(const PrintoutLabels& labels, char letter,
                               std::span<const std::uint32_t> codes);
