"""The mapping protocol against a dict model, duplicates, and the other record calls."""

import pytest
from conftest import make
from hypothesis import settings
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, rule

import vornstore

RECORD = 6
# Letters of both halves of code page 437 and a control code, so that keys cross the code page.
keys = st.text(alphabet="ABÇé1\t", min_size=1, max_size=4)
values = st.binary(max_size=RECORD)


def padded(v):
    return v.ljust(RECORD, b"\0")


class AgainstADict(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        self.f = vornstore.open("M", "n", key_length=4, record_size=RECORD, records=300)
        self.model = {}

    def teardown(self):
        self.f.close()

    def refused(self, k, store):
        """Stores, or checks that the key is one the engine cannot hold: control codes and
        upper-half characters can take its hash below 0 (code 11); then nothing changes."""
        try:
            store()
            return False
        except vornstore.error as e:
            assert e.code == 11 and any(not 32 <= ord(c) < 128 for c in k) and k not in self.model
            return True

    @rule(k=keys, v=values, as_bytes=st.booleans())
    def store(self, k, v, as_bytes):
        key = k.encode("cp437") if as_bytes else k
        if not self.refused(k, lambda: self.f.__setitem__(key, v)):
            self.model[k] = padded(v)

    @rule(k=keys)
    def delete(self, k):
        if k in self.model:
            del self.f[k]
            del self.model[k]
        else:
            with pytest.raises(KeyError):
                del self.f[k]

    @rule(k=keys, as_bytes=st.booleans())
    def look_up(self, k, as_bytes):
        key = k.encode("cp437") if as_bytes else k
        assert (key in self.f) == (k in self.model)
        assert self.f.get(key) == self.model.get(k)
        if k in self.model:
            assert self.f[key] == self.model[k]
        else:
            with pytest.raises(KeyError):
                self.f[key]

    @rule(k=keys, v=values)
    def set_default(self, k, v):
        got = []
        if not self.refused(k, lambda: got.append(self.f.setdefault(k, v))):
            assert got == [self.model.setdefault(k, padded(v))]

    @invariant()
    def same_contents(self):
        assert len(self.f) == len(self.model)
        assert sorted(self.f) == sorted(self.model)
        assert dict(self.f.items()) == self.model
        assert sorted(self.f.keys()) == sorted(self.model)
        assert sorted(self.f.values()) == sorted(self.model.values())


AgainstADict.TestCase.settings = settings(max_examples=30, stateful_step_count=20, deadline=None)
TestAgainstADict = AgainstADict.TestCase


def test_duplicates_are_records_of_one_key_seen_through_the_first():
    with make() as f:
        first = f.insert("SMITH", b"one")
        second = f.insert("SMITH", b"two")
        f["JONES"] = b"three"
        f.insert("SMITH", b"four")
        assert f["SMITH"] == b"one".ljust(8, b"\0")
        assert [v.rstrip(b"\0") for v in f.get_all("SMITH")] == [b"one", b"two", b"four"]
        assert f.get_all("BROWN") == []
        assert len(f) == 2 and sorted(f) == ["JONES", "SMITH"]
        numbers = [n for n, _, _ in f.records()]
        assert len(numbers) == 4 and numbers == sorted(numbers)
        f["SMITH"] = b"ONE"  # rewrites the first record only
        assert f.read(first) == (first, "SMITH", b"ONE".ljust(8, b"\0"))
        f.erase(first)
        assert f.read(first) is None
        assert f["SMITH"].rstrip(b"\0") == b"two" and f.read(second)[1] == "SMITH"
        del f["SMITH"]  # the key goes, with every record it has
        assert "SMITH" not in f and f.get_all("SMITH") == []
        assert list(f) == ["JONES"]
        assert f.check() == []


def test_keys_go_through_code_page_437_and_come_back_as_str():
    with make() as f:
        f["ÇAFÉ"] = b"x"
        assert f[b"\x80AF\x90"] == f["ÇAFÉ"]
        assert list(f) == ["ÇAFÉ"]
        assert next(iter(f.records()))[1] == "ÇAFÉ"


def test_data_is_padded_to_the_record_size_from_any_buffer():
    with make(record_size=5) as f:
        f["A"] = bytearray(b"ab")
        f["B"] = memoryview(b"abcde")
        assert f["A"] == b"ab\0\0\0" and f["B"] == b"abcde"
        assert f.put("A", b"z") == f.records().__next__()[0]


def test_a_handle_closes_with_its_context_and_says_so():
    with make() as f:
        f["A"] = b"a"
        scan = iter(f.records())
    assert f.closed
    f.close()
    for call in (lambda: f["A"], lambda: f.__setitem__("A", b""), lambda: len(f),
                 lambda: next(scan), f.stats, f.commit, lambda: f.read(0)):
        with pytest.raises(ValueError, match="closed"):
            call()


def test_flags_open_make_and_renew():
    with pytest.raises(vornstore.error):
        vornstore.open("F", "w")
    with vornstore.open("F", "c", key_length=4, record_size=4, records=10, name="FOUR") as f:
        f["A"] = b"a"
        assert f.stats()["name"] == "FOUR"
    with vornstore.open("f.VRN", "c") as f:  # there now: opened as it is, in any case
        assert f["A"] == b"a\0\0\0"
    with vornstore.open("F") as f:
        assert f.stats()["key_length"] == 4
    with vornstore.open("F", "n", key_length=5, record_size=4, records=10) as f:
        assert len(f) == 0 and f.stats()["key_length"] == 5 and f.stats()["name"] == "F"
