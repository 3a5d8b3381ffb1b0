#!/usr/bin/python3
# The instrument read as a user might script it with pyserial: one command at a time, "M" every
# 50 ms, "X" every 100 ms and "S" every second, each answer read to its line end, for a number of
# seconds. bench_stream runs it beside the program's own streaming to compare the two.
#
# Usage: stream_poller.py PORT SECONDS
# Prints the processor seconds it used and the number of answers it read.

import os
import sys
import time

import serial


def main():
    port, seconds = sys.argv[1], float(sys.argv[2])
    link = serial.Serial(port, 57600, timeout=1.0)
    start = time.monotonic()
    next_m = next_x = next_s = start
    answers = 0
    while time.monotonic() - start < seconds:
        now = time.monotonic()
        due = []
        if now >= next_m:
            due.append(b"M")
            next_m += 0.05
        if now >= next_x:
            due.append(b"X")
            next_x += 0.1
        if now >= next_s:
            due.append(b"S")
            next_s += 1.0
        for command in due:
            link.write(command + b"\r")
            if link.read_until(b"\n"):
                answers += 1
        time.sleep(max(0.0, min(next_m, next_x, next_s) - time.monotonic()))
    used = os.times()
    print(f"{used.user + used.system:.4f} {answers}")


if __name__ == "__main__":
    main()
