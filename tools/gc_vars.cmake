# gc-vars: prints every variable as the program loads it (number;name;class;type;value), and with
# --set writes settings into a stopped device folder through the access layer.
add_executable(gc-vars ${CMAKE_CURRENT_LIST_DIR}/GcVars.cpp)
target_link_libraries(gc-vars PRIVATE gc_analysis gc_results gc_dsfg)
