#pragma once

#include "core/vars/VarDescriptor.h"
#include "core/vars/VarId.h"

#include <cstdint>
#include <span>

// The DSfG value ids 0..464 of each stream and what serves them: a program variable (the variable
// map), or a value cell that the mean values fill (the mean maps: a source variable for type and
// unit, and the cell). Every id is in exactly one of the two. The tables are constant and sorted by
// value id; lookups bisect them. A stream index outside 0..3 reads column 0.

inline constexpr int DSFG_VALUE_ID_COUNT = 465;
inline constexpr int DSFG_STREAM_COUNT = 4;
inline constexpr int DSFG_VALUE_CELL_COUNT = 478;

// How the seconds of a time variable read with representation 7 count: Local ones already are the
// wall clock (written from CurrentLocalTime) and go out as they are; Utc ones are converted to
// the local calendar first. None for variables that hold no time.
enum class DsfgTimeScale : std::uint8_t { None, Local, Utc };

struct DsfgVariableRow {
    std::int32_t valueId;
    VarId vars[DSFG_STREAM_COUNT];
    DsfgTimeScale timeScale = DsfgTimeScale::None;
};

struct DsfgMeanSourceRow {
    std::int32_t valueId;
    VarId vars[DSFG_STREAM_COUNT];
};

enum class DsfgCellKind : std::uint8_t { Float, Integer };

struct DsfgMeanCellRow {
    std::int32_t valueId;
    DsfgCellKind kind;
    // Index into the cells per stream; the ids without a value of their own share one cell.
    std::uint16_t cells[DSFG_STREAM_COUNT];
};

// One value that the mean-value module publishes. Only the DSfG manager thread uses the cells.
struct DsfgValueCell {
    float floatValue = 0.0f;
    std::uint32_t intValue = 0;
    std::uint8_t isFloat = 0;
    std::uint8_t isInteger = 0;
    std::uint8_t valid = 1;
    std::uint8_t status = 1;
};

std::span<const DsfgVariableRow> DsfgVariableMap();
std::span<const DsfgMeanSourceRow> DsfgMeanSourceMap();
std::span<const DsfgMeanCellRow> DsfgMeanCellMap();

// The rows of a value id; null when the id is not in that map.
const DsfgVariableRow* FindDsfgVariableRow(int valueId);
const DsfgMeanSourceRow* FindDsfgMeanSourceRow(int valueId);
const DsfgMeanCellRow* FindDsfgMeanCellRow(int valueId);

// The variable of a value id and stream from the variable map, or from the mean source map; null
// when the id has none there.
const VarDescriptor* DsfgVariableOf(int valueId, int stream);
const VarDescriptor* DsfgMeanSourceOf(int valueId, int stream);
// The cell of a value id and stream; null for an id served by a variable or outside 0..464.
DsfgValueCell* DsfgCellOf(int valueId, int stream);
// Every cell back to its start: value 0, valid 1, status 1, float or integer by its row.
void ResetDsfgValueCells();
