#!/usr/bin/env python3
"""seal_pattern.py - writes the header of an engine pattern file.

Usage: seal_pattern.py <pattern file> <version>

The header line "#NOKSI-PATTERN version=<version> crc32=<crc>" replaces the
file's first line when that is a header already, or is put before the text;
crc32 covers every byte after the header line, so that the engine refuses a
file that was cut short or altered.
"""
import sys
import zlib


def main():
    if len(sys.argv) != 3 or not sys.argv[2].isdigit():
        sys.exit(__doc__)
    path, version = sys.argv[1], int(sys.argv[2])
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"#NOKSI-PATTERN"):
        data = data.split(b"\n", 1)[1] if b"\n" in data else b""
    crc = zlib.crc32(data) & 0xFFFFFFFF
    header = b"#NOKSI-PATTERN version=%d crc32=%08x\n" % (version, crc)
    with open(path, "wb") as f:
        f.write(header + data)


if __name__ == "__main__":
    main()
