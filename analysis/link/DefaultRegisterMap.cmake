# The register map that comes with the program (data/Varian.csv) becomes one generated source
# file, so a fresh device folder gets it without any file beside the program.
set(register_map_csv ${CMAKE_SOURCE_DIR}/data/Varian.csv)
set(register_map_cpp ${CMAKE_BINARY_DIR}/generated/analysis/DefaultRegisterMapText.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${register_map_csv})
file(READ ${register_map_csv} register_map_text)
if(register_map_text MATCHES "\\)gcmap\"")
    message(FATAL_ERROR "data/Varian.csv: holds the text that ends the generated string")
endif()
file(CONFIGURE OUTPUT ${register_map_cpp} CONTENT
"// Generated from data/Varian.csv at configure time; do not edit.
#include \"analysis/link/DefaultRegisterMap.h\"

std::string_view DefaultRegisterMapText()
{
    return R\"gcmap(@register_map_text@)gcmap\";
}
" @ONLY)
target_sources(gc_analysis PRIVATE ${register_map_cpp})
