"""Record layouts: typed dicts that round-trip with vorn export and vorn import, and values
checked as import checks them, each error naming its field."""

import csv
import json
import math

import pytest
from conftest import make

import vornstore

LAYOUT = """\
# every type, 45 bytes
name  text 8
code  chars 4
blob  bytes 3
i8    int8
u8    uint8
i16   int16
u16   uint16
i32   int32
u32   uint32
f32   float32
f64   float64
ch    char16
pad   skip 2
"""
RECORD = 45

ROWS = {
    "LOW": dict(name="", code="", blob=b"\0\0\0", i8=-128, u8=0, i16=-32768, u16=0,
                i32=-2**31, u32=0, f32=0.1, f64=-0.0, ch=""),
    "HIGH": dict(name="ÇAFÉ ½", code="ABCD", blob=b"\xff\x00\x7f", i8=127, u8=255, i16=32767,
                 u16=65535, i32=2**31 - 1, u32=2**32 - 1, f32=3.4028235e38,
                 f64=1e308, ch="é"),
    "ODD": dict(name="a,b\"c", code="WXYZ", blob=b"abc", i8=0, u8=1, i16=2, u16=3, i32=4, u32=5,
                f32=float("inf"), f64=float("nan"), ch="Z"),
}


@pytest.fixture
def layout_file(in_tmp):
    (in_tmp / "every.layout").write_text(LAYOUT)
    return "every.layout"


def same(a, b):
    if isinstance(a, float) and math.isnan(a):
        return isinstance(b, float) and math.isnan(b)
    return a == b


def test_records_as_dicts_are_what_vorn_export_writes(vorn, layout_file):
    lay = vornstore.layout(layout_file)
    assert lay.record_size == RECORD and lay.names[0] == "name" and "pad" not in lay.names
    with make("E", key_length=6, record_size=RECORD) as f:
        for key, row in ROWS.items():
            f.put(key, row, layout=lay)
        ours = {r["key"]: r for r in f.records(layout=layout_file)}
    exported = [json.loads(line) for line in
                vorn("export", "E", "--layout", layout_file, "--format", "jsonl").splitlines()]
    assert sorted(ours) == sorted(ROWS) == sorted(r["key"] for r in exported)
    for theirs in exported:
        mine = ours[theirs["key"]]
        assert list(mine) == list(theirs)  # "key", then the fields in record order
        for name, value in theirs.items():
            if isinstance(mine[name], bytes):
                assert mine[name].hex() == value
            elif isinstance(value, str) and isinstance(mine[name], float):
                assert str(mine[name]) == value  # nan and the infinities are strings in JSON
            else:
                assert same(mine[name], value), (name, mine[name], value)
    for key, row in ROWS.items():
        assert all(same(ours[key][n], v) for n, v in row.items())


def test_what_vorn_import_makes_reads_back_as_the_same_dicts(vorn, layout_file):
    lay = vornstore.layout(layout_file)
    with open("in.csv", "w", newline="", encoding="utf-8") as out:
        w = csv.writer(out)
        w.writerow(["key", *lay.names])
        for key, row in ROWS.items():
            w.writerow([key, *(v.hex() if isinstance(v, bytes) else v for v in row.values())])
    vorn("import", "I", "--layout", layout_file, "--key-length", "6", "--records", "20", "in.csv")
    with vornstore.open("I") as f:
        for key, row in ROWS.items():
            got = lay.decode(f[key])
            assert all(same(got[n], v) for n, v in row.items()), (key, got)
            assert lay.encode(got) == f[key]


def test_the_course_layout_is_built_in():
    course = vornstore.layout("course")
    assert course.record_size == 118 and course.names[:2] == ("cnum", "cname")
    row = dict(cnum="ACC101", cname="PRINCIPLES OF ACCOUNTING", inst="M. HARTLEY", units=3,
               pucost=45.0, note="EVENING CLASS", comm="Y", wsonly=0.0, qrtamt=0.0, qrtwso=0.0)
    with make("COURSE", key_length=9, record_size=118) as f:
        f.put("ACC101", row, layout="course")
        f.insert("ACC101", dict(row, units=4), layout=course)
        assert [course.decode(d)["units"] for d in f.get_all("ACC101")] == [3, 4]
        assert next(iter(f.records(layout=course))) == {"key": "ACC101", **row}


@pytest.mark.parametrize("field, value, kind, words", [
    ("i8", 128, ValueError, "i8: '128' is out of range for int8"),
    ("u8", -1, ValueError, "u8: '-1' is out of range"),
    ("u32", 2**70, ValueError, "u32: .* is out of range"),
    ("i16", 1.5, TypeError, "i16: expected int"),
    ("i16", True, TypeError, "i16: expected int"),
    ("name", "12345678", ValueError, "name: text longer than 7"),
    ("code", "x", ValueError, "code: a chars 4 field holds exactly 4"),
    ("name", "€", ValueError, "name: "),
    ("name", "a\0b", ValueError, "name: a NUL"),
    ("name", 5, TypeError, "name: expected str"),
    ("blob", b"ab", ValueError, "blob: expected 3 bytes, not 2"),
    ("blob", "abc", TypeError, "blob: expected bytes"),
    ("f32", 1e39, ValueError, "f32: .* out of range for float32"),
    ("f64", "1.5", TypeError, "f64: expected float"),
    ("ch", "ab", ValueError, "ch: 'ab' is more than one character"),
])
def test_a_value_that_does_not_fit_names_its_field(layout_file, field, value, kind, words):
    lay = vornstore.layout(layout_file)
    with pytest.raises(kind, match=words):
        lay.encode(dict(ROWS["LOW"], **{field: value}))


def test_the_fields_given_are_the_layouts_own(layout_file):
    lay = vornstore.layout(layout_file)
    with pytest.raises(ValueError, match="u16: no value given"):
        lay.encode({k: v for k, v in ROWS["LOW"].items() if k != "u16"})
    with pytest.raises(ValueError, match="'extra' is not a field"):
        lay.encode(dict(ROWS["LOW"], extra=1))
    with pytest.raises(TypeError, match="mapping"):
        lay.encode([1, 2])
    # A dict from records() carries its key, which is not a field and is left out.
    assert lay.encode(dict(ROWS["LOW"], key="LOW")) == lay.encode(ROWS["LOW"])


def test_layout_text_and_its_faults():
    lay = vornstore.layout(text="a int16\nb text 6\n", record_size=8)
    assert lay.names == ("a", "b") and lay.decode(lay.encode({"a": -2, "b": "xy"})) == {"a": -2, "b": "xy"}
    for text, size, words in [("a int16", 4, "line 1: the fields take 2 bytes"),
                              ("a int16\na int8", 0, "line 2: the name 'a' is used twice"),
                              ("key int16", 0, "line 1: the name 'key'"),
                              ("", 0, "no fields")]:
        with pytest.raises(ValueError, match=words):
            vornstore.layout(text=text, record_size=size)
    with pytest.raises(ValueError, match="takes 8 bytes, not 3"):
        lay.decode(b"abc")
