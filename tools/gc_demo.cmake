# gc-demo: fills a device folder with demonstration archives, logs and runs through the program's writers.
add_executable(gc-demo ${CMAKE_CURRENT_LIST_DIR}/GcDemo.cpp ${CMAKE_CURRENT_LIST_DIR}/DemoRuns.cpp
               ${CMAKE_CURRENT_LIST_DIR}/DemoDsfg.cpp ${CMAKE_CURRENT_LIST_DIR}/DemoMark.cpp)
target_link_libraries(gc-demo PRIVATE gc_dsfg gc_results)
target_include_directories(gc-demo PRIVATE ${CMAKE_SOURCE_DIR})
