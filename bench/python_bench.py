"""The vornstore module beside dbm.gnu: f[key] for 5,000 keys, and iterating the largest file.

    python_bench.py VORN_BINARY WORK_DIR [--reps N]

Run by bench/python_bench.sh, under the interpreter the module was built for, with the module
on PYTHONPATH. It measures as the C++ bench does: in each of N repetitions both sides run, taking
turns at going first, each timed phase lasting at least 50 ms (a side repeats its pass as often
as its first, untimed, pass says it needs); a ratio is the median of the repetitions' own ratios
(ours / peer), printed with the smallest and largest of them.
"""

import argparse
import dbm.gnu
import os
import random
import statistics
import string
import subprocess
import sys
import time

import vornstore

KEYS = 5000
POSITIONS = 10000
RECORD_SIZE = 118
PHASE = 0.05


def course_numbers(rng, count):
    """Keys as the C++ bench's catalogue makes them: 4 to 9 letters and digits."""
    keys, taken = [], set()
    while len(keys) < count:
        k = "".join(rng.choices(string.ascii_uppercase + string.digits, k=rng.randint(4, 9)))
        if k not in taken:
            taken.add(k)
            keys.append(k)
    return keys


def lookups(store, keys, passes):
    """Seconds of one pass of f[key] over the keys, from `passes` passes."""
    start = time.perf_counter()
    for _ in range(passes):
        for k in keys:
            store[k]
    return (time.perf_counter() - start) / passes


def passes_for(store, keys, expected):
    """The passes a timed phase needs, from a first pass that also checks every record."""
    start = time.perf_counter()
    got = [store[k] for k in keys]
    took = time.perf_counter() - start
    if got != expected:
        sys.exit(f"{type(store).__name__}: a lookup gave the wrong record")
    return max(1, int(PHASE / took) + 1)


def spread(values):
    return statistics.median(values), min(values), max(values)


def row(workload, unit, ours, result, peer=""):
    print(f"{workload:<44} {unit:>5} {ours:11.3f}  {result:<8}{peer}")


def fetch(reps):
    rng = random.Random(20261220)
    keys = course_numbers(rng, KEYS)
    data = {k: (k + "|course|").encode().ljust(RECORD_SIZE, b"x") for k in keys}
    ours = vornstore.open("CAT", "c", key_length=9, record_size=RECORD_SIZE, records=POSITIONS)
    peer = dbm.gnu.open("CAT.gdbm", "nf")
    for k in keys:
        ours[k] = data[k]
        peer[k] = data[k]
    order = keys[:]
    rng.shuffle(order)
    expected = [data[k] for k in order]
    sides = [(ours, passes_for(ours, order, expected), []),
             (peer, passes_for(peer, order, expected), [])]
    for r in range(reps):
        for store, passes, times in sides[:: 1 if r % 2 else -1]:
            times.append(lookups(store, order, passes))
    ours.close()
    peer.close()
    os.remove("CAT.vrn")
    os.remove("CAT.gdbm")
    t_ours, t_peer = sides[0][2], sides[1][2]
    ratio, low, high = spread([a / b for a, b in zip(t_ours, t_peer)])
    m_ours, m_peer = statistics.median(t_ours), statistics.median(t_peer)
    row(f"vornstore f[key], {KEYS:,} keys", "ms", m_ours * 1e3,
        "met" if ratio <= 1.5 else "MISSED",
        f"  dbm.gnu {m_peer * 1e3:.3f} ({ratio:.3f} [{low:.3f} - {high:.3f}])")
    print("    goal: at most 1.5 x dbm.gnu")
    print(f"    per lookup: vornstore {m_ours / KEYS * 1e9:.0f} ns, dbm.gnu"
          f" {m_peer / KEYS * 1e9:.0f} ns; passes per repetition: vornstore {sides[0][1]},"
          f" dbm.gnu {sides[1][1]}; file of {POSITIONS:,} positions, records of {RECORD_SIZE} bytes")


def build_largest(vorn):
    """The file of the most record positions (key length 1, record size 2), made by vorn create;
    every slot then live, one-character keys and "ab" in every record, written in place as the
    C++ bench writes it (a store per record would walk an index ever closer to full)."""
    subprocess.run([vorn, "create", "LARGEST", "--key-length", "1", "--record-size", "2",
                    "--records", "7999487"], check=True)
    with vornstore.open("LARGEST") as f:
        s = f.stats()
    kpb, blocks, positions = s["keys_per_block"], s["hash_blocks"], s["records"]
    index = bytearray(1024 * blocks)
    for b in range(blocks):
        for slot in range(kpb):
            index[1024 * b + 2 * slot] = ord("A") + (b * kpb + slot) % 26
    with open("LARGEST.vrn", "r+b") as out:
        out.seek(128)
        out.write(index)
        out.write(b"ab" * positions)
    return positions


def iterate(vorn, reps):
    positions = build_largest(vorn)
    rates = []
    with vornstore.open("LARGEST") as f:
        for _ in range(reps):
            start = time.perf_counter()
            n, last = 0, None
            for last in f.records():
                n += 1
            rates.append(positions / (time.perf_counter() - start))
            if n != positions or last[2] != b"ab":
                sys.exit(f"records() gave {n:,} records of {positions:,}, the last {last}")
    os.remove("LARGEST.vrn")
    rate, low, high = spread(rates)
    row(f"vornstore records(), {positions:,} live", "M/s", rate / 1e6,
        "met" if rate >= 2e6 else "MISSED")
    print("    goal: at least 2 million records a second")
    print(f"    million records a second over the repetitions: {low / 1e6:.3f} - {high / 1e6:.3f};"
          f" the largest file (key length 1, record size 2), the count and the last record checked")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("vorn")
    p.add_argument("work")
    p.add_argument("--reps", type=int, default=5)
    a = p.parse_args()
    os.makedirs(a.work, exist_ok=True)
    os.chdir(a.work)
    print(f"\nvornstore {vornstore.__version__} under {sys.executable}"
          f" (built for {vornstore.interpreter}), {a.reps} repetitions")
    print(f"{'workload':<44} {'unit':>5} {'ours':>11}  {'result':<8}  peer median (ratio ours / peer [min - max])")
    print("-" * 126)
    fetch(a.reps)
    iterate(a.vorn, a.reps)


if __name__ == "__main__":
    main()
