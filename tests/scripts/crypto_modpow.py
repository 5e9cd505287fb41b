#!/usr/bin/env python3
"""Reads lines "x e m" (hex) from standard input and prints pow(x, e, m) in hex per line."""
import sys

for line in sys.stdin:
    parts = line.split()
    if len(parts) == 3:
        x, e, m = (int(p, 16) for p in parts)
        print(format(pow(x, e, m), "x"))
