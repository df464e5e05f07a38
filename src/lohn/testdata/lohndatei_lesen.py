#!/usr/bin/env python3
"""Reads a payroll file as the office's import would: the neutral CSV as
UTF-8 with byte order mark, every other format strictly as Windows-1252;
every line must end in CR LF. Prints one line per record, the fields of
the semicolon-separated, double-quoted columns joined by " | "."""
import csv
import io
import sys

pfad, fmt = sys.argv[1], sys.argv[2]
roh = open(pfad, "rb").read()
if fmt == "csv":
    if not roh.startswith(b"\xef\xbb\xbf"):
        sys.exit("keine Byte-Order-Mark")
    text = roh[3:].decode("utf-8")
else:
    if roh.startswith(b"\xef\xbb\xbf"):
        sys.exit("Byte-Order-Mark in einer Windows-1252-Datei")
    text = roh.decode("cp1252")
if text and not text.endswith("\r\n"):
    sys.exit("letzte Zeile ohne CR LF")
if "\n" in text.replace("\r\n", "") or "\r" in text.replace("\r\n", ""):
    sys.exit("Zeilenende ohne CR LF")
for feld in csv.reader(io.StringIO(text, newline=""), delimiter=";", quotechar='"', lineterminator="\r\n"):
    print(" | ".join(feld))
