#pragma once

// Attaches the change callbacks of the web server's settings: InterfaceWebserver restarts the
// server, ArchivePassword rewrites the password file, each only while the server exists (both
// reach it through the network services of the links). Once at start-up, before other threads
// run.
void RegisterWebServerCallbacks();
