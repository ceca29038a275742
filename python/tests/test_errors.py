"""Every kind of error: the engine's (vornstore.error), KeyError, TypeError and ValueError."""

import errno
import os
import pickle

import pytest
from conftest import make

import vornstore


def engine_error(call):
    with pytest.raises(vornstore.error) as e:
        call()
    return e.value


def test_engine_failures_carry_the_code_and_the_file():
    with make("RO", key_length=4, record_size=4, records=10) as f:
        f["A"] = b"a"
        capacity = f.stats()["records"]
    ro = vornstore.open("RO")
    rw = vornstore.open("RO", "w")
    cases = [
        (lambda: vornstore.open("MISSING", "r"), 3, "MISSING"),
        (lambda: ro.__setitem__("B", b"b"), 16, "RO.vrn"),
        (lambda: rw.__setitem__("B", b"too long"), 15, "RO.vrn"),
        (lambda: rw.__setitem__("TOOLONG", b""), 11, "RO.vrn"),
        (lambda: rw.__setitem__("", b""), 11, "RO.vrn"),
        (lambda: rw.read(capacity), 13, "RO.vrn"),
        (lambda: rw.erase(-1), 13, "RO.vrn"),
        (lambda: vornstore.open("NEW", "c", key_length=41, record_size=4, records=1), 18, "NEW"),
    ]
    for call, code, file in cases:
        e = engine_error(call)
        assert isinstance(e, OSError)
        assert e.code == code, (e, code)
        assert file in e.filename and str(e).startswith(e.filename + ": "), str(e)
    ro.close()
    rw.close()


def test_a_handle_on_a_file_made_anew_under_it_is_told_on_reads_and_writes():
    with make("OLD", key_length=4, record_size=4, records=10) as f:
        f["A"] = b"a"
    with vornstore.open("OLD", "w") as old:
        vornstore.open("OLD", "n", key_length=4, record_size=4, records=10).close()
        for call in (lambda: old["A"], lambda: "A" in old, lambda: list(old.records()),
                     lambda: old.__setitem__("A", b"b")):
            e = engine_error(call)
            assert e.code == 14 and "OLD.vrn" in e.filename, e


def test_a_full_index_and_a_file_that_is_not_keyed():
    with make(key_length=1, record_size=2, records=0) as f:
        capacity = f.stats()["records"]
        for _ in range(capacity):
            f.insert("A", b"")
        assert engine_error(lambda: f.insert("A", b"")).code == -3
    with open("JUNK.vrn", "wb") as out:
        out.write(b"not a keyed file" * 20)
    assert engine_error(lambda: vornstore.open("JUNK")).code == 2


def test_the_system_reason_comes_with_an_engine_error_when_there_is_one():
    missing = engine_error(lambda: vornstore.open("MISSING"))
    assert (missing.errno, missing.strerror) == (errno.ENOENT, os.strerror(errno.ENOENT))
    assert str(missing).endswith(": " + os.strerror(errno.ENOENT)), str(missing)
    with make("RO", key_length=4, record_size=4, records=10):
        pass
    with vornstore.open("RO") as ro:
        refused = engine_error(lambda: ro.__setitem__("B", b"b"))
    assert (refused.errno, refused.strerror) == (None, None)


def test_an_engine_error_survives_pickling():
    e = engine_error(lambda: vornstore.open("MISSING"))
    back = pickle.loads(pickle.dumps(e))
    assert (type(back), str(back), back.code, back.filename) == (type(e), str(e), e.code, e.filename)


def test_missing_keys_are_key_errors():
    with make() as f:
        for call in (lambda: f["NONE"], lambda: f.__delitem__(b"NONE")):
            with pytest.raises(KeyError) as e:
                call()
            assert e.value.args[0] in ("NONE", b"NONE")


@pytest.mark.parametrize("call, kind, words", [
    (lambda f: f[1], TypeError, "str or bytes"),
    (lambda f: f.__setitem__("A", "text"), TypeError, "bytes"),
    (lambda f: f.__setitem__("A", 5), TypeError, "bytes"),
    (lambda f: f.get_all(None), TypeError, "str or bytes"),
    (lambda f: f["€"], ValueError, "key"),
    (lambda f: f.read("0"), TypeError, ""),
    (lambda f: f.records(layout=5), TypeError, ""),
    (lambda f: f.records(layout="course"), ValueError, "118 bytes"),
    (lambda f: vornstore.open("T", "x"), ValueError, "flag"),
    (lambda f: vornstore.open("NEW", "c", key_length=4), TypeError, "record_size"),
    (lambda f: vornstore.layout(), TypeError, "layout"),
    (lambda f: vornstore.layout(text="a int16\nb bogus"), ValueError, "line 2"),
    (lambda f: vornstore.layout("no-such.layout"), FileNotFoundError, "no-such.layout"),
])
def test_bad_arguments(call, kind, words):
    with make() as f:
        with pytest.raises(kind, match=words):
            call(f)
