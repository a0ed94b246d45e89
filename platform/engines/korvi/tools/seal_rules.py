#!/usr/bin/env python3
"""Rewrites the end line of an anti-spam rule file: rule count and CRC-32.

Usage: seal_rules.py <path/to/korvi.rules>...
The engine refuses a rule file whose end line does not match its content.
"""
import re
import sys
import zlib

for path in sys.argv[1:]:
    with open(path, "rb") as f:
        data = f.read()
    lines = data.rstrip(b"\r\n").split(b"\n")
    if lines and lines[-1].startswith(b"end "):
        lines = lines[:-1]
    body = b"\n".join(lines) + b"\n"
    count = sum(1 for line in lines if re.match(rb"\s*rule\s", line))
    with open(path, "wb") as f:
        f.write(body + b"end %d %08x\n" % (count, zlib.crc32(body) & 0xFFFFFFFF))
