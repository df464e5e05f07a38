#!/usr/bin/env bash
# The guard of the update that keeps each filed period's taxation type
# (schema/migrations/2027-01-28_besteuerungsart_gemeldet_sqlite.sql) runs at
# every start. Times it on SQLite beside bare SQL that reads the same rows
# (the filed saves of the history), with 1,000, 10,000 and 100,000 saves
# (businesses × years × months, a draft and a filing each), and the update
# itself once.
# Usage: bench/steuerart_waechter.sh [saves ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python3 - "$root/schema/migrations/2027-01-28_besteuerungsart_gemeldet_sqlite.sql" "${@:-1000 10000 100000}" <<'PY'
import re, sqlite3, sys, time
sql = open(sys.argv[1]).read()
guard = re.search(r'^-- guard: (.*)$', sql, re.M).group(1)
stmts = [s for s in sql.split(';\n') if s.strip() and not all(l.startswith('--') for l in s.strip().split('\n'))]
def messen(db, q, n=5):
    best = 1e9
    for _ in range(n):
        t = time.perf_counter(); db.execute(q).fetchall(); best = min(best, time.perf_counter() - t)
    return best * 1000
for arg in ' '.join(sys.argv[2:]).split():
    ziel = int(arg)
    db = sqlite3.connect(':memory:')
    db.executescript('''
CREATE TABLE betriebe (id INTEGER PRIMARY KEY, tax_scheme TEXT, taxation_type TEXT);
CREATE TABLE betrieb_tax_schemes (betrieb_id INT NOT NULL, valid_from DATE NOT NULL, tax_scheme TEXT NOT NULL,
  taxation_type TEXT NOT NULL, PRIMARY KEY (betrieb_id, valid_from));
CREATE TABLE vat_return_history (id INTEGER PRIMARY KEY AUTOINCREMENT, vat_return_id INT, betrieb_id INT NOT NULL,
  return_type TEXT NOT NULL, period_year INT NOT NULL, period_month SMALLINT, period_quarter SMALLINT,
  taxation_type TEXT NOT NULL, status TEXT NOT NULL, created_at DATETIME);
CREATE INDEX idx_vatrh_periode ON vat_return_history (betrieb_id, return_type, period_year, status, id);''')
    jahre = 10
    betriebe = max(1, ziel // (jahre * 12 * 2))
    for b in range(1, betriebe + 1):
        db.execute("INSERT INTO betriebe VALUES (?, 'standard', 'ist')", (b,))
        db.execute("INSERT INTO betrieb_tax_schemes VALUES (?, '0001-01-01', 'standard', 'ist')", (b,))
        for y in range(2017, 2017 + jahre):
            for m in range(1, 13):
                for st in ('draft', 'submitted'):
                    db.execute("INSERT INTO vat_return_history (betrieb_id, return_type, period_year, period_month, "
                               "taxation_type, status) VALUES (?, 'monthly', ?, ?, ?, ?)",
                               (b, y, m, 'soll' if y < 2017 + jahre - 1 else 'ist', st))
    n = db.execute("SELECT COUNT(*) FROM vat_return_history").fetchone()[0]
    anker = messen(db, "SELECT COUNT(*), MAX(id) FROM vat_return_history WHERE status IN ('final', 'submitted')")
    vorher = messen(db, guard)
    t = time.perf_counter()
    for s in stmts: db.execute(s)
    update = (time.perf_counter() - t) * 1000
    assert db.execute(guard).fetchone()[0] == 1
    nachher = messen(db, guard)
    print(f"{n:>7} saves of {betriebe:>4} businesses: guard {nachher:8.1f} ms (before the update {vorher:8.1f} ms), "
          f"bare read of the filed saves {anker:6.1f} ms, the update once {update:9.1f} ms")
PY
