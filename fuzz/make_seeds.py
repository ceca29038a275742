#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets into fuzz/corpus/<target>/.

The layouts follow the readers in the targets: every choice is taken from the front of the
input, integers little-endian. Run it again after changing a target's input layout.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(bytes(data))


# ---- engine ---------------------------------------------------------------------------------
# Opcodes of engine_fuzz.cpp's step().
OPEN, CLOSE, CLOSE_ALL, KEY_NEW, KEY_NEXT, STORE, DELETE, SCAN, SEQ = range(9)
XREC, RREC, WREC, WUPD, RHBLK, WHBLK, POKE, KHASH, MISC = range(9, 18)
SLOT1 = 3  # slot byte: byte % (slots + 4) - 2


def key(text):
    b = text.encode()
    return [len(b)] + list(b)


def synth(keysize, recsize, hblocks, patches=(), ops=()):
    out = [1, keysize - 2] + list(struct.pack("<H", recsize - 2)) + [hblocks - 1, len(patches)]
    for off, val in patches:
        out += list(struct.pack("<H", off)) + [val]
    out += [0]  # no truncation
    for op in ops:
        out += op
    return out


def raw_file(keysize, recsize, hblocks):
    kpb = 1024 // keysize
    records = kpb * hblocks
    dbeg = 128 + 1024 * hblocks
    head = b"VORNII\0" + b"RAW".ljust(16, b"\0")
    head += struct.pack("<hhihii", keysize, recsize, records, kpb, hblocks, dbeg)
    return head + bytes(dbeg - len(head) + records * recsize)


open1 = [OPEN, SLOT1, 2]
store = lambda k, seed=7: [STORE, SLOT1] + key(k) + [seed]
lookup = lambda k: [KEY_NEW, SLOT1] + key(k)

put("engine", "store-lookup", synth(10, 30, 2, ops=[
    open1, store("ABC"), store("ABC", 9), lookup("ABC"), [KEY_NEXT, SLOT1], [KEY_NEXT, SLOT1],
    [SCAN, SLOT1], [DELETE, SLOT1, 6, 0, 0], lookup("ABC"), [RREC, SLOT1, 1, 3],
    [WUPD, SLOT1, 0], [XREC, SLOT1, 1, 2], [SEQ, SLOT1], [CLOSE, SLOT1]]))
# Keys of 40 characters in a file whose blocks keep 40 unused bytes at their end.
put("engine", "long-keys", synth(41, 2, 1, ops=[open1] + [store("K" * 39 + chr(65 + i)) for i in range(25)]
    + [store("X" * 41), [SCAN, SLOT1], lookup("K" * 39 + "Y")]))
# A one-block index filled to the last slot, then one more store.
put("engine", "full-index", synth(40, 4, 1, ops=[open1] + [store("k%02d" % i) for i in range(26)]
    + [[SCAN, SLOT1], [DELETE, SLOT1, 3], store("new"), lookup("new")]))
put("engine", "slots-and-names", synth(2, 2, 1, ops=[
    [OPEN, 0, 2], [OPEN, 1, 2], [OPEN, SLOT1, 0], [OPEN, SLOT1, 1], open1, open1, [OPEN, 15, 2],
    [OPEN, 19, 2], [WREC, 0], [CLOSE_ALL], [XREC, SLOT1, 1, 0]]))
put("engine", "raw-blocks", synth(20, 100, 3, patches=[(128, 65), (129, 0), (1152, 66)], ops=[
    open1, [RHBLK, SLOT1, 3], [POKE, 5, 0, 1], [WHBLK, SLOT1, 4], [RHBLK, SLOT1, 0],
    [RHBLK, SLOT1, 9], [SCAN, SLOT1], [KHASH] + key("abc") + [0, 11], [MISC, 0, SLOT1]]))
put("engine", "faults", synth(12, 16, 2, ops=[
    open1, [MISC, 1, 1, 0], store("A"), [MISC, 1, 0, 1], lookup("A"), [MISC, 1, 2, 2],
    store("B"), [MISC, 1, 0, 4], store("C"), [SCAN, SLOT1]]))
put("engine", "truncated", synth(16, 64, 2)[:-1] + [0x80] + list(struct.pack("<H", 1500)) + open1
    + store("Z") + [SCAN, SLOT1] + lookup("Z"))
img = raw_file(41, 2, 1)
put("engine", "raw-file", [0] + list(struct.pack("<H", len(img))) + list(img) + open1
    + store("raw") + lookup("raw") + [SCAN, SLOT1])
put("engine", "raw-short-header", [0, 20, 0] + list(b"VORNII\0") + [0] * 13 + open1 + lookup("A"))


# ---- sort -----------------------------------------------------------------------------------
# Layout of sort_fuzz.cpp: tag length byte, flags (1 generated tags, 2 restart half way,
# 4 fetch again), fault (kind byte, u16 count), then the tags or the generator's choices.
def tags(*texts):
    out = []
    for t in texts:
        b = t.encode("latin-1")
        out += [len(b)] + list(b)
    return out


def generated(seed, count, alphabet, longest):
    a = alphabet.encode("latin-1")
    return list(struct.pack("<IH", seed, count)) + [len(a) - 1] + list(a) + [longest - 1]


NOFAULT = [0, 0, 0]
put("sort", "few-tags", [10, 4] + NOFAULT + tags("delta", "Alpha", "alpha", "", "zulu", "_x",
                                               "\x7f", "ALPHA", "b", "B", "abcdefghij"))
put("sort", "too-long", [5, 0] + NOFAULT + tags("abc", "abcdef"))
put("sort", "bad-length", [0x80 + 86, 0] + NOFAULT)
put("sort", "spill-20", [20, 5] + NOFAULT + generated(12345, 5000, "aAbB_z", 20))
put("sort", "spill-80", [80, 1] + NOFAULT + generated(99, 2500, "xyzXYZ01", 80))
put("sort", "spill-1", [1, 5] + NOFAULT + generated(7, 5900, "aAbZ", 1))
put("sort", "restart", [10, 3] + NOFAULT + generated(5, 5999, "QqRr", 10))
for kind, name in [(1, "alloc"), (2, "create"), (3, "write"), (4, "short"), (5, "read"), (6, "seek")]:
    put("sort", "fault-" + name, [20, 1, kind, 2, 0] + generated(kind, 5000, "mMnN", 12))


# ---- field entry ----------------------------------------------------------------------------
# Layout of enter_fuzz.cpp: modes (1 hex set, 2 scroll, 4 capitals, 8 starting value,
# 10h border, 20h-40h border style, 80h numeric), window rows and columns (start, extent),
# colours, field length, [starting value], cursor row and column, then the keys.
def entry(modes, sr, er, sc, ec, length, keys, start=None, at=(0, 0)):
    out = [modes, sr - 1, er - sr, sc - 1, ec - sc, 0x17, length]
    if start is not None:
        out += [len(start)] + list(start.encode())
    out += list(at)
    return out + list(keys)


DEL = b"\x00\x53"
put("enter", "numeric-3", entry(0x90, 5, 10, 10, 60, 3, b"1234A\r"))
put("enter", "start-value", entry(0x18, 3, 8, 1, 80, 9, b"\x08" + b"7" + DEL + b"xy\x1b", "250"))
put("enter", "arrow-first", entry(0x08, 1, 25, 1, 80, 15, b"\x00\x48abc\r", "old text"))
put("enter", "capitals-hex", entry(0x95, 2, 6, 2, 40, 14, b"abcx09z+-.\r"))
put("enter", "wrap-edge", entry(0x12, 10, 14, 20, 36, 15, b"abcdefghijklmnopq" + b"\x08" * 20 + b"\r",
                                at=(0, 0)))
put("enter", "long-start", entry(0x08, 1, 3, 1, 10, 4, b"\x08\x08ab\r", "a starting value longer"))
put("enter", "zero-field", entry(0x00, 1, 1, 1, 80, 0, b"ab\x08\r"))
put("enter", "scroll", entry(0x32, 20, 23, 70, 80, 60, b"z" * 70 + b"\r", at=(1, 5)))
put("enter", "keys-run-out", entry(0x10, 4, 9, 4, 9, 10, b"abc"))


# ---- dump reader ----------------------------------------------------------------------------
# The input is the text of a dump (vorntool/dump_format.h).
def dump(name, key_length, record_size, positions, records, end=None):
    lines = ["format vorn-dump 1", 'name "%s"' % name, "key-length %d" % key_length,
             "record-size %d" % record_size, "positions %d" % positions, "live %d" % len(records)]
    for k, pieces in records:
        lines.append('record "%s"' % k)
        lines += [' "%s"' % p for p in pieces]
    lines.append("end %d" % (len(records) if end is None else end))
    return list(("\n".join(lines) + "\n").encode())


put("dump", "course", dump("COURSES", 9, 118, 102,
                           [("C100", ["Introduction to C\\0\\0\\0\\0\\0\\0\\0\\x01"]), ("C101", [])]))
put("dump", "escapes", dump("E \\\"Q\\\"", 40, 512, 48,
                            [("~ \\\\ \\\"k\\\"", ["\\xff\\xFE\\0\\\\", "\\\"tail"]), ("a", ["x"])]))
put("dump", "comments-crlf",
    list(b"# made by hand\r\n" + bytes(dump("T", 1, 2, 512, [("A", ["ab"])])).replace(b"\n", b"\r\n")))
put("dump", "bad-count", dump("T", 3, 4, 256, [("K", ["abcd"])], end=2))


# ---- layout, csv, jsonl ---------------------------------------------------------------------
# layout: a byte choosing the record size (x 2, 0: any), the layout text, a NUL, the record.
COURSE = open(os.path.join(HERE, "..", "records", "course.layout"), "rb").read()
put("layout", "course", [59] + list(COURSE) + [0] + list(b"CIS210\0\0\0\0DATABASE\0" + b"\x01" * 100))
put("layout", "every-type", [0] + list(b"t text 3\nc chars 2\nb bytes 2\ni int8\nu uint8\n"
                                        b"s int16 # c\nw uint16\nl int32\nm uint32\nf float32\n"
                                        b"d float64\nch char16\nx skip 1\n") + [0] +
    list(b"a\0b\x80\0\xff\x00\x80\xff\xff\x7f\x00\x00\x80\xff\xff\xff\xff\x00\x00\xc0\x7f"
         b"\x00\x00\x00\x00\x00\x00\xf0\xff\x80\xff\x00"))
put("layout", "refused", [4] + list(b"a int8\nA text 3\nb int9\n"))
put("csv", "course", list(b"key,cnum,cname\r\nACC101,ACC101,\"PRINCIPLES, \"\"I\"\"\"\r\n"
                          b"\n\"two\nlines\",x,\xc3\xa9\r\n"))
put("csv", "broken", list(b"a,b\n\"open\nx\"y\n"))
put("jsonl", "course", list(b'{"key":"ACC101","units":3,"pucost":45.0,"comm":"Y","f":"nan"}\n'
                            b'\n{"key":"B","big":123456789012345678901234567890,"e":-1.5e-7}\r\n'))
put("jsonl", "broken", list(b'{"a":1}\n{"a":{"b":[1,null]}}\n{"a":1,"a":2}\n[1]\n'))

# ---- tool -----------------------------------------------------------------------------------
# The keyed file image alone, as engine seeds begin: live keys in the first blocks (slot 0 and
# 1 of block 0, slot 0 of block 1), a deleted slot, a key whose home is elsewhere; then cut.
TOOL_KEYS = [(128, 65), (129, 0), (128 + 10, 66), (128 + 11, 0), (128 + 20, 1),
             (1152, 67), (1153, 68), (1154, 0)]
put("tool", "keys", synth(10, 30, 3, patches=TOOL_KEYS))
put("tool", "cut-short", synth(10, 30, 3, patches=TOOL_KEYS)[:-1] + [0x80] +
    list(struct.pack("<H", 3300)))
put("tool", "bad-header", synth(10, 30, 2, patches=[(27, 7)]))
