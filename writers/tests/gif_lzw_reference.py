#!/usr/bin/env python3
"""A plain GIF LZW decoder, written from the GIF89a description, for the coder's tests.

gif_lzw_reference.py FILE   (FILE holds the image data: code size byte, sub-blocks, terminator)

Line 1: the decoded indices as hex
Line 2: "clears" and the code width at which each clear code after the first was read
Line 3: "blocks" and the length of every sub-block
Line 4: "end" 1 when the end code was read, then the bytes left after the terminator
"""
import sys

data = open(sys.argv[1], "rb").read()
size = data[0]
pos = 1
blocks = []
codes = bytearray()
while True:
    n = data[pos]
    pos += 1
    if n == 0:
        break
    blocks.append(n)
    codes += data[pos:pos + n]
    pos += n
left = len(data) - pos

clear = 1 << size
end = clear + 1
width = size + 1
table = {}
next_code = end + 1
previous = None
out = bytearray()
clears = []
ended = 0
first_clear = True
bit = 0
total = len(codes) * 8
while bit + width <= total:
    code = 0
    for k in range(width):
        at = bit + k
        code |= ((codes[at >> 3] >> (at & 7)) & 1) << k
    bit += width
    if code == clear:
        if not first_clear:
            clears.append(width)
        first_clear = False
        width = size + 1
        table = {i: bytes([i]) for i in range(clear)}
        next_code = end + 1
        previous = None
        continue
    if code == end:
        ended = 1
        break
    if previous is None:
        entry = table[code]
    else:
        if code in table:
            entry = table[code]
        elif code == next_code:
            entry = previous + previous[:1]
        else:
            sys.exit("bad code %d at bit %d" % (code, bit))
        if next_code < 4096:
            table[next_code] = previous + entry[:1]
            next_code += 1
    out += entry
    previous = entry
    if next_code == (1 << width) and width < 12:
        width += 1

print(out.hex())
print("clears", *clears)
print("blocks", *blocks)
print("end", ended, left)
