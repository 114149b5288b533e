# The DSfG tables are data (data/DsfgDirectory.tsv, data/DsfgGroups.tsv); the build expands and
# checks them into one small library that the DSfG library links. A failed check fails the build.
if(TARGET gc_dsfg)
    set(GC_DSFG_GENERATED
        ${CMAKE_BINARY_DIR}/generated/dsfg/DsfgDirectoryTables.cpp
        ${CMAKE_BINARY_DIR}/generated/dsfg/DsfgGroupTable.cpp)
    add_custom_command(
        OUTPUT ${GC_DSFG_GENERATED}
        COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/gen_dsfg.py
                --data ${CMAKE_SOURCE_DIR}/data --out ${CMAKE_BINARY_DIR}/generated
        DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_dsfg.py ${CMAKE_SOURCE_DIR}/tools/generated_file.py
                ${CMAKE_SOURCE_DIR}/data/DsfgDirectory.tsv
                ${CMAKE_SOURCE_DIR}/data/DsfgGroups.tsv
        COMMENT "Generating the DSfG directory and archive group tables"
        VERBATIM)
    add_library(gc_dsfg_tables STATIC ${GC_DSFG_GENERATED})
    target_include_directories(gc_dsfg_tables PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(gc_dsfg PUBLIC gc_dsfg_tables)

    # The generator refuses tables that lost or changed rows.
    add_test(NAME dsfg.GenDsfgTest
             COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/dsfg/tables/GenDsfgTest.py)
    set_tests_properties(dsfg.GenDsfgTest PROPERTIES LABELS dsfg)
endif()
