# gc_add_library_at(<name> <dir> [RECURSE] [DEPS targets...] [PRIVATE_DEPS targets...])
# A static library gc_<name> from every .cpp directly in <dir>, or in <dir> and its sub-folders
# with RECURSE (a folder whose groups are sub-folders of one library, as core/ is). A sub-folder
# with a CMakeLists.txt of its own is a library of its own (dsfg/pages) and is left out. A "/" in
# name becomes "_" (gc_dsfg_pages).
function(gc_add_library_at name dir)
    cmake_parse_arguments(ARG "RECURSE" "" "DEPS;PRIVATE_DEPS" ${ARGN})
    string(REPLACE "/" "_" name ${name})
    if(ARG_RECURSE)
        set(glob GLOB_RECURSE)
    else()
        set(glob GLOB)
    endif()
    file(${glob} srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
    file(${glob} hdrs CONFIGURE_DEPENDS ${dir}/*.h)
    if(ARG_RECURSE)
        file(GLOB_RECURSE own_libraries CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
        foreach(lib IN LISTS own_libraries)
            get_filename_component(lib_dir ${lib} DIRECTORY)
            list(FILTER srcs EXCLUDE REGEX "^${lib_dir}/")
            list(FILTER hdrs EXCLUDE REGEX "^${lib_dir}/")
        endforeach()
    endif()
    add_library(gc_${name} STATIC ${srcs} ${hdrs})
    target_include_directories(gc_${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(gc_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# gc_add_library(<folder> [DEPS ...]): one library per source folder, called from that folder's
# CMakeLists.txt; <folder> is its path below the top (dsfg/pages gives gc_dsfg_pages). DEPS name the lower folders' targets; that list is what keeps links downward-only.
function(gc_add_library folder)
    gc_add_library_at(${folder} ${CMAKE_CURRENT_SOURCE_DIR} ${ARGN})
endfunction()

# gc_thread_guard(<suite> <var>): the ctest properties for a test program that the ThreadSanitizer
# build could make: one outside GC_THREADED_SUITES gets GC_UNTHREADED_SUITE, and the test main
# then fails it when it has started a thread (tests/support/main/TestMain.cpp).
function(gc_thread_guard suite var)
    if(suite IN_LIST GC_THREADED_SUITES)
        set(${var} "" PARENT_SCOPE)
    else()
        set(${var} ENVIRONMENT GC_UNTHREADED_SUITE=${suite} PARENT_SCOPE)
    endif()
endfunction()

# gc_add_tests(<folder>): every tests/<name>/*Test.cpp, in sub-folders too, goes into the one test
# program test_<name> of the folder, linked with gc_<name>, where <name> is <folder> with "/" as
# "_" (dsfg/pages: tests/dsfg_pages, gc_dsfg_pages, label dsfg_pages); a file named in
# GC_OWN_PROGRAM_TESTS (<name>_<file name>) is a program test_<name>_<file name> of its own. ctest
# lists each file's tests apart (the test main's @<path> filter), each test still a process of its
# own, with the label <folder>. A file is a suite <name>_<file name>: in the ThreadSanitizer build
# only those named in GC_THREADED_SUITES are built, and one of a folder without Qt that starts a
# thread fails when it is not named there. Every Fuzz*.cpp there is a fuzz target linked with
# gc_<name> (gc_add_fuzzer).
function(gc_add_tests path)
    string(REPLACE "/" "_" folder ${path})
    set(dir ${CMAKE_SOURCE_DIR}/tests/${folder})
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/*Test.cpp)
    set(grouped "")
    foreach(src IN LISTS tests)
        get_filename_component(name ${src} NAME_WE)
        if(GC_SANITIZE STREQUAL "thread" AND NOT ${folder}_${name} IN_LIST GC_THREADED_SUITES)
            continue()
        endif()
        if(${folder}_${name} IN_LIST GC_OWN_PROGRAM_TESTS)
            gc_add_test_program(${path} test_${folder}_${name} ${src})
            gc_discover_file_tests(${path} test_${folder}_${name} ${src})
        else()
            list(APPEND grouped ${src})
        endif()
    endforeach()
    if(grouped)
        gc_add_test_program(${path} test_${folder} ${grouped})
        foreach(src IN LISTS grouped)
            gc_discover_file_tests(${path} test_${folder} ${src})
        endforeach()
    endif()
    file(GLOB_RECURSE fuzzers CONFIGURE_DEPENDS ${dir}/Fuzz*.cpp)
    foreach(src IN LISTS fuzzers)
        gc_add_fuzzer(${folder} ${src} LIBRARIES gc_${folder})
    endforeach()
endfunction()

# gc_add_test_program(<folder> <exe> <sources>...): a test program of the folder's test sources.
function(gc_add_test_program path exe)
    string(REPLACE "/" "_" folder ${path})
    add_executable(${exe} ${ARGN})
    target_compile_options(${exe} PRIVATE ${GC_TEST_COMPILE_OPTIONS})
    target_link_libraries(${exe} PRIVATE gc_${folder} gc_testsupport GTest::gmock)
    # Widget tests drive with QTest and wait with QSignalSpy.
    if(path IN_LIST GC_QT_FOLDERS)
        target_link_libraries(${exe} PRIVATE gc_testmain_qt Qt6::Test)
        target_precompile_headers(${exe} REUSE_FROM gc_testmain_qt)
    else()
        target_link_libraries(${exe} PRIVATE gc_testmain)
        target_precompile_headers(${exe} REUSE_FROM gc_testmain)
    endif()
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endfunction()

# gc_discover_file_tests(<folder> <exe> <source>): the ctest tests of one test file in program
# <exe>, one per test, labelled <folder>, with the thread guard of the file's suite; those of a file
# named in GC_LONG_TEST_FILES start before the others.
function(gc_discover_file_tests path exe src)
    string(REPLACE "/" "_" folder ${path})
    get_filename_component(name ${src} NAME_WE)
    set(guard "")
    if(NOT path IN_LIST GC_QT_FOLDERS)
        gc_thread_guard(${folder}_${name} guard)
    endif()
    # ctest starts the tests of higher cost first; without it, a test that takes minutes could
    # start last and hold up the whole run.
    set(cost "")
    if(${folder}_${name} IN_LIST GC_LONG_TEST_FILES)
        set(cost COST 1000)
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    gtest_discover_tests(${exe}
        DISCOVERY_MODE PRE_TEST
        TEST_FILTER "@${rel}"
        PROPERTIES LABELS "${folder}" SKIP_RETURN_CODE 77 ${guard} ${cost})
endfunction()

# gc_add_fuzzer(<folder> <source> LIBRARIES <libraries>... [SOURCES <more sources>...]): the fuzz
# target <source> (tests/<folder>/.../Fuzz<Name>.cpp, with product sources its libraries lack),
# compiled once for both of its programs: (not under ThreadSanitizer) a replayer of its checked-in
# corpus corpus/<Name>/ beside it that also fails when the target leaves anything in the temporary
# directory, and in a fuzzer build the libFuzzer program fuzz_<folder>_<Name>, which ./dev test
# runs briefly from its corpus. The target's own code is compiled as the test programs' is; the
# libraries it drives keep the flags of the build type.
function(gc_add_fuzzer folder src)
    cmake_parse_arguments(ARG "" "" "LIBRARIES;SOURCES" ${ARGN})
    get_filename_component(name ${src} NAME_WE)
    get_filename_component(srcdir ${src} DIRECTORY)
    if(GC_SANITIZE STREQUAL "thread")
        return()
    endif()
    set(target fuzztarget_${folder}_${name})
    add_library(${target} OBJECT ${src} ${ARG_SOURCES})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
    target_compile_options(${target} PRIVATE ${GC_FUZZ_TARGET_COMPILE_OPTIONS})

    set(exe replay_${folder}_${name})
    add_executable(${exe})
    target_link_libraries(${exe} PRIVATE ${target} gc_fuzz_replay_main ${ARG_LIBRARIES})
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME ${folder}.${name}.replay
             COMMAND /bin/sh ${CMAKE_SOURCE_DIR}/tests/support/fuzz/replay.sh
                     $<TARGET_FILE:${exe}> ${srcdir}/corpus/${name})
    set_tests_properties(${folder}.${name}.replay PROPERTIES LABELS "${folder};fuzz")

    if(GC_FUZZ)
        set(exe fuzz_${folder}_${name})
        add_executable(${exe})
        target_link_libraries(${exe} PRIVATE ${target} ${ARG_LIBRARIES})
        target_link_options(${exe} PRIVATE -fsanitize=fuzzer,address,undefined)
        set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
        add_dependencies(gc_fuzzers ${exe})
    endif()
endfunction()
