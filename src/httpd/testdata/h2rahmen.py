"""HTTP/2 frames written by hand for the test scripts beside this file:
HPACK literals without Huffman coding and the frame header."""
import struct


def zahl(n, prefix):
    grenze = (1 << prefix) - 1
    if n < grenze:
        return bytes([n])
    out = [grenze]
    n -= grenze
    while n >= 128:
        out.append((n % 128) + 128)
        n //= 128
    out.append(n)
    return bytes(out)


def feld(name, wert):
    return b"\x00" + zahl(len(name), 7) + name + zahl(len(wert), 7) + wert


def rahmen(art, flags, strom, daten):
    return struct.pack(">I", len(daten))[1:] + bytes([art, flags]) + struct.pack(">I", strom) + daten
