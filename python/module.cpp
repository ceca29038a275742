// vornstore: keyed files from Python in the style of the standard library's dbm, on vorn::File.
// Engine calls run with the interpreter lock released; a handle's own mutex keeps its calls
// one at a time.
#include "values.h"

#include "dosio/dosio.h"
#include "dosio/work_file.h"
#include "vorn/file.h"
#include "vorn/rehash.h"
#include "vorntool/keyed_path.h"

#include <pybind11/eval.h>
#include <pybind11/stl.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

namespace vornstore {

namespace {

// The handle was closed (raised as ValueError once the lock is back).
struct closed_error {};

// The Python class vornstore.error. define_module sets it before it registers the translator that
// uses it.
PyObject *error_type = nullptr;

// One open file as Python holds it. An empty file_ is the closed state, and engine() turns every
// later call away with closed_error.
class handle {
  public:
    // path_ is declared before file_ and so initialised first: f.path() is read while f still has
    // its file. Swapping the two members would read it after the move.
    explicit handle(vorn::File f) : path_(f.path()), file_(std::move(f)) {}

    const std::string &path() const { return path_; }
    bool closed() const { return !file_; }

    // Runs fn(vorn::File &) without the interpreter lock and with this handle's mutex.
    template <class Fn> auto engine(Fn &&fn) {
        // The interpreter lock is let go before the mutex is waited for. A thread that waited for
        // the mutex with the interpreter lock held would stop every other Python thread, and the
        // mutex holder with them if it needed that lock. Since fn runs without the interpreter
        // lock, it must not make or touch Python objects.
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> one_at_a_time(mutex_);
        // Tested under the mutex, so a close() from another thread cannot fall between this test
        // and fn.
        if (!file_) throw closed_error{};
        return fn(*file_);
    }

    // Waits for a call in progress on another thread, with the interpreter lock released as in
    // engine(). Closing twice does no harm: the second call finds both members empty.
    void close() {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> one_at_a_time(mutex_);
        turns_.clear(); // a turn ends before its file
        file_.reset();
    }

    // with f.turn(): the writers' turn, held from the block's start to its end.
    void begin_turn() {
        // The turn is kept here and not in the turn_scope, so that close() can end it ahead of the
        // file.
        engine([this](vorn::File &f) { turns_.push_back(f.turn()); });
    }
    // Pops the innermost turn, so nested with blocks unwind in the reverse of the order they were
    // entered.
    void end_turn() {
        engine([this](vorn::File &) {
            if (!turns_.empty()) turns_.pop_back();
        });
    }

  private:
    std::string path_;
    // Guards the use of the file and the list of turns.
    std::mutex mutex_;
    std::optional<vorn::File> file_;
    // Declared after file_, so a handle destroyed without close() also drops its turns before its
    // file.
    std::vector<vorn::held_turn> turns_; // nested turns, innermost last
};

// The context manager f.turn() returns.
class turn_scope {
  public:
    explicit turn_scope(py::object owner) : owner_(std::move(owner)) {}
    void enter() {
        if (held_) throw py::value_error("this turn is held already");
        // held_ is set only once this returns: if the turn cannot be taken, the scope stays unheld
        // and a later exit() does nothing. After an exit the same scope can be entered again.
        owner_.cast<handle &>().begin_turn();
        held_ = true;
    }
    void exit() {
        if (!held_) return;
        held_ = false;
        handle &h = owner_.cast<handle &>();
        // A file closed inside the with block has dropped its turns already. Without this test the
        // end of such a block would raise ValueError from engine().
        if (!h.closed()) h.end_turn();
    }

  private:
    py::object owner_; // keeps the handle alive while the turn lives
    bool held_ = false;
};

// A lookup's record, kept per thread so that its strings keep their room from call to call.
vorn::record &lookup_record() {
    // One record serves every lookup on the thread, scans included, so what it holds lasts only
    // until the next one. Callers copy the data into Python bytes before they return.
    thread_local vorn::record r;
    return r;
}

py::bytes data_of(const vorn::record &r) {
    // The length is passed along, so zero bytes inside the data do not cut it short.
    return py::bytes(r.data.data(), r.data.size());
}

// What a scan yields for each record.
enum class yield { keys, values, items, records, layout_records };

// A scan of the live records, read in batches with the interpreter lock released. The mapping
// kinds (keys, values, items) yield only each key's first record, the one f[key] finds.
class scan {
  public:
    // h_ is cast from the member owner_, not from the parameter, which has been moved from by
    // then. This works because owner_ is declared before h_.
    scan(py::object owner, yield kind, std::shared_ptr<layout> l = nullptr)
        : owner_(std::move(owner)), h_(owner_.cast<handle &>()), kind_(kind),
          layout_(std::move(l)) {}

    // The next record, or null at the end.
    const vorn::record *next_record() {
        // Equal positions mean the batch is used up. The pointer returned below leads into batch_
        // and holds only until a later call refills it. After the end, further calls come back
        // here and get null again.
        if (pos_ == filled_) {
            refill();
            if (filled_ == 0) return nullptr;
        }
        return &batch_[pos_++];
    }

    // Serves an explicit __next__ call. A for loop goes through next_slot instead, which reports
    // the end without throwing.
    py::object next() {
        py::object o = next_object();
        if (!o) throw py::stop_iteration();
        return o;
    }

    // The next value, or a null object at the end.
    py::object next_object() {
        const vorn::record *p = next_record();
        if (!p) return py::object();
        const vorn::record &r = *p;
        switch (kind_) {
        case yield::keys:
            return key_text(r.key);
        case yield::values:
            return data_of(r);
        case yield::items:
            return py::make_tuple(key_text(r.key), data_of(r));
        case yield::records:
            return py::make_tuple(r.number, key_text(r.key), data_of(r));
        // The key goes in ahead of the fields, so it leads in the dict's order.
        case yield::layout_records: {
            py::dict d;
            d["key"] = key_text(r.key);
            layout_->decode_into(r.data, d);
            return d;
        }
        }
        // Each of the five kinds returns above, so this is reached for none of them.
        return py::object();
    }

  private:
    // Up to this many records cost one release of the interpreter lock and one hold of the mutex.
    // A scan that yields 1000 records reads 512, then 488.
    static constexpr std::size_t batch_size = 512;

    // Copies the next batch out of the file. Since the batch holds copies, later stores do not
    // show in it, and a file closed halfway still yields the rest of the batch; the refill after
    // that raises ValueError, unless the scan had already met its last record.
    void refill() {
        pos_ = filled_ = 0;
        if (done_) return;
        h_.engine([this](vorn::File &f) {
            // Made at the first refill and not in the constructor, so making a scan reads nothing
            // from the file, and iterating over a closed file fails at the first step.
            if (!it_) it_ = f.records().begin();
            const bool first_only =
                kind_ == yield::keys || kind_ == yield::values || kind_ == yield::items;
            vorn::record &first = lookup_record();
            // A default-made iterator stands for the end of the records.
            while (filled_ < batch_size && *it_ != vorn::records_view::iterator()) {
                const vorn::record &r = **it_;
                // A record is its key's first when looking up its own key leads back to it. If
                // records 3 and 7 share a key and find gives 3, then 3 is yielded and 7 passed
                // over. The price is one lookup for each live record in the mapping kinds; the
                // record kinds skip it.
                if (!first_only || (f.find(r.key, first) && first.number == r.number)) {
                    // batch_ grows but never shrinks, so filled_ and not its size says how many
                    // entries count. Assigning into old entries reuses the room of their strings.
                    if (batch_.size() == filled_) batch_.emplace_back();
                    vorn::record &into = batch_[filled_++];
                    into.number = r.number;
                    into.key.assign(r.key);
                    into.data.assign(r.data);
                }
                ++*it_;
            }
            // Noted as soon as the last record is read, even when that record fills the batch, so
            // the next refill ends the scan without going to the engine.
            if (*it_ == vorn::records_view::iterator()) done_ = true;
        });
    }

    py::object owner_; // keeps the handle alive while the scan lives
    // Refers to the object inside owner_, so it is good only as long as owner_ is held.
    handle &h_;
    yield kind_;
    // Set for layout_records, null for the other kinds.
    std::shared_ptr<layout> layout_;
    // Empty until the first refill.
    std::optional<vorn::records_view::iterator> it_;
    std::vector<vorn::record> batch_;
    // Entries from pos_ up to filled_ are still to be yielded.
    std::size_t filled_ = 0, pos_ = 0;
    bool done_ = false;
};

// Runs a scan to its end into a list. The loop tests o for null and not for Python truth, so an
// empty string or empty bytes does not end it early.
py::list collect(py::object self, yield kind) {
    scan s(std::move(self), kind);
    py::list out;
    while (py::object o = s.next_object())
        out.append(std::move(o));
    return out;
}

// Sets the Python error and returns instead of throwing, so the translator and the type slots can
// share it. The caller must hold the interpreter lock.
void raise_engine_error(const vorn::error &e) {
    py::object why = py::none(), words = py::none();
    if (e.sys_errno() != 0) {
        why = py::int_(e.sys_errno());
        words = py::str(std::strerror(e.sys_errno()));
    }
    // The arguments are given by position and must keep the order of error.__init__ in
    // define_module: message, code, filename, errno, strerror. The last two stay None when the
    // system gave no reason.
    py::object exc = py::reinterpret_borrow<py::object>(error_type)(e.what(), e.code().value(),
                                                                   e.file(), why, words);
    PyErr_SetObject(error_type, exc.ptr());
}

// A new, empty file in the place of the existing `target`: written into a work file beside it,
// then renamed over it under the writers' lock, as a resize replaces a file, so that a writer
// that still has the old file open fails (code 14) instead of storing where no name reaches.
vorn::File renew(const std::string &target, const vorn::create_options &o) {
    // The new file is complete before the old one is opened or locked, so a failed create throws
    // while the target is still in place.
    dosio::work_file work(target);
    vorn::File made = vorn::File::create(work, target, o);
    const int old = dosio::open_shared(target.c_str());
    // Each step runs only if the one before it succeeded: no replacing without the old file open
    // and its lock held.
    const bool replaced =
        old >= 0 && dosio::lock(old) == 0 && vorn::replace_file(old, work, target);
    // Done whether or not the replacing worked, and before the throw below, so the old descriptor
    // does not leak.
    if (old >= 0) {
        dosio::unlock(old);
        dosio::close(old);
    }
    if (!replaced) throw vorn::error(vorn::engine_error(vorn::code::create_failed), target);
    return made;
}

// In Python bool is a subclass of int and would pass the first test, so it is refused by name:
// records=True is a TypeError, not a file of 1 record.
template <class T> T int_argument(py::handle v, const char *name) {
    if (!PyLong_Check(v.ptr()) || PyBool_Check(v.ptr()))
        throw py::type_error(std::string(name) + " is an int, not " + Py_TYPE(v.ptr())->tp_name);
    return v.cast<T>();
}

// Chooses between opening and making. With 'c' and an existing file the sizes and the name are not
// looked at, let alone compared with the file's own. With 'n' the sizes are needed even when a
// file is there to be replaced.
vorn::File open_or_make(const std::string &path, const std::string &flag, py::object key_length,
                        py::object record_size, py::object records, py::object name) {
    if (flag == "r") return vorn::File::open(path, vorn::open_mode::read_only);
    if (flag == "w") return vorn::File::open(path);
    if (flag != "c" && flag != "n")
        throw py::value_error("flag must be 'r', 'w', 'c' or 'n', not '" + flag + "'");
    // Worked out once, so the test for existence, the open and the create all mean the same path.
    const std::string target = vorntool::keyed_path(path);
    // With an error code exists() does not throw. A path that cannot be examined counts as
    // missing, and the create then meets the trouble.
    std::error_code unknown;
    const bool exists = std::filesystem::exists(target, unknown);
    if (flag == "c" && exists) return vorn::File::open(target);
    if (key_length.is_none() || record_size.is_none() || records.is_none())
        throw py::type_error("a new file needs key_length, record_size and records");
    vorn::create_options o;
    o.key_length = int_argument<int>(key_length, "key_length");
    o.record_size = int_argument<int>(record_size, "record_size");
    o.records = int_argument<std::int64_t>(records, "records");
    // Tested by hand because pybind11's cast to std::string would take bytes as well as str.
    if (!name.is_none() && !PyUnicode_Check(name.ptr()))
        throw py::type_error(std::string("name is a str, not ") + Py_TYPE(name.ptr())->tp_name);
    o.name = name.is_none() ? vorntool::default_descriptive_name(target) : name.cast<std::string>();
    // The last Python object has been read by now, and only C++ values are used from here on. An
    // existing file gets this far only with 'n', since 'c' has returned above.
    py::gil_scoped_release unlocked;
    return exists ? renew(target, o) : vorn::File::create(target, o);
}

// A layout argument for the file's records.
std::shared_ptr<layout> file_layout(handle &h, py::handle l) {
    // The record size comes from an engine call of its own, which is over before layout_argument
    // looks at the Python object.
    return layout_argument(l, h.engine([](vorn::File &f) { return f.record_size(); }));
}

// The data a store takes: bytes, or with a layout the record made from a dict of its fields.
std::string record_of(handle &h, py::handle value, py::handle l) {
    return l.is_none() ? data_bytes(value) : file_layout(h, l)->encode(value);
}

// KeyError(key), as dict and dbm raise it.
[[noreturn]] void missing(py::handle key) {
    // The caller's own key object goes into the exception, str or bytes as it was given.
    // error_already_set then picks up the error just set.
    PyErr_SetObject(PyExc_KeyError, key.ptr());
    throw py::error_already_set();
}

// The key is converted first and missing() is called last, both with the interpreter lock held;
// only the lookup between them runs without it.
py::object get_item(handle &h, py::handle key) {
    key_bytes k(key);
    vorn::record &r = lookup_record();
    if (!h.engine([&](vorn::File &f) { return f.find(k.view(), r); })) missing(key);
    return data_of(r);
}

bool contains(handle &h, py::handle key) {
    key_bytes k(key);
    vorn::record &r = lookup_record();
    return h.engine([&](vorn::File &f) { return f.find(k.view(), r); });
}

// The Python error of the exception in flight, for the slots below that pybind11 does not call.
void set_python_error() {
    // Rethrows the exception to sort it by type, so this may be called only from inside a catch
    // block. The order matters: error_already_set and builtin_exception derive from
    // std::exception, and with that clause first a KeyError would come out as a RuntimeError.
    try {
        throw;
    } catch (py::error_already_set &e) {
        e.restore();
    } catch (const py::builtin_exception &e) {
        e.set_error();
    } catch (const vorn::error &e) {
        raise_engine_error(e);
    } catch (const closed_error &) {
        PyErr_SetString(PyExc_ValueError, "the keyed file is closed");
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
}

// The C++ object of a File or Scan instance. Both types are final and made only by this module,
// so every instance is of the type itself and holds its object.
template <class T> T &object_of(PyObject *self) {
    // Reads pybind11's instance record directly, with no type check and no conversion, so self
    // must be an instance of the class bound to T. The object pointer comes first in the simple
    // layout, which pybind11 uses for a single type with a small holder such as unique_ptr. Giving
    // these classes another holder or more bases means looking at this again.
    return *static_cast<T *>(
        reinterpret_cast<py::detail::instance *>(self)->simple_value_holder[0]);
}

// f[key], key in f and the step of a scan through the types' own slots: pybind11's general
// dispatch of a call costs more than a lookup in the engine.
PyObject *subscript_slot(PyObject *self, PyObject *key) noexcept {
    // The interpreter calls this from C, so no exception may leave it: null with a Python error
    // set stands for failure. release() hands the new reference to the caller.
    try {
        return get_item(object_of<handle>(self), key).release().ptr();
    } catch (...) {
        set_python_error();
        return nullptr;
    }
}

// The slot's answers are 1 for found, 0 for not found and -1 with a Python error set.
int contains_slot(PyObject *self, PyObject *key) noexcept {
    try {
        return contains(object_of<handle>(self), key) ? 1 : 0;
    } catch (...) {
        set_python_error();
        return -1;
    }
}

// Null has two meanings here: with no Python error set it is the end of the scan, with one set it
// is a failure. This saves making a StopIteration at the end of each loop.
PyObject *next_slot(PyObject *self) noexcept {
    try {
        return object_of<scan>(self).next_object().release().ptr();
    } catch (...) {
        set_python_error();
        return nullptr;
    }
}

// VORNSTORE_INTERPRETER has to be a string literal, as the compiler joins it to the pieces on
// either side.
const char *module_doc =
    R"(Keyed files of the vorn engine, in the style of the standard library's dbm.

    import vornstore
    with vornstore.open('COURSE', 'w') as f:
        print(f['ACC101'])                       # the first record with the key, as bytes
        for course in f.records(layout='course'):
            print(course['cnum'], course['pucost'])

Keys are str (each character through code page 437, as the vorn tool takes them) or bytes; a
file yields its keys as str. Data is bytes of the file's record size: shorter data is padded
with zero bytes. Failures of the engine raise vornstore.error (an OSError with .code, the
engine's code, and .filename); a missing key KeyError; bad arguments TypeError or ValueError.

Engine calls release the interpreter lock, so threads with handles of their own run at once. A
handle is for one thread at a time (calls from another thread wait their turn).

Built for the interpreter )" VORNSTORE_INTERPRETER ".";

} // namespace

void define_module(py::module_ &m) {
    m.doc() = module_doc;
    m.attr("__version__") = VORNSTORE_VERSION;
    m.attr("interpreter") = VORNSTORE_INTERPRETER;

    // Defined in Python, so that it pickles (multiprocessing sends exceptions between
    // processes) and its text is the engine's, not OSError's "[Errno N] ..." form.
    py::dict scope;
    // Becomes the class's __module__, which pickle uses to import the class by name in the
    // receiving process.
    scope["__name__"] = "vornstore";
    // __init__ passes OSError the message alone, so args holds nothing else. __reduce__ therefore
    // lists all five values, or a copy sent to another process would lose the code and the file.
    py::exec(R"(
class error(OSError):
    """A failure of the keyed file engine.

    .code is the engine's code, .filename the file; .errno and .strerror the system's reason
    when it gave one, else None."""

    def __init__(self, message, code=None, filename=None, errno=None, strerror=None):
        super().__init__(message)
        self.code = code
        self.filename = filename
        self.errno = errno
        self.strerror = strerror

    def __str__(self):
        return self.args[0]

    def __reduce__(self):
        return (type(self), (self.args[0], self.code, self.filename, self.errno, self.strerror))
)",
             scope);
    // The scope dict goes away at the end of this function and its reference with it. The extra
    // one taken here keeps the class alive for raise_engine_error, even if the module's attribute
    // is deleted.
    error_type = scope["error"].ptr();
    Py_INCREF(error_type);
    m.attr("error") = py::reinterpret_borrow<py::object>(error_type);

    // Covers the calls that go through pybind11's dispatch; the type slots use set_python_error,
    // and the two should give the same errors. An exception of another type leaves the lambda, and
    // pybind11 tries its next translator.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const vorn::error &e) {
            raise_engine_error(e);
        } catch (const closed_error &) {
            PyErr_SetString(PyExc_ValueError, "the keyed file is closed");
        }
    });

    // Held by shared_ptr because a scan shares its layout, which must live on when Python drops
    // the Layout object in mid-loop.
    py::class_<layout, std::shared_ptr<layout>>(
        m, "Layout", "A record layout: the named, typed fields of a record.")
        .def_property_readonly("record_size", &layout::record_size, "Bytes of a record.")
        .def_property_readonly("names", &layout::names, "The field names, in record order.")
        .def(
            "decode",
            [](const layout &l, py::bytes data) { return l.decode(std::string_view(data)); },
            py::arg("data"),
            "The fields of a record's bytes as a dict of int, float, str and bytes.")
        .def(
            "encode",
            [](const layout &l, py::handle values) { return py::bytes(l.encode(values)); },
            py::arg("values"),
            "A record's bytes from a dict of every field's value, checked as vorn import\n"
            "checks them.")
        .def("__repr__", [](const layout &l) {
            std::string names;
            for (const auto &f : l.fields().columns())
                names += (names.empty() ? "" : ", ") + f.name;
            return "<vornstore.Layout of " + std::to_string(l.record_size()) + " bytes: " + names +
                   ">";
        });

    m.def(
        "layout", &make_layout, py::arg("spec") = py::none(), py::kw_only(),
        py::arg("text") = py::none(), py::arg("record_size") = 0,
        "A record layout: layout('course') is the course record of the demonstration,\n"
        "layout(path) a layout file, layout(text=...) a layout text. With record_size the fields\n"
        "must take exactly that many bytes. ValueError names the line of a fault.");

    // Kept in a variable for the slot change below. The type is final because object_of relies on
    // there being no subclasses.
    auto scan_type =
        py::class_<scan>(m, "Scan", "An iterator over a file's records.", py::is_final())
            .def("__iter__", [](py::object self) { return self; })
            .def("__next__", &scan::next);

    // __exit__ ignores the exception details and returns None, so an error raised in the block
    // goes on to the caller once the turn has ended.
    py::class_<turn_scope>(m, "Turn", "The writers' turn of a file, held in a with block.",
                           py::is_final())
        .def("__enter__",
             [](py::object self) {
                 self.cast<turn_scope &>().enter();
                 return self;
             })
        .def("__exit__", [](turn_scope &t, py::args) { t.exit(); });

    // The methods that reach the engine keep one order: Python arguments become C++ values, the
    // engine call runs without the interpreter lock, and Python results are made after it. A new
    // method must keep to this too.
    auto file_type =
        py::class_<handle, std::unique_ptr<handle>>(
            m, "File", "An open keyed file; see vornstore.open.", py::is_final())
            .def("__getitem__", &get_item)
            .def("__setitem__",
                 [](handle &h, py::handle key, py::handle value) {
                     key_bytes k(key);
                     std::string data = data_bytes(value);
                     // The same engine call as the put method, with the record number dropped. An
                     // existing key is rewritten, so assignment does not add a second record as
                     // insert does.
                     h.engine([&](vorn::File &f) { return f.put(k.view(), data); });
                 })
            .def("__delitem__",
                 [](handle &h, py::handle key) {
                     key_bytes k(key);
                     // Erases all records of the key. If only the first went, f[key] would find
                     // the next one right after del f[key]. Nothing erased means the key was
                     // missing.
                     if (h.engine([&](vorn::File &f) { return f.erase_all(k.view()); }) == 0)
                         missing(key);
                 })
            .def("__contains__", &contains)
            .def("__len__",
                 [](py::object self) {
                     // Counts distinct keys, not records: five records of which two share a key
                     // give 4. That takes a whole scan with a lookup for each live record, so
                     // len() is slow on a large file. next_record is used because it makes no
                     // Python objects.
                     std::size_t n = 0;
                     scan s(std::move(self), yield::keys);
                     while (s.next_record())
                         ++n;
                     return n;
                 })
            .def("__iter__", [](py::object self) { return scan(std::move(self), yield::keys); })
            .def(
                "keys", [](py::object self) { return collect(std::move(self), yield::keys); },
                "Every key once, in record-number order of its first record.")
            .def(
                "values", [](py::object self) { return collect(std::move(self), yield::values); },
                "The data of each key's first record.")
            .def(
                "items", [](py::object self) { return collect(std::move(self), yield::items); },
                "(key, data) of each key's first record.")
            .def(
                "get",
                [](handle &h, py::handle key, py::object fallback) -> py::object {
                    key_bytes k(key);
                    vorn::record &r = lookup_record();
                    if (!h.engine([&](vorn::File &f) { return f.find(k.view(), r); }))
                        return fallback;
                    return data_of(r);
                },
                py::arg("key"), py::arg("default") = py::none(),
                "The data of the key's first record, or default.")
            .def(
                "setdefault",
                [](handle &h, py::handle key, py::handle fallback) {
                    key_bytes k(key);
                    std::string data = data_bytes(fallback);
                    vorn::record &r = lookup_record();
                    // The find and the put share one engine call, so no other thread using this
                    // handle can store the key between them.
                    h.engine([&](vorn::File &f) {
                        if (!f.find(k.view(), r)) {
                            f.put(k.view(), data);
                            // Read back because the engine pads short data: with a record size of
                            // 4, a default of two bytes is returned as those two and two zero
                            // bytes, just as f[key] would give it.
                            f.find(k.view(), r);
                        }
                    });
                    return data_of(r);
                },
                py::arg("key"), py::arg("default") = py::bytes(),
                "f[key] when the key is there, else stores default under it and returns\n"
                "what was stored.")
            .def(
                "get_all",
                [](handle &h, py::handle key) {
                    key_bytes k(key);
                    // The records come back as a vector by value, so the list can be built after
                    // the mutex is free.
                    auto all = h.engine([&](vorn::File &f) { return f.find_all(k.view()); });
                    py::list out;
                    for (const auto &r : all)
                        out.append(data_of(r));
                    return out;
                },
                py::arg("key"), "The data of every record with the key, in lookup order.")
            .def(
                "insert",
                [](handle &h, py::handle key, py::handle value, py::handle l) {
                    key_bytes k(key);
                    // Must stay outside the engine call below. With a layout, record_of makes an
                    // engine call for the record size, and the handle's mutex is not recursive:
                    // nested, the thread would wait for itself.
                    std::string data = record_of(h, value, l);
                    return h.engine([&](vorn::File &f) { return f.insert(k.view(), data); });
                },
                py::arg("key"), py::arg("value"), py::kw_only(), py::arg("layout") = py::none(),
                "Adds a record under the key, also when the key is there already; its record\n"
                "number. value is bytes, or with layout= a dict of the fields.")
            .def(
                "put",
                [](handle &h, py::handle key, py::handle value, py::handle l) {
                    key_bytes k(key);
                    // Ahead of the engine call for the same reason as in insert.
                    std::string data = record_of(h, value, l);
                    return h.engine([&](vorn::File &f) { return f.put(k.view(), data); });
                },
                py::arg("key"), py::arg("value"), py::kw_only(), py::arg("layout") = py::none(),
                "Rewrites the key's first record, or adds one; its record number. value is\n"
                "bytes, or with layout= a dict of the fields.")
            .def(
                "records",
                [](py::object self, py::object l) {
                    if (l.is_none()) return scan(std::move(self), yield::records);
                    // Made before self is moved into the scan, and at the call itself, so a bad
                    // layout raises here and not at the first step of the loop.
                    auto lay = file_layout(self.cast<handle &>(), l);
                    return scan(std::move(self), yield::layout_records, std::move(lay));
                },
                py::kw_only(), py::arg("layout") = py::none(),
                "Every live record in record-number order: (number, key, data), or with\n"
                "layout= a dict of 'key' and the fields. Records stored or erased meanwhile\n"
                "may or may not be met.")
            .def(
                "read",
                [](handle &h, std::int32_t number) -> py::object {
                    auto r = h.engine([&](vorn::File &f) { return f.read(number); });
                    // An empty result is an answer here, not an error, and becomes None.
                    if (!r) return py::none();
                    return py::make_tuple(r->number, key_text(r->key), data_of(*r));
                },
                py::arg("number"),
                "Record number's (number, key, data) when its slot is live, else None.")
            .def(
                "erase",
                [](handle &h, std::int32_t number) {
                    h.engine([&](vorn::File &f) { f.erase(number); });
                },
                py::arg("number"), "Marks record number's slot deleted.")
            .def(
                "stats",
                [](handle &h) {
                    // Carries the figures out of a single engine call, so no store through this
                    // handle falls between one figure and the next. They are plain C++ values
                    // because the dict can be built only with the interpreter lock held.
                    struct figures {
                        std::string name;
                        int key_length, slot_size, record_size, keys_per_block;
                        std::int32_t records, hash_blocks;
                        std::int64_t total_bytes;
                        vorn::file_stats s;
                    };
                    figures g = h.engine([](vorn::File &f) {
                        return figures{f.name(),        f.key_length(),     f.slot_size(),
                                       f.record_size(), f.keys_per_block(), f.capacity(),
                                       f.hash_blocks(), f.file_size(),      f.stats()};
                    });
                    py::dict d;
                    d["name"] = key_text(g.name);
                    d["key_length"] = g.key_length;
                    d["slot_size"] = g.slot_size;
                    d["record_size"] = g.record_size;
                    d["records"] = g.records;
                    d["hash_blocks"] = g.hash_blocks;
                    d["keys_per_block"] = g.keys_per_block;
                    d["total_bytes"] = g.total_bytes;
                    d["live"] = g.s.live;
                    d["deleted"] = g.s.deleted;
                    d["unused"] = g.s.unused;
                    d["overflow"] = g.s.overflow;
                    // The share of live records counted as overflow: 3 of 12 gives 0.25. With no
                    // live records it is 0.0, which avoids dividing by zero.
                    d["outside_home"] =
                        g.s.live ? static_cast<double>(g.s.overflow) / g.s.live : 0.0;
                    d["longest_walk"] = g.s.longest_walk;
                    return d;
                },
                "The definition and the state of the index, as vorn info --json gives them.")
            .def(
                "check",
                [](handle &h) {
                    auto findings = h.engine([](vorn::File &f) { return f.check(); });
                    py::list out;
                    // Decoded with "replace", so a finding with bytes that are not UTF-8 shows
                    // substitute characters and does not raise.
                    for (const auto &s : findings)
                        out.append(py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
                            s.data(), static_cast<Py_ssize_t>(s.size()), "replace")));
                    return out;
                },
                "The checker's findings on the file as it is on disk; empty when it is sound.")
            .def(
                "turn", [](py::object self) { return turn_scope(std::move(self)); },
                "with f.turn(): holds the writers' turn for the block: other writers (any "
                "process,\n"
                "any handle) wait, and this handle's stores, rewrites and erases in the block\n"
                "take no lock of their own, so many writes cost little more than one.\n"
                "Turns nest; closing the file ends them.")
            .def(
                "commit", [](handle &h) { h.engine([](vorn::File &f) { f.commit(); }); },
                "Everything written so far reaches the device.")
            .def("close", &handle::close,
                 "Closes the file; any later call but close raises ValueError.")
            .def_property_readonly("closed", &handle::closed)
            .def_property_readonly("path", &handle::path, "The Linux path opened.")
            .def("__enter__", [](py::object self) { return self; })
            .def("__exit__", [](handle &h, py::args) { h.close(); })
            .def("__repr__", [](handle &h) {
                return std::string("<vornstore.File '") + h.path() + "'" +
                       (h.closed() ? " closed" : "") + ">";
            });

    // Done after the last def. Setting __getitem__, __contains__ or __next__ on a type makes
    // Python point the slot at its general dispatch, so a later def of one of them would undo
    // this. The methods defined above still serve explicit calls such as f.__getitem__(key).
    auto *file_slots = reinterpret_cast<PyTypeObject *>(file_type.ptr());
    file_slots->tp_as_mapping->mp_subscript = subscript_slot;
    file_slots->tp_as_sequence->sq_contains = contains_slot;
    // Drops what the interpreter has cached about the type, which was changed here behind its
    // back.
    PyType_Modified(file_slots);
    auto *scan_slots = reinterpret_cast<PyTypeObject *>(scan_type.ptr());
    scan_slots->tp_iternext = next_slot;
    PyType_Modified(scan_slots);

    m.def(
        "open",
        [](py::object path, const std::string &flag, py::object key_length, py::object record_size,
           py::object records, py::object name) {
            // os.fsdecode takes str, bytes or a path object and gives a str; for anything else it
            // raises TypeError.
            py::object p = py::module_::import("os").attr("fsdecode")(path);
            return std::make_unique<handle>(
                open_or_make(p.cast<std::string>(), flag, key_length, record_size, records, name));
        },
        py::arg("path"), py::arg("flag") = "r", py::kw_only(), py::arg("key_length") = py::none(),
        py::arg("record_size") = py::none(), py::arg("records") = py::none(),
        py::arg("name") = py::none(),
        "Opens a keyed file (\".vrn\" is added to a name without an extension; an existing\n"
        "file is found in any case of letters). flag: 'r' read-only, 'w' read-write, 'c'\n"
        "read-write, made when missing, 'n' always a new, empty file. A new file needs\n"
        "key_length (1 to 40), record_size (2 to 512) and records (raised to whole hash blocks\n"
        "plus one); name is its descriptive name (default: the base name in capitals).");
}

} // namespace vornstore

// Python looks for an init function named after the module, which this macro defines, so the name
// here has to match that of the built module. The error class above gives the same name for
// pickling.
PYBIND11_MODULE(vornstore, m) {
    vornstore::define_module(m);
}
