# gc-demo: fills a device folder with demonstration archives and logs through the program's writers.
add_executable(gc-demo ${CMAKE_CURRENT_LIST_DIR}/GcDemo.cpp)
target_link_libraries(gc-demo PRIVATE gc_results)
