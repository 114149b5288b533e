#pragma once

#include <array>
#include <cstdint>
#include <string>

struct VarDescriptor;

// The variables the result pages show, per result set: the time and stream of the analysis, the
// nine gas-quality results and the twenty components. The table is built once from the variable
// database by number; it holds no value of its own. Any thread after the first call; the first
// call is made at start-up (CheckResultPageTable) before other threads read it.
enum class ResultSet : int {
    All = 0,
    S1 = 1,
    S2 = 2,
    S3 = 3,
    S4 = 4,
    Ref = 5,
    Cal = 6,
};
constexpr int RESULT_SET_COUNT = 7;
constexpr int RESULT_VALUE_COUNT = 9;
constexpr int RESULT_COMPONENT_COUNT = 20;
// Rows of one set: time, stream, results 0..8, components 0..19.
constexpr int RESULT_TABLE_ROWS = 2 + RESULT_VALUE_COUNT + RESULT_COMPONENT_COUNT;
constexpr int RESULT_ROW_TIME = 0;
constexpr int RESULT_ROW_STREAM = 1;
constexpr int RESULT_ROW_FIRST_VALUE = 2;
constexpr int RESULT_ROW_FIRST_COMPONENT = RESULT_ROW_FIRST_VALUE + RESULT_VALUE_COUNT;

// The variable number of a row of set 0..6 (row as above); 0 outside the table.
std::uint16_t ResultPageNumber(int set, int row);
// The variable name the row must have: "Messzeit_S1", "Ho_Ref", "Concentration_S3_5".
std::string ResultPageName(int set, int row);

// The descriptors of a set's rows; a set outside 0..6 reads ALL. A row whose number does not
// resolve is null (CheckResultPageTable reports it).
const std::array<const VarDescriptor*, RESULT_TABLE_ROWS>& ResultPageVariables(int set);
// The descriptor of a gas-quality result k (0..8) or component c (0..19) of a set; null as above
// and for an index outside its range.
const VarDescriptor* ResultVariable(int set, int k);
const VarDescriptor* ComponentVariable(int set, int c);

// The start-up check: every number resolves and the variable found carries the row's name. False
// with a log line naming the first rows that fail.
[[nodiscard]] bool CheckResultPageTable(std::string* errorText = nullptr);
