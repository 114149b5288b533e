#pragma once

// Makes every test of the program start as it does in a program of its own: after each test the
// card in memory is taken out (the files are on disk again, and the next test that switches the
// card on gets an empty one), the variables' callbacks are taken off (a test attaches those it
// needs) and the zone of the time conversions is the program's first again. A test that leaves a
// file open on the card fails. Installed by the test programs' main.
void RunEachTestAlone();
