"""The vornstore module beside dbm.gnu: f[key] for 5,000 keys, and iterating the largest file.

    python_bench.py VORN_BINARY WORK_DIR [--rounds N]

Run by bench/python_bench.sh, under the interpreter the module was built for, with the module
on PYTHONPATH. Each round times both sides one after the other, so both see the same load of
the machine; the table gives the medians, the ratio of the medians and the spread of the
rounds' own ratios.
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


def course_numbers(rng, count):
    """Keys as the C++ bench's catalogue makes them: 4 to 9 letters and digits."""
    keys, taken = [], set()
    while len(keys) < count:
        k = "".join(rng.choices(string.ascii_uppercase + string.digits, k=rng.randint(4, 9)))
        if k not in taken:
            taken.add(k)
            keys.append(k)
    return keys


def lookup_round(store, keys):
    start = time.perf_counter()
    for k in keys:
        store[k]
    return time.perf_counter() - start


def fetch(vorn, rounds):
    rng = random.Random(20261220)
    keys = course_numbers(rng, KEYS)
    data = {k: (k + "|course|").encode().ljust(RECORD_SIZE, b"x") for k in keys}
    ours = vornstore.open("CAT", "c", key_length=9, record_size=RECORD_SIZE, records=POSITIONS)
    peer = dbm.gnu.open("CAT.gdbm", "nf")
    for k in keys:
        ours[k] = data[k]
        peer[k] = data[k]
    assert all(ours[k] == peer[k] == data[k] for k in keys)
    order = keys[:]
    rng.shuffle(order)
    t_ours, t_peer = [], []
    for r in range(rounds):
        # Each side goes first in every other round, so neither always meets the other's cache.
        for side in ((ours, t_ours), (peer, t_peer))[:: 1 if r % 2 else -1]:
            side[1].append(lookup_round(side[0], order))
    ours.close()
    peer.close()
    os.remove("CAT.vrn")
    os.remove("CAT.gdbm")
    per_round = [a / b for a, b in zip(t_ours, t_peer)]
    q1, _, q3 = statistics.quantiles(per_round, n=4)
    m_ours, m_peer = statistics.median(t_ours), statistics.median(t_peer)
    print(f"f[key], {KEYS:,} keys, {rounds} rounds: vornstore {m_ours * 1e3:.2f} ms,"
          f" dbm.gnu {m_peer * 1e3:.2f} ms (medians); ratio {m_ours / m_peer:.2f}, the rounds'"
          f" own ratios {q1:.2f}-{q3:.2f} (quartiles), {min(per_round):.2f}-{max(per_round):.2f}"
          f" (all); goal <= 1.50: {'met' if m_ours / m_peer <= 1.5 else 'MISSED'}")
    print(f"  per lookup: vornstore {m_ours / KEYS * 1e9:.0f} ns, dbm.gnu {m_peer / KEYS * 1e9:.0f} ns")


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


def iterate(vorn, rounds):
    positions = build_largest(vorn)
    with vornstore.open("LARGEST") as f:
        times = []
        for _ in range(rounds):
            start = time.perf_counter()
            n = 0
            for _record in f.records():
                n += 1
            times.append(time.perf_counter() - start)
            assert n == positions, n
    times.sort()
    rate = positions / statistics.median(times)
    print(f"records() of the largest file, {positions:,} records: median {statistics.median(times):.2f} s"
          f" ({times[0]:.2f}-{times[-1]:.2f}), {rate / 1e6:.2f} million a second,"
          f" goal >= 2: {'met' if rate >= 2e6 else 'MISSED'}")
    os.remove("LARGEST.vrn")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("vorn")
    p.add_argument("work")
    p.add_argument("--rounds", type=int, default=41)
    a = p.parse_args()
    os.makedirs(a.work, exist_ok=True)
    os.chdir(a.work)
    print(f"vornstore {vornstore.__version__} under {sys.executable} (built for {vornstore.interpreter})")
    fetch(a.vorn, a.rounds)
    iterate(a.vorn, max(3, a.rounds // 8))


if __name__ == "__main__":
    main()
