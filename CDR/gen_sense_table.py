#!/usr/bin/env python3
"""Writes tnSenseTable.inc, the additional-sense texts keyed by (ASC, ASCQ).

Rerun after changing the pairs or texts below:
    python3 CDR/gen_sense_table.py tests/device/data/t10-asc-num-2013.txt > CDR/tnSenseTable.inc

The pairs are the ones the table has to know; each takes its text from WORDING
when it is there, else from the T10 numeric list given as the argument. The
output is committed, so the build needs neither this script nor the list.
"""
import re
import sys

# ASC: ASCQ values, ranges inclusive.
PAIRS = """
00: 00-06 11-17
01: 00
02: 00
03: 00-02
04: 00-0C 10
05: 00
06: 00
07: 00
08: 00-04
09: 00-04
0A: 00
0B: 00-02
0C: 00-0B
0D: 00-05
10: 00
11: 00-12
12: 00
13: 00
14: 00-06
15: 00-02
16: 00-04
17: 00-09
18: 00-08
19: 00-03
1A: 00
1B: 00
1C: 00-02
1D: 00
1E: 00
1F: 00
20: 00-0B
21: 00-02
22: 00
24: 00-03
25: 00
26: 00-0D
27: 00-06
28: 00-01
29: 00-06
2A: 00-07
2B: 00
2C: 00-06
2D: 00
2E: 00
2F: 00
30: 00-09 10
31: 00-02
32: 00-01
33: 00
34: 00
35: 00-04
36: 00
37: 00
38: 00 02 04 06
39: 00
3A: 00-04
3B: 00-0F 11-16
3D: 00
3E: 00-04
3F: 00-11
40: 00
41: 00
42: 00
43: 00
44: 00
45: 00
46: 00
47: 00-04
48: 00
49: 00
4A: 00
4B: 00
4C: 00
4E: 00
50: 00-02
51: 00-01
52: 00
53: 00-02
54: 00
55: 00-06
57: 00
58: 00
59: 00
5A: 00-03
5B: 00-03
5C: 00-02
5D: 00-03 10-1C 20-2C 30-3C 40-4C 50-5C 60-6C FF
5E: 00-04 41-43 45 47
60: 00
61: 00-02
62: 00
63: 00-01
64: 00-01
65: 00
66: 00-03
67: 00-0B
68: 00
69: 00-02
6A: 00
6B: 00-02
6C: 00
6D: 00
6E: 00
6F: 00-05
71: 00
72: 00-05
73: 00-06
"""

# Texts that differ from the list, or that the list words differently today.
WORDING = {
    # Assignments that were still proposals: kept in the proposal form.
    (0x04, 0x0A): "asymmetric access code 3 (00-232) [proposed]",
    (0x04, 0x0B): "asymmetric access code 1 (00-232) [proposed]",
    (0x04, 0x0C): "asymmetric access code 2 (00-232) [proposed]",
    (0x04, 0x10): "auxiliary memory code 2 (99-148) [proposed]",
    (0x0C, 0x0B): "auxiliary memory code 4 (99-148) [proposed]",
    (0x11, 0x12): "auxiliary memory code 3 (99-148) [proposed]",
    (0x20, 0x01): "access controls code 1 (99-314) [proposed]",
    (0x20, 0x02): "access controls code 2 (99-314) [proposed]",
    (0x20, 0x03): "access controls code 3 (99-314) [proposed]",
    (0x20, 0x08): "access controls code 5 (99-245) [proposed]",
    (0x20, 0x09): "access controls code 6 (99-245) [proposed]",
    (0x20, 0x0A): "access controls code 7 (99-245) [proposed]",
    (0x20, 0x0B): "access controls code 8 (99-245) [proposed]",
    (0x2A, 0x06): "asymmetric access code 6 (00-232) [proposed]",
    (0x2A, 0x07): "asymmetric access code 7 (00-232) [proposed]",
    (0x55, 0x05): "access controls code 4 (99-314) [proposed]",
    (0x55, 0x06): "auxiliary memory code 1 (99-148) [proposed]",
    (0x67, 0x0A): "asymmetric access code 4 (00-232) [proposed]",
    (0x67, 0x0B): "asymmetric access code 5 (00-232) [proposed]",
    # Our own texts for the erase failures.
    (0x30, 0x06): "CANNOT ERASE MEDIUM - INCOMPATIBLE MEDIUM",
    (0x30, 0x10): "MEDIUM NOT ERASED",
    # The older wordings, with their abbreviations and notes.
    (0x04, 0x02): "LOGICAL UNIT NOT READY, INITIALIZING CMD. REQUIRED",
    (0x08, 0x03): "LOGICAL UNIT COMMUNICATION CRC ERROR (ULTRA-DMA/32)",
    (0x18, 0x01): "RECOVERED DATA WITH ERROR CORR. & RETRIES APPLIED",
    (0x20, 0x05): "ILLEGAL COMMAND WHILE IN READ CAPABLE STATE",  # the list: obsolete
    (0x20, 0x06): "ILLEGAL COMMAND WHILE IN EXPLICIT ADDRESS MODEL",
    (0x20, 0x07): "ILLEGAL COMMAND WHILE IN IMPLICIT ADDRESS MODEL",
    (0x22, 0x00): "ILLEGAL FUNCTION (USE 20 00, 24 00, OR 26 00)",
    (0x24, 0x02): "INVALID CDB FIELD WHILE IN EXPLICIT BLOCK ADDRESS MODEL",
    (0x24, 0x03): "INVALID CDB FIELD WHILE IN IMPLICIT BLOCK ADDRESS MODEL",
    (0x38, 0x00): "EVENT STATUS NOTIFICATION",
    (0x38, 0x02): "ESN - POWER MANAGEMENT CLASS EVENT",
    (0x38, 0x04): "ESN - MEDIA CLASS EVENT",
    (0x38, 0x06): "ESN - DEVICE BUSY CLASS EVENT",
    (0x40, 0x00): "RAM FAILURE (SHOULD USE 40 NN)",
    (0x41, 0x00): "DATA PATH FAILURE (SHOULD USE 40 NN)",
    (0x42, 0x00): "POWER-ON OR SELF-TEST FAILURE (SHOULD USE 40 NN)",
    (0x47, 0x03): "INFORMATION UNIT CRC ERROR DETECTED",  # the list: "iuCRC"
    (0x5D, 0xFF): "FAILURE PREDICTION THRESHOLD EXCEEDED (FALSE)",
    (0x66, 0x03): "DOCUMENT MISS FEED AUTOMATIC IN DOCUMENT FEEDER",
    (0x73, 0x06): "RMA/PMA IS ALMOST FULL",
    # Codes that recorders send, as the list words them.
    (0x3A, 0x00): "MEDIUM NOT PRESENT",
    (0x3A, 0x01): "MEDIUM NOT PRESENT - TRAY CLOSED",
    (0x3A, 0x02): "MEDIUM NOT PRESENT - TRAY OPEN",
    (0x04, 0x01): "LOGICAL UNIT IS IN PROCESS OF BECOMING READY",
    (0x04, 0x08): "LOGICAL UNIT NOT READY, LONG WRITE IN PROGRESS",
    (0x21, 0x02): "INVALID ADDRESS FOR WRITE",
    (0x24, 0x00): "INVALID FIELD IN CDB",
    (0x28, 0x00): "NOT READY TO READY CHANGE, MEDIUM MAY HAVE CHANGED",
    (0x0C, 0x09): "WRITE ERROR - LOSS OF STREAMING",
    (0x30, 0x05): "CANNOT WRITE MEDIUM - INCOMPATIBLE FORMAT",
    (0x72, 0x03): "SESSION FIXATION ERROR - INCOMPLETE TRACK IN SESSION",
    (0x73, 0x03): "POWER CALIBRATION AREA ERROR",
}

# Impending-failure rows 5Dh/10h-6Ch: component by the high digit, cause by the low one.
COMPONENTS = ["HARDWARE", "CONTROLLER", "DATA CHANNEL", "SERVO", "SPINDLE", "FIRMWARE"]
CAUSES = [
    "GENERAL HARD DRIVE FAILURE", "DRIVE ERROR RATE TOO HIGH", "DATA ERROR RATE TOO HIGH",
    "SEEK ERROR RATE TOO HIGH", "TOO MANY BLOCK REASSIGNS", "ACCESS TIMES TOO HIGH",
    "START UNIT TIMES TOO HIGH", "CHANNEL PARAMETRICS", "CONTROLLER DETECTED",
    "THROUGHPUT PERFORMANCE", "SEEK TIME PERFORMANCE", "SPIN-UP RETRY COUNT",
    "DRIVE CALIBRATION RETRY COUNT",
]
for hi, component in enumerate(COMPONENTS, start=1):
    for lo, cause in enumerate(CAUSES):
        WORDING[(0x5D, hi * 16 + lo)] = component + " IMPENDING FAILURE " + cause


def pairs():
    for line in PAIRS.strip().splitlines():
        asc, values = line.split(":")
        for value in values.split():
            lo, _, hi = value.partition("-")
            for ascq in range(int(lo, 16), int(hi or lo, 16) + 1):
                yield int(asc, 16), ascq


def read_list(path):
    texts = {}
    row = re.compile(r"^([0-9A-F]{2})h/([0-9A-F]{2})h  .{14}  (.*\S)\s*$")
    with open(path, encoding="ascii") as f:
        for line in f:
            m = row.match(line)
            if m:
                texts[(int(m[1], 16), int(m[2], 16))] = m[3]
    return texts


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen_sense_table.py ASC-NUM-LIST")
    listed = read_list(sys.argv[1])
    keys = list(pairs())
    assert keys == sorted(set(keys)), "pairs must be ascending and unique"
    unused = set(WORDING) - set(keys)
    assert not unused, f"wording for pairs not in the table: {sorted(unused)}"
    out = [
        "// Generated by gen_sense_table.py; do not edit. Rerun it as its header says.",
        "// One row per (ASC, ASCQ), ascending.",
    ]
    for key in keys:
        text = WORDING.get(key) or listed.get(key)
        if text is None:
            sys.exit(f"no text for {key[0]:02X}h/{key[1]:02X}h")
        assert '"' not in text and "\\" not in text
        out.append(f'{{0x{key[0]:02X}, 0x{key[1]:02X}, "{text}"}},')
    print("\n".join(out))


if __name__ == "__main__":
    main()
