# The include-circle check (./dev runs it on the tree) finds the circles of small trees.
add_test(NAME tools.CheckIncludeCyclesTest
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/tools/CheckIncludeCyclesTest.py)
set_tests_properties(tools.CheckIncludeCyclesTest PROPERTIES LABELS tools)
