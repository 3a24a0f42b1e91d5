#!/usr/bin/env python3
"""Counts what a database written by zul holds, from its five tables.

    bench/dbf_counts.py DATABASE_PREFIX     (e.g. out/lua/ for out/lua/ZULCS.DBF)

Prints one line of key=value pairs: the record count of each table (from the
dBASE III header), and from the records themselves the files (CF records
but the marker of built-ins), the translation units (CF FLAG bit 1), the
units with errors (FLAG bit 2), the entities (CD records that are not a
file's own record, TYPE 1) and the references (CE records).
"""
import struct
import sys


def read_table(path):
    """Yields each record of a dBASE III table as a dict of stripped texts."""
    with open(path, "rb") as f:
        data = f.read()
    count, header_length, record_length = struct.unpack_from("<IHH", data, 4)
    fields = []
    offset = 1  # the deletion flag
    for pos in range(32, header_length - 1, 32):
        if data[pos] == 0x0D:
            break
        name = data[pos:pos + 11].split(b"\0", 1)[0].decode("ascii")
        length = data[pos + 16]
        fields.append((name, offset, length))
        offset += length
    records = []
    for i in range(count):
        start = header_length + i * record_length
        record = data[start:start + record_length]
        if len(record) < record_length:
            raise SystemExit(f"{path}: record {i + 1} of {count} is cut short")
        records.append({name: record[o:o + n].decode("latin-1").strip() for name, o, n in fields})
    return count, records


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: dbf_counts.py DATABASE_PREFIX")
    prefix = sys.argv[1]
    if prefix.endswith("/"):
        prefix += "ZUL"
    counts = {}
    for table in ("CS", "CD", "CE", "CF", "CN"):
        path = f"{prefix}{table}.DBF"
        if table in ("CS", "CE", "CN"):  # only the count: read the header alone
            with open(path, "rb") as f:
                counts[table] = struct.unpack_from("<I", f.read(8), 4)[0]
        else:
            counts[table], rows = read_table(path)
            if table == "CF":
                files = [r for r in rows if r["PATH"] != "user defined name"]
                flags = [int(r["FLAG"] or 0) for r in files]
                counts["files"] = len(files)
                counts["units"] = sum(1 for f in flags if f & 1)
                counts["units_with_errors"] = sum(1 for f in flags if f & 1 and f & 2)
            else:
                counts["entities"] = sum(1 for r in rows if r["TYPE"] != "1")
    counts["references"] = counts["CE"]
    print(" ".join(f"{k}={v}" for k, v in counts.items()))


if __name__ == "__main__":
    main()
