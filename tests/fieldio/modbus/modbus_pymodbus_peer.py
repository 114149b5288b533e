#!/usr/bin/python3
"""pymodbus as the master of the Modbus slave tests, without a transport.

  requests          prints one line per request: framer, name, table, frame in hex
  decode FILE       reads lines "framer name reply-hex" and prints "framer name decoded"

Values are decoded as pymodbus decodes them: big-endian bytes, little-endian word order.
"""
import sys

from pymodbus.bit_read_message import ReadCoilsRequest, ReadDiscreteInputsRequest
from pymodbus.bit_write_message import WriteSingleCoilRequest
from pymodbus.constants import Endian
from pymodbus.factory import ClientDecoder
from pymodbus.framer.ascii_framer import ModbusAsciiFramer
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.payload import BinaryPayloadBuilder, BinaryPayloadDecoder
from pymodbus.register_read_message import ReadHoldingRegistersRequest
from pymodbus.register_write_message import WriteMultipleRegistersRequest

FRAMERS = {'rtu': ModbusRtuFramer, 'ascii': ModbusAsciiFramer}


def registers(build):
    builder = BinaryPayloadBuilder(byteorder=Endian.Big, wordorder=Endian.Little)
    build(builder)
    return builder.to_registers()


def decoder(response):
    return BinaryPayloadDecoder.fromRegisters(response.registers, byteorder=Endian.Big,
                                              wordorder=Endian.Little)


# name: (table, request, how the reply is shown)
REQUESTS = {
    'read_float': ('builtin', ReadHoldingRegistersRequest(10994, 2, unit=1),
                   lambda r: repr(decoder(r).decode_32bit_float())),
    'write_float': ('builtin', WriteMultipleRegistersRequest(
        10996, registers(lambda b: b.add_32bit_float(-7.25)), unit=1),
                    lambda r: f'{r.address} {r.count}'),
    'read_double': ('list', ReadHoldingRegistersRequest(300, 4, unit=1),
                    lambda r: repr(decoder(r).decode_64bit_float())),
    'write_double': ('list', WriteMultipleRegistersRequest(
        300, registers(lambda b: b.add_64bit_float(0.15625)), unit=1),
                     lambda r: f'{r.address} {r.count}'),
    'read_coils': ('builtin', ReadCoilsRequest(0, 5, unit=1),
                   lambda r: ''.join('1' if b else '0' for b in r.bits[:5])),
    'read_inputs': ('builtin', ReadDiscreteInputsRequest(0, 5, unit=1),
                    lambda r: ''.join('1' if b else '0' for b in r.bits[:5])),
    'acknowledge': ('builtin', WriteSingleCoilRequest(1, False, unit=1),
                    lambda r: f'{r.address} {r.value}'),
    'no_row': ('builtin', WriteMultipleRegistersRequest(2, [1], unit=1),
               lambda r: f'exception {r.exception_code}'),
}


def print_requests():
    for framer_name, framer in FRAMERS.items():
        for name, (table, request, _) in REQUESTS.items():
            frame = framer(ClientDecoder()).buildPacket(request)
            print(framer_name, name, table, frame.hex())


def decode(path):
    with open(path, encoding='ascii') as replies:
        for line in replies:
            framer_name, name, reply = line.split()
            responses = []
            framer = FRAMERS[framer_name](ClientDecoder())
            framer.processIncomingPacket(bytes.fromhex(reply), responses.append, unit=1)
            if len(responses) != 1:
                print(framer_name, name, 'undecodable')
                continue
            response = responses[0]
            if response.function_code & 0x80:
                print(framer_name, name, f'exception {response.exception_code}')
            else:
                print(framer_name, name, REQUESTS[name][2](response))


if __name__ == '__main__':
    if sys.argv[1:] == ['requests']:
        print_requests()
    elif len(sys.argv) == 3 and sys.argv[1] == 'decode':
        decode(sys.argv[2])
    else:
        sys.exit(__doc__)
