#!/usr/bin/env python3
"""Writes the seed corpus of module_fuzzer into fuzz/corpus/.

Input format (little-endian), a list of operations; the first byte of each
selects it (value % 8):
  0..3  frame:  u16 width, u16 height (each: top three bits 0-4 select
                -2..31, 5-6 select -2..255, 7 selects -2..2048; the low 13 bits
                taken modulo the size of that range, then -2),
                u8 stride mode (% 5: 0 = width, 1 = width+1+delta%64,
                2 = width-1-delta%width, 3 = delta as int16, 4 = width+delta%4096),
                u16 delta, u8 flags (1 null pixels, 2 buffer ends at the last
                visible pixel, 4 host is saving; bits 3-5: 1 to 5 leave out
                the FILTER, its track, check, exfunc, is_saving), i32 frame index,
                u8 in-range mask (bit i: slider i mapped into its range;
                bit 7: checkboxes taken & 1), 5 x i32 sliders (cells, line
                level, uniformity, interval, seed), 2 x i32 checkboxes
                (borders, grid), u32 pixel seed (top bit: any 16-bit values)
  4     func_exit
  5     GetFilterTable again
  6     replay an earlier frame: u8 index; it must come out identical
  7     func_update and func_WndProc: u8, u16, u8, u8
At most 12 operations are read from one input.
"""
import os
import struct
import sys

INT_MIN, INT_MAX = -2**31, 2**31 - 1


def side(n):
    selector = 0 if n <= 31 else 5 if n <= 255 else 7
    return (selector << 13) | (n + 2)


def frame(w, h, stride_mode=0, delta=0, flags=0, index=0, cells=2000, line=0, uniformity=50, interval=1,
          seed=0, borders=0, grid=0, in_range=0, pixels=12345):
    return struct.pack('<BHHBHBiB5i2iI', 0, side(w), side(h), stride_mode, delta, flags, index,
                       in_range, cells, line, uniformity, interval, seed, borders, grid, pixels)


def exit_():
    return b'\x04'


def table():
    return b'\x05'


def replay(i):
    return struct.pack('<BB', 6, i)


def update_wndproc(status=1, message=0x111, wparam=0, lparam=0):
    return struct.pack('<BBHBB', 7, status, message, wparam, lparam)


SEEDS = {
    'nominal_640x480': [frame(640, 480, 1, 31, cells=300), replay(0)],
    'grid_borders_repeated': [frame(80, 60, 0, 0, cells=500, grid=1, borders=1, line=255, uniformity=0),
                              frame(80, 60, 0, 0, index=1, cells=500, grid=1, borders=1, line=255, uniformity=0),
                              exit_(), frame(80, 60, 1, 5, index=0, cells=500, grid=1, borders=1, line=255,
                                             uniformity=0), replay(1), replay(0)],
    'unprocessable_frames': [frame(64, 48, flags=1, cells=50), frame(64, 48, 2, 3, cells=50),
                             frame(64, 48, 3, 0xFFF0, cells=50), frame(0, 48, cells=50), frame(64, -1, cells=50),
                             frame(-2, -2, flags=1), frame(64, 48, 1, 2, cells=50), replay(0)],
    'out_of_range_settings': [frame(60, 50, 1, 8, index=INT_MIN, cells=40000, line=300, uniformity=1000,
                                    interval=-1, seed=INT_MAX, borders=2, grid=-1),
                              frame(60, 50, 1, 8, index=INT_MAX, cells=INT_MIN, line=-5, uniformity=-500,
                                    interval=INT_MIN, seed=-1, borders=1, grid=1),
                              frame(60, 50, 1, 8, index=-7, cells=0, uniformity=INT_MAX, interval=INT_MAX,
                                    grid=1, borders=1),
                              frame(60, 50, 1, 8, index=12, cells=-3, grid=1, uniformity=INT_MIN), replay(0)],
    'thin_and_tiny': [frame(2048, 1, 0, 0, flags=2, cells=100), frame(1, 700, 1, 0, flags=2, cells=100, grid=1),
                      frame(1, 1, cells=1), frame(2, 2, 1, 1, flags=2, cells=5, borders=1),
                      frame(3, 9, cells=1, grid=1, uniformity=100), replay(2), replay(0)],
    'missing_records': [frame(40, 30, flags=8 * n, cells=30) for n in range(1, 6)] + [frame(40, 30, cells=30)],
    'largest_frame': [frame(2048, 2048, 1, 63, cells=8, borders=1, pixels=0x80000001)],
    'callbacks_between_frames': [table(), frame(48, 32, 1, 7, cells=60), update_wndproc(), table(), exit_(),
                                 exit_(), frame(48, 32, 1, 7, cells=60, flags=4), update_wndproc(0, 2, 9, 9),
                                 replay(0), replay(1)],
    'shuffled_sizes': [frame(120, 90, 1, 15, index=30, cells=40, interval=30, in_range=0x80, borders=7),
                       frame(31, 24, 1, 15, index=31, cells=40, interval=30),
                       frame(121, 89, 4, 77, index=59, cells=40, interval=30, borders=1),
                       replay(0), frame(17, 5, 1, 1, index=60, cells=40, interval=30, grid=1),
                       replay(2), replay(1), replay(3)],
    'in_range_mask': [frame(64, 48, 1, 3, cells=0x7FFFABCD, line=-1, uniformity=0x12345678, interval=-9,
                            seed=-100, borders=3, grid=5, in_range=0xFF, pixels=0x80000777),
                      frame(64, 48, 1, 3, index=1, cells=0x7FFFABCD, line=-1, uniformity=0x12345678, interval=-9,
                            seed=-100, borders=3, grid=5, in_range=0xFF), replay(0)],
}


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
    os.makedirs(out, exist_ok=True)
    for name, ops in SEEDS.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(b''.join(ops))
    print(f'{len(SEEDS)} seeds written to {out}', file=sys.stderr)


if __name__ == '__main__':
    main()
