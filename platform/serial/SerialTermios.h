#pragma once

#include "platform/serial/SerialPort.h"

#include <termios.h>

// Turns tio into raw mode with the settings' speed and framing, receiver on, modem control lines
// ignored and no flow control. False, tio untouched, for a value SerialPort does not offer.
// Apart from SerialPort, for tests: a pseudo-terminal keeps the speed and stop bits it is given
// but forces 8 data bits without parity, so the framing is checked here.
[[nodiscard]] bool FillSerialTermios(const SerialLineSettings& settings, termios& tio);
