#!/usr/bin/env python3
# Sums a MariaDB slow log (long_query_time = 0) by statement, the values in
# it made placeholders: the statements that took the server's time, with
# their count, total and mean time and the rows they examined; for the
# first three, the plan of their slowest run (log_slow_verbosity=explain).
#   langsam_zusammen.py LOG [top, default 15]
import re
import sys

pfad = sys.argv[1]
oben = int(sys.argv[2]) if len(sys.argv) > 2 else 15
summen = {}
plaene = {}
zeit = zeilen = None
text = []
plan = []


def abschluss():
    global text, plan
    if zeit is None or not text:
        text = []
        plan = []
        return
    sql = " ".join(t.strip() for t in text)
    sql = re.sub(r"'(?:[^'\\]|\\.)*'", "?", sql)
    sql = re.sub(r"\b\d+(\.\d+)?\b", "?", sql)
    sql = re.sub(r"(\?\s*,\s*)+\?", "?", sql)
    sql = re.sub(r"\s+", " ", sql)[:220]
    s = summen.setdefault(sql, [0, 0.0, 0])
    s[0] += 1
    s[1] += zeit
    s[2] += zeilen
    if sql not in plaene or plaene[sql][0] < zeit:
        plaene[sql] = (zeit, plan)
    text = []
    plan = []


with open(pfad, errors="replace") as f:
    for z in f:
        if z.startswith("# Query_time:"):
            abschluss()
            m = re.search(r"Query_time: ([\d.]+).*Rows_examined: (\d+)", z)
            zeit, zeilen = float(m.group(1)), int(m.group(2))
        elif z.startswith("# explain:"):
            plan.append(z[len("# explain:"):].strip())
        elif z.startswith("#") or z.startswith("SET timestamp") or z.startswith("use "):
            continue
        elif zeit is not None:
            text.append(z)
abschluss()
gesamt = sum(s[1] for s in summen.values())
print(f"  MariaDB-Zeit der Anweisungen: {gesamt:.1f} s in {sum(s[0] for s in summen.values())} Anweisungen")
reihe = sorted(summen.items(), key=lambda x: -x[1][1])
for sql, (n, t, r) in reihe[:oben]:
    print(f"  {100 * t / gesamt:5.1f} % {n:7d}x {1000 * t / n:7.2f} ms {r / n:9.0f} Zeilen  {sql}")
for sql, _ in reihe[:3]:
    zeit, plan = plaene[sql]
    if plan:
        print(f"  Plan des langsamsten Laufs ({1000 * zeit:.1f} ms) von: {sql[:100]}")
        for z in plan:
            print("    " + z)
