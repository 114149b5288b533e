#!/usr/bin/python3
"""A fieldbus coupler for the system tests: a pymodbus RTU server on a pseudo-terminal (the I/O-board
simulator's channel 1) with 2 analog inputs, 16 digital inputs, 4 analog outputs and 8 digital
outputs. pymodbus's own serial server needs pyserial-asyncio; this one drives pymodbus's RTU
framer and data store on the raw line instead.

Usage: wago_coupler.py LINE [ADDRESS...]. Prints "ready" once it serves, then for every request
"<address> read START COUNT" or "<address> write START W1 W2 ...". Input words: 32767 and 0x0102 for
the analog inputs, then 0x5A5A for the digital ones."""
import os
import select
import sys
import termios
import tty

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.factory import ServerDecoder
from pymodbus.transaction import ModbusRtuFramer

INPUT_WORDS = [32767, 0x0102, 0x5A5A]
CONFIG = {0x1022: 4 * 16, 0x1023: 2 * 16, 0x1024: 8, 0x1025: 16}  # AO, AI bits; DO, DI count
WATCHDOG_STATE = 0x1004
VERSION = 0x2010


def make_store():
    block = ModbusSequentialDataBlock(0, [0] * 0x2100)
    block.setValues(0, INPUT_WORDS)
    for reg, value in CONFIG.items():
        block.setValues(reg, [value])
    block.setValues(WATCHDOG_STATE, [1])
    block.setValues(VERSION, [0x0107])
    return ModbusSlaveContext(hr=block, ir=block, zero_mode=True)


def main(line, addresses):
    fd = os.open(line, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)
    store = make_store()
    context = ModbusServerContext(slaves={a: store for a in addresses}, single=False)
    framer = ModbusRtuFramer(ServerDecoder())

    def serve(request):
        unit = request.unit_id
        if request.function_code == 16:
            print(unit, 'write', request.address, *request.values, flush=True)
        elif request.function_code in (3, 4):
            print(unit, 'read', request.address, request.count, flush=True)
        response = request.execute(context[unit])
        response.unit_id = unit
        response.transaction_id = request.transaction_id
        os.write(fd, framer.buildPacket(response))

    print('ready', flush=True)
    while True:
        select.select([fd], [], [])
        data = os.read(fd, 512)
        if not data:
            return
        framer.processIncomingPacket(data, serve, addresses)


if __name__ == '__main__':
    main(sys.argv[1], [int(a) for a in sys.argv[2:]] or [1])
