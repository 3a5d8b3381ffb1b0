#!/usr/bin/env python3
"""Sweeps the Wrenbox supply's output voltage over remote control and logs what the supply
actually gives at each step (voltage, current, regulation mode) as CSV.

It talks to a running Wrenbox program with remote control on (the "Remote Control" preference,
`wrenbox --remote`, or `wrenbox --headless --remote --agree`) through PyVISA with the pure-Python
pyvisa-py backend (Debian: python3-pyvisa-py). Before switching the output on it checks the sweep
against the supply's limits as the program gives them (a voltage limit set on the supply narrows
the range), so a sweep that cannot run never switches it on. The output is switched off at the
end, also when the sweep fails or is interrupted.

    /usr/bin/python3 sweep.py --start 1 --stop 5 --step 0.5 --current-limit 1.0
"""

import argparse
import csv
import sys
import time

import pyvisa


def voltages(start, stop, step):
    """start, start + step, ... up to stop, without the drift of adding floats."""
    count = int(round(abs(stop - start) / step))
    sign = 1 if stop >= start else -1
    return [round(start + sign * i * step, 6) for i in range(count + 1)]


def errors(supply):
    """Every error the program has queued for this connection, oldest first."""
    found = []
    for _ in range(21):
        reply = supply.query("SYSTem:ERRor?")
        if reply.startswith("0,") or reply.startswith("+0,"):
            break
        found.append(reply)
    return found


def outside_limits(supply, setting, unit, option, value):
    """What is wrong with `value` for `setting`, within the limits the program answers for it;
    None when it is within them.

    The limits are single-precision numbers; a value that matches a limit to 6 digits is within
    it, whichever way the program writes them.
    """
    low = float(supply.query(f"{setting}? MIN"))
    high = float(supply.query(f"{setting}? MAX"))
    slack = 1e-6 * max(1.0, abs(low), abs(high))
    if low - slack <= value <= high + slack:
        return None
    return f"{option} {value:g} {unit} is outside the supply's range of {low:.6g} to {high:.6g} {unit}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--resource", default="TCPIP0::127.0.0.1::5025::SOCKET",
                        help="VISA resource of the program's remote control (default: %(default)s)")
    parser.add_argument("--start", type=float, default=1.0,
                        help="first voltage, V (default: %(default)s)")
    parser.add_argument("--stop", type=float, default=5.0,
                        help="last voltage, V (default: %(default)s)")
    parser.add_argument("--step", type=float, default=0.5,
                        help="voltage step, V (default: %(default)s)")
    parser.add_argument("--current-limit", type=float, default=1.0,
                        help="output current setting during the sweep, A (default: %(default)s)")
    parser.add_argument("--settle", type=float, default=0.3,
                        help="seconds to wait at each step before reading (default: %(default)s)")
    parser.add_argument("--output", default="-", help="CSV file (default: standard output)")
    args = parser.parse_args()
    if not args.step > 0:
        return [f"--step {args.step:g} V: the step must be more than 0 V"]
    steps = voltages(args.start, args.stop, args.step)

    manager = pyvisa.ResourceManager("@py")
    supply = manager.open_resource(args.resource, read_termination="\n",
                                   write_termination="\n", timeout=10000)
    out = None
    switched_on = False
    try:
        print(supply.query("*IDN?"), file=sys.stderr)
        supply.write("*CLS")
        # The steps lie between the first and the last voltage.
        problems = [problem for problem in (
            outside_limits(supply, "SOURce:VOLTage", "V", "--start", args.start),
            outside_limits(supply, "SOURce:VOLTage", "V", "--stop", args.stop),
            outside_limits(supply, "SOURce:CURRent", "A", "--current-limit", args.current_limit),
        ) if problem]
        if problems:
            return problems

        # Every setting taken (an instrument connected, no formula driving them) before the
        # output goes on.
        supply.write(f"SOURce:CURRent {args.current_limit}")
        supply.write(f"SOURce:VOLTage {steps[0]}")
        failed = errors(supply)
        if failed:
            return failed
        out = sys.stdout if args.output == "-" else open(args.output, "w", newline="")
        # Set before, so that a sweep cut off in the middle of it still switches off.
        switched_on = True
        supply.write("OUTPut ON")
        failed = errors(supply)
        if failed:
            return failed

        log = csv.writer(out)
        log.writerow(["set_V", "actual_V", "actual_A", "mode"])
        for volts in steps:
            supply.write(f"SOURce:VOLTage {volts}")
            # The setting has reached the instrument; then the supply settles.
            supply.query("*OPC?")
            time.sleep(args.settle)
            actual_v = float(supply.query("MEASure:OUTPut:VOLTage?"))
            actual_a = float(supply.query("MEASure:OUTPut:CURRent?"))
            mode = supply.query("OUTPut:MODE?")
            log.writerow([volts, actual_v, actual_a, mode])
            out.flush()
        return errors(supply)
    finally:
        # An output this sweep did not switch on is left as it is: it may be another client's.
        if switched_on:
            supply.write("OUTPut OFF")
            supply.query("*OPC?")
        supply.close()
        if out is not None and out is not sys.stdout:
            out.close()


if __name__ == "__main__":
    problems = main()
    for problem in problems:
        print(f"sweep.py: {problem}", file=sys.stderr)
    sys.exit(1 if problems else 0)
