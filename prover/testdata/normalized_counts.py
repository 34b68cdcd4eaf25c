#!/usr/bin/env python3
"""Independent transcription of the delta-symbol normalized counts.

Writes normalized_counts.txt beside this file: one line per R,
"R count0 count1 ...". ans_cache_test.cpp compares the C++ counts with it in full.
Python floats are IEEE doubles and math.pow/math.log2 call the C library, and
Python evaluates a*b-c without contraction, so this mirrors the C++ build of
ans_cache.cpp (-ffp-contract=off).
"""
import math
import os
import struct


def from_bits(bits):
    return struct.unpack('>d', struct.pack('>Q', bits))[0]


E = from_bits(0x4005BF0A8B145703)            # 2.718281828459
E_MINUS_ONE = from_bits(0x3FFB7E151628AE06)  # 1.7182818284589998
FIRST_BASE = from_bits(0x3FE43A54E4E9882D)   # 0.6321205588285516
CUTOFF = from_bits(0x358DEE7A4AD4B81F)       # 1e-50
QUANTA = 1 << 14
MAX_SYMBOLS = 255

assert E == 2.718281828459 and E_MINUS_ONE == 1.7182818284589998
assert FIRST_BASE == 0.6321205588285516 and CUTOFF == 1e-50

R_VALUES = [4.7, 2.75, 2.7, 2.6, 2.45,                 # standard parks, tables 1 to 6
            1.0,                                        # C3 parks
            2.51, 3.44, 4.36, 9.3, 9.1, 8.6, 4.54]      # compression levels 1 to 9


def normalized_counts(r):
    inv_r = 1.0 / r
    p = 1 - math.pow(FIRST_BASE, inv_r)
    probs = []
    n = 0
    while p > CUTOFF and n < MAX_SYMBOLS:  # a NaN fails the comparison and stops
        probs.append(p)
        n += 1
        p = ((math.pow(E, inv_r) - 1) * math.pow(E_MINUS_ONE, inv_r)) / math.pow(E, float(n + 1) / r)

    counts = [1] * n

    def key(i):
        c = float(counts[i])
        return probs[i] * (math.log2(c + 1) - math.log2(c))

    heap = []

    def sift_up(hole, v):
        while hole > 0 and key(heap[(hole - 1) // 2]) < key(v):
            heap[hole] = heap[(hole - 1) // 2]
            hole = (hole - 1) // 2
        heap[hole] = v

    def push(v):
        heap.append(v)
        sift_up(len(heap) - 1, v)

    def pop():
        top = heap[0]
        size = len(heap)
        if size > 1:
            v = heap[size - 1]
            heap[size - 1] = top
            length = size - 1
            hole = 0
            while hole < (length - 1) // 2:
                child = 2 * hole + 2
                if key(heap[child]) < key(heap[child - 1]):
                    child -= 1
                heap[hole] = heap[child]
                hole = child
            if length % 2 == 0 and hole == (length - 2) // 2:
                heap[hole] = heap[2 * hole + 1]
                hole = 2 * hole + 1
            sift_up(hole, v)
        heap.pop()
        return top

    for i in range(n):
        push(i)
    for _ in range(QUANTA - n):
        i = pop()
        counts[i] += 1
        push(i)
    return [-1 if c == 1 else c for c in counts]


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'normalized_counts.txt')
    with open(out, 'w') as f:
        for r in R_VALUES:
            counts = normalized_counts(r)
            assert sum(abs(c) for c in counts) == QUANTA
            f.write(repr(r) + ' ' + ' '.join(str(c) for c in counts) + '\n')


if __name__ == '__main__':
    main()
