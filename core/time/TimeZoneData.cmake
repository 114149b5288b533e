# The time-zone table is data (data/TimeZones.tsv, written by tools/gen_timezones.py); it becomes
# one generated source file. A malformed row fails the configure step.
set(tz_tsv ${CMAKE_SOURCE_DIR}/data/TimeZones.tsv)
set(tz_cpp ${CMAKE_BINARY_DIR}/generated/core/time/TimeZoneData.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tz_tsv})
file(STRINGS ${tz_tsv} tz_lines ENCODING UTF-8)
set(tz_rows "")
set(tz_count 0)
foreach(line IN LISTS tz_lines)
    if(line MATCHES "^#")
        continue()
    endif()
    if(NOT line MATCHES "^([0-9]+)\t([^\t\"\\\\]+)\t([^\t\"\\\\]+)\t([^\t\"\\\\]+)\t([0-9a-f]+)\t")
        message(FATAL_ERROR "data/TimeZones.tsv: malformed row: ${line}")
    endif()
    if(NOT CMAKE_MATCH_1 EQUAL tz_count)
        message(FATAL_ERROR "data/TimeZones.tsv: row ${CMAKE_MATCH_1} out of order")
    endif()
    string(LENGTH "${CMAKE_MATCH_5}" tz_hex_length)
    if(NOT tz_hex_length EQUAL 88)
        message(FATAL_ERROR "data/TimeZones.tsv: row ${CMAKE_MATCH_1}: TZI is not 44 bytes")
    endif()
    string(APPEND tz_rows "    {\"${CMAKE_MATCH_2}\", \"${CMAKE_MATCH_3}\", \"${CMAKE_MATCH_4}\", \"${CMAKE_MATCH_5}\"},\n")
    math(EXPR tz_count "${tz_count} + 1")
endforeach()
file(CONFIGURE OUTPUT ${tz_cpp} CONTENT "#include \"core/time/TimeZoneData.h\"

const TimeZoneRecord TIME_ZONE_RECORDS[] = {
${tz_rows}};

const int TIME_ZONE_RECORD_COUNT = ${tz_count};
")
target_sources(gc_core PRIVATE ${tz_cpp})

# The generator writes yearly rules only where they give the zone's changes (its own test on
# made-up zones).
add_test(NAME core.GenTimezonesTest
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/core/GenTimezonesTest.py)
set_tests_properties(core.GenTimezonesTest PROPERTIES LABELS core)
