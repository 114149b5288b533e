#pragma once

// A TCP port free on loopback now (0 when none could be found): for a server that a test starts
// on a fixed port. Another process may take it before the server does; tests that bind port 0
// and read the port back need no such guess.
int FreeLoopbackPort();
