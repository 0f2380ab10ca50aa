#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/corpus from the frames the tests use."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def frame(opcode, params, tags=None, count=None):
    header = 15 + 9 * len(params)
    total = header + sum(len(p) for p in params)
    out = struct.pack('<ihiiB', total, 78, 20090218, opcode,
                      len(params) if count is None else count)
    offset = header
    for i, p in enumerate(params):
        out += struct.pack('<Bii', opcode if tags is None else tags[i], offset, len(p))
        offset += len(p)
    return out + b''.join(params)


def response(code, answer):
    return frame(14, [struct.pack('<i', code), answer])


def write(folder, name, data):
    path = os.path.join(HERE, 'corpus', folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), 'wb') as f:
        f.write(data)


def response_seeds():
    ok = response(0, b'MEUCIQDsignature==')
    failing = response(9001, b'server says no')
    big = response(0, bytes(range(256)) * 80)
    out_of_frame = bytearray(ok)
    out_of_frame[29:33] = struct.pack('<i', 4096)
    # A script byte v cuts a piece of at most v // 2 + 1 bytes (254 and 255 a
    # receive's worth), received in place when v is even and fed when odd.
    streams = {
        'text': (0, b'', ok),
        'failure-code': (0, b'', failing),
        'short-code': (0, b'', frame(14, [b'\x05\x01', b'text'])),
        'empty-code': (0, b'', frame(14, [b'', b'text'])),
        'empty-answer': (0, b'', response(0, b'')),
        'one-param': (0, b'', frame(14, [struct.pack('<i', 0)])),
        'ten-then-twenty': (0, b'\x12', response(0, b'x' * 6)),
        'first-piece-three': (0, b'\x04', ok),
        'length-fed-in-two': (0, b'\x03\x03', ok),
        'two-frames': (0, b'', ok + failing),
        'two-frames-fed': (0, b'\xff', ok + failing),
        'declares-two': (0, b'', struct.pack('<i', 2) + ok[4:]),
        'declares-negative': (0, b'', struct.pack('<i', -5) + ok[4:]),
        'closed-half-way': (0, b'', ok[:len(ok) // 2]),
        'descriptor-outside': (0, b'', bytes(out_of_frame)),
        'large-in-pieces': (0, b'\x02\xfa\xfe\x1c', big),
        'large-fed': (0, b'\x03\xfb\xff\x1d', big),
        'one-byte-pieces': (0, b'\x00' * 40, ok),
        'one-byte-fed': (0, b'\x01' * 40, ok),
        'below-smallest': (1, b'', frame(14, [])),
        'above-largest': (1, b'', big),
        'at-largest': (1, b'', frame(14, [b'\x00' * 4, b'y' * 27])),
    }
    for reader in range(3):
        for name, (limits, script, stream) in streams.items():
            write('response', f'{reader}-{name}',
                  bytes([reader + 3 * limits, len(script)]) + script + stream)


def server_address_seeds():
    for name, text in {
        'plain': b'127.0.0.1:8000',
        'http': b'http://127.0.0.1:8000',
        'name': b'localhost:443',
        'no-colon': b'127.0.0.1',
        'prefix-inside': b'xhttp://host:1',
        'long-host': b'h' * 70 + b':1',
        'port-overflow': b'127.0.0.1:70000',
        'empty-host': b':1',
    }.items():
        write('server_address', name, text)


def server_request_seeds():
    i32 = lambda v: struct.pack('<i', v)
    text = b'hello, server'
    requests = {
        'set-sign-method': frame(2, [b'SM3withSM2']),
        'get-sign-method': frame(3, [b'']),
        'set-encrypt-method': frame(4, [b'SM4-CBC']),
        'get-encrypt-method': frame(5, [b'']),
        'server-certificate': frame(8, [i32(1)]),
        'cert-info': frame(9, [b'MIIB', i32(1)]),
        'cert-info-by-oid': frame(10, [b'MIIB', b'2.5.4.3']),
        'gen-random': frame(12, [i32(16)]),
        'validate-cert': frame(13, [b'MIIB']),
        'sign-data': frame(14, [text]),
        'verify-signed-data': frame(15, [text, b'MIIB', b'c2ln']),
        'sign-file': frame(16, [text * 4]),
        'verify-signed-file': frame(17, [text, b'MIIB', b'c2ln']),
        'encrypt-data': frame(18, [b'MIIB', text]),
        'decrypt-data': frame(19, [b'MIIB', b'ZW5j']),
        'encrypt-file': frame(20, [b'MIIB', text], tags=[20, 18]),
        'decrypt-file': frame(21, [b'MIIB', b'ZW5j']),
        'pub-key-encrypt': frame(22, [b'MIIB', text]),
        'pri-key-decrypt': frame(23, [b'ZW5j']),
        'sign-p7': frame(24, [text]),
        'verify-p7': frame(25, [b'MIIB']),
        'p7-info': frame(26, [b'MIIB', i32(1)]),
        'sign-xml': frame(27, [b'<a>text</a>']),
        'verify-xml': frame(28, [b'<a>text</a>']),
        'xml-info': frame(29, [b'<a>text</a>', b'\x01\x00']),
        'ts-request': frame(30, [text]),
        'ts-response': frame(31, [b'MIIB']),
        'ts-verify': frame(32, [b'MIIB', text]),
        'ts-info': frame(33, [b'MIIB', i32(1)]),
    }
    for name, request in requests.items():
        write('server_request', name, b'\x01' + request)
    sign = requests['sign-data']
    write('server_request', 'before-open', b'\x00' + sign)
    write('server_request', 'open-wrong-token', b'\x00' + frame(34, [b'not the token']))
    write('server_request', 'two-requests', b'\x01' + sign + requests['gen-random'])
    write('server_request', 'wrong-tag', b'\x01' + frame(14, [text], tags=[15]))
    write('server_request', 'wrong-count', b'\x01' + frame(14, [text, text]))
    write('server_request', 'unknown-opcode', b'\x01' + frame(7, [text]))
    write('server_request', 'truncated', b'\x01' + sign[:20])
    bad_mark = bytearray(sign)
    bad_mark[4] = 0
    write('server_request', 'bad-mark', b'\x01' + bytes(bad_mark))


def proxy_header_seeds():
    v2 = b'\r\n\r\n\x00\r\nQUIT\n'
    inet = bytes([192, 0, 2, 7, 198, 51, 100, 1]) + struct.pack('>HH', 40000, 9000)
    inet6 = (bytes.fromhex('20010db8' + '00' * 11 + '07') +
             bytes.fromhex('20010db8' + '00' * 11 + '01') + struct.pack('>HH', 40000, 9000))
    tlvs = b'\x01\x00\x02h2\x04\x00\x01\x00'
    after = frame(34, [b'token'])
    seeds = {
        'v1-tcp4': b'PROXY TCP4 192.0.2.7 198.51.100.1 40000 9000\r\n',
        'v1-tcp6': b'PROXY TCP6 2001:db8::7 2001:db8::1 40000 9000\r\n',
        'v1-unknown': b'PROXY UNKNOWN\r\n',
        'v1-no-crlf': b'PROXY TCP4 192.0.2.7 198.51.100.1 40000 9000\n',
        'v2-inet': v2 + b'\x21\x11' + struct.pack('>H', len(inet)) + inet,
        'v2-inet6-tlvs': v2 + b'\x21\x21' + struct.pack('>H', len(inet6 + tlvs)) + inet6 + tlvs,
        'v2-local': v2 + b'\x20\x00\x00\x00',
        'v2-short': v2 + b'\x21\x21' + struct.pack('>H', len(inet)) + inet,
        'frame': after,
    }
    for name, header in seeds.items():
        write('proxy_header', name, header + after)


if __name__ == '__main__':
    response_seeds()
    server_address_seeds()
    server_request_seeds()
    proxy_header_seeds()
    sys.exit(0)
