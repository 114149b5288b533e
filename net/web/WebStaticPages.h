#pragma once

#include <span>
#include <string_view>

// The static pages that come with the program: the status page of 400 and the index pages of the
// open and of the protected area.
struct WebStaticPage {
    std::string_view devicePath;
    std::string_view text;
};
std::span<const WebStaticPage> WebStaticPages();

// Writes each page that is missing (in any letter case) into the device folder; pages that exist,
// edited or not, are kept. False when one could not be written (logged on "Webserver"). At
// start-up, before the web server starts.
bool InstallWebStaticPages();
