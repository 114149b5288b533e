# The static pages that come with the program (data/web/) become one generated source file, so a
# fresh device folder gets them without any file beside the program.
set(static_pages
    "\\\\SDCARD\\\\htdocs\\\\badrequest.html|htdocs/badrequest.html"
    "\\\\SDCARD\\\\WWW\\\\index.html|WWW/index.html"
    "\\\\SDCARD\\\\htdocs\\\\protected\\\\index.html|htdocs/protected/index.html")
set(static_pages_cpp ${CMAKE_BINARY_DIR}/generated/net/WebStaticPagesText.cpp)
set(static_pages_entries "")
foreach(page IN LISTS static_pages)
    string(REPLACE "|" ";" parts "${page}")
    list(GET parts 0 device_path)
    list(GET parts 1 source)
    set(source ${CMAKE_SOURCE_DIR}/data/web/${source})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(READ ${source} text)
    if(text MATCHES "\\)gcpage\"")
        message(FATAL_ERROR "${source}: holds the text that ends the generated string")
    endif()
    string(APPEND static_pages_entries "    {\"${device_path}\", R\"gcpage(${text})gcpage\"},\n")
endforeach()
file(CONFIGURE OUTPUT ${static_pages_cpp} CONTENT
"// Generated from data/web/ at configure time; do not edit.
#include \"net/web/WebStaticPages.h\"

std::span<const WebStaticPage> WebStaticPages()
{
    static const WebStaticPage pages[] = {
@static_pages_entries@    };
    return pages;
}
" @ONLY)
target_sources(gc_net PRIVATE ${static_pages_cpp})
