# The on-screen keyboard's national layouts are data (data/KeyboardLayouts.tsv, written from
# xkb-data by tools/gen_keyboards.py --from-xkb); the build expands and checks them into one
# source file of a small library that the keyboard's code links. A failed check fails the build.
set(GC_KEYBOARD_GENERATED ${CMAKE_BINARY_DIR}/generated/ui/KeyboardLayouts.cpp)
add_custom_command(
    OUTPUT ${GC_KEYBOARD_GENERATED}
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/gen_keyboards.py
            --data ${CMAKE_SOURCE_DIR}/data --out ${CMAKE_BINARY_DIR}/generated
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_keyboards.py ${CMAKE_SOURCE_DIR}/data/KeyboardLayouts.tsv
    COMMENT "Generating the keyboard layouts"
    VERBATIM)
add_library(gc_keyboard_layouts STATIC ${GC_KEYBOARD_GENERATED})
target_include_directories(gc_keyboard_layouts PUBLIC ${CMAKE_SOURCE_DIR})
if(TARGET gc_ui)
    target_link_libraries(gc_ui PUBLIC gc_keyboard_layouts)
endif()

# The generator refuses broken tables, and the checked-in table is what xkb-data gives.
add_test(NAME ui.GenKeyboardsTest
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/ui/vars/GenKeyboardsTest.py)
set_tests_properties(ui.GenKeyboardsTest PROPERTIES LABELS ui)
