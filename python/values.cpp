/*
 * Turns Python arguments into the bytes the record code works on and turns stored bytes back into
 * Python objects. A layout keeps a name for each column at the same index as its column and as its
 * decoded value in scratch_, so one index serves all three. Decoding runs records::decode_record
 * into scratch_ and wraps each value. Encoding makes a records::cell of each number or text and
 * lets records::encode_field check and write it, while blobs are copied in directly. Errors of the
 * records code are rethrown as Python exceptions.
 */
#include "values.h"

#include "records/codec.h"
#include "records/cp437_text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <variant>

namespace vornstore {

namespace {

bool ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::string type_name(py::handle v) {
    return Py_TYPE(v.ptr())->tp_name;
}

// The text of a str argument as UTF-8; ValueError for a lone surrogate.
std::string_view utf8_of(py::handle s, const std::string &what) {
    // The UTF-8 form is cached inside the str object, so the returned view lasts as long as that
    // str does.
    Py_ssize_t n = 0;
    const char *p = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
    if (!p) {
        // Drops the pending Python error so that the ValueError thrown next takes its place.
        PyErr_Clear();
        throw py::value_error(what + ": not a text UTF-8 can hold");
    }
    return {p, static_cast<std::size_t>(n)};
}

// Hands a number to the codec as its Python repr, the decimal text that its parsers read. The repr
// of 0.1 is "0.1", so a float32 field gets the float nearest to 0.1 itself, not one rounded a
// second time from the double.
records::cell number_cell(py::handle v) {
    records::cell c;
    if (PyFloat_Check(v.ptr())) {
        double d = PyFloat_AS_DOUBLE(v.ptr());
        if (!std::isfinite(d)) {
            // Leaves the kind at bare, because encode_real takes these three words from any cell
            // except one marked as a number.
            c.text = std::isnan(d) ? "nan" : d < 0 ? "-inf" : "inf";
            return c;
        }
    }
    c.k = records::cell::kind::number;
    c.text = py::repr(v).cast<std::string>();
    return c;
}

} // namespace

// Points the view at the argument's own memory when its bytes can serve unchanged, and fills
// owned_ only for a str that needs conversion.
key_bytes::key_bytes(py::handle key) {
    if (PyBytes_Check(key.ptr())) {
        view_ = {PyBytes_AS_STRING(key.ptr()),
                 static_cast<std::size_t>(PyBytes_GET_SIZE(key.ptr()))};
        return;
    }
    if (!PyUnicode_Check(key.ptr()))
        throw py::type_error("a key is str or bytes, not " + type_name(key));
    std::string_view utf8 = utf8_of(key, "key");
    // ASCII characters have the same bytes in UTF-8 and in code page 437, so no conversion or copy
    // is needed.
    if (PyUnicode_IS_ASCII(key.ptr())) {
        view_ = utf8;
        return;
    }
    std::string why;
    auto bytes = records::utf8_to_cp437(utf8, why);
    if (!bytes) throw py::value_error("key: " + why);
    owned_ = std::move(*bytes);
    // Taken after the move: a short string keeps its characters inside the string object, so a
    // view of *bytes would not follow them into owned_.
    view_ = owned_;
}

py::str key_text(std::string_view cp437) {
    if (ascii(cp437)) return py::str(cp437.data(), cp437.size());
    std::string utf8;
    records::append_cp437_as_utf8(utf8, cp437);
    return py::str(utf8);
}

std::string data_bytes(py::handle value) {
    if (PyBytes_Check(value.ptr()))
        return {PyBytes_AS_STRING(value.ptr()),
                static_cast<std::size_t>(PyBytes_GET_SIZE(value.ptr()))};
    if (!PyObject_CheckBuffer(value.ptr()) || PyUnicode_Check(value.ptr()))
        throw py::type_error("a record's data is bytes, not " + type_name(value));
    // The contiguous request makes buf one run of len bytes; a memoryview with a step, such as
    // m[::2], raises instead. The length counts bytes, not items. The copy has to come before the
    // release, after which the exporter may move or free its memory.
    Py_buffer view;
    if (PyObject_GetBuffer(value.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0)
        throw py::error_already_set();
    std::string out(static_cast<const char *>(view.buf), static_cast<std::size_t>(view.len));
    PyBuffer_Release(&view);
    return out;
}

layout::layout(records::layout l) : layout_(std::move(l)), key_name_("key") {
    for (const auto &f : layout_.columns()) {
        py::str name(f.name);
        // Interning may replace the object by an equal one that already exists, hence the pointer
        // to the pointer. Rows decoded by this layout then share their key objects, and lookups
        // with an interned name can match by identity.
        PyUnicode_InternInPlace(&name.ptr());
        names_.push_back(std::move(name));
    }
}

py::tuple layout::names() const {
    py::tuple t(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i)
        t[i] = names_[i];
    return t;
}

// Adds or overwrites entries in `out` and does not clear it first. The values pass through
// scratch_, so two calls on one layout must not overlap even though the method is const. A
// record_error comes before the first entry is set, so it leaves `out` as it was. A record that
// decode_record reports as irregular is still decoded.
void layout::decode_into(std::string_view record, py::dict &out) const {
    try {
        records::decode_record(layout_, record, scratch_);
    } catch (const records::record_error &e) {
        throw py::value_error(e.what());
    }
    const auto &columns = layout_.columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto &f = columns[i];
        const auto &v = scratch_[i];
        py::object o;
        switch (records::kind_of(f.type)) {
        case records::column_kind::integer:
            o = py::int_(std::get<std::int64_t>(v));
            break;
        case records::column_kind::real:
            // A float32 as the double of its shortest decimal form: 0.1, not 0.100000001490116.
            o = py::float_(records::column_real(f, std::get<double>(v)));
            break;
        case records::column_kind::text:
            o = py::str(std::get<std::string>(v));
            break;
        case records::column_kind::blob:
            o = py::bytes(std::get<std::string>(v));
            break;
        }
        out[names_[i]] = std::move(o);
    }
}

py::dict layout::decode(std::string_view record) const {
    // Needed before decode_into, which reads at the column offsets without comparing them with the
    // record's length.
    if (record.size() != static_cast<std::size_t>(record_size()))
        throw py::value_error("the layout takes " + std::to_string(record_size()) + " bytes, not " +
                              std::to_string(record.size()));
    py::dict out;
    decode_into(record, out);
    return out;
}

std::string layout::encode(py::handle values) const {
    // The released reference is kept for the life of the process, so no static destructor touches
    // a Python object after the interpreter has shut down.
    static const py::handle mapping_type =
        py::object(py::module_::import("collections.abc").attr("Mapping")).release();
    if (!py::isinstance(values, mapping_type))
        throw py::type_error("the fields are a mapping of names to values, not " +
                             type_name(values));
    py::object mapping = py::reinterpret_borrow<py::object>(values);
    // Checks the names before any value is looked at, so a misspelt field is reported as unknown
    // rather than as a missing one. "key" is passed over so that a row carrying its key beside its
    // fields can be given whole.
    for (py::handle name : mapping) {
        if (!PyUnicode_Check(name.ptr()))
            throw py::type_error("a field name is str, not " + type_name(name));
        auto n = name.cast<std::string>();
        if (n == "key") continue;
        bool known = false;
        for (const auto &f : layout_.columns())
            known = known || f.name == n;
        if (!known) throw py::value_error("'" + n + "' is not a field of the layout");
    }
    // Zero filling matters: encode_text writes only the characters, so the NUL that ends a text
    // field comes from here, as do any bytes that no column covers.
    std::string record(static_cast<std::size_t>(record_size()), '\0');
    const auto &columns = layout_.columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto &f = columns[i];
        if (!mapping.contains(names_[i])) throw py::value_error(f.name + ": no value given");
        // Looked up only after the contains test, so a missing field gives the ValueError above
        // and not the mapping's own KeyError.
        py::object v = mapping[names_[i]];
        auto wrong = [&](const char *wanted) {
            return py::type_error(f.name + ": expected " + wanted + ", not " + type_name(v));
        };
        records::cell c;
        switch (records::kind_of(f.type)) {
        case records::column_kind::integer:
            // bool is a subclass of int in Python, so it has to be refused by name; its repr
            // "True" is no number.
            if (!PyLong_Check(v.ptr()) || PyBool_Check(v.ptr())) throw wrong("int");
            c = number_cell(v);
            break;
        case records::column_kind::real:
            if ((!PyLong_Check(v.ptr()) && !PyFloat_Check(v.ptr())) || PyBool_Check(v.ptr()))
                throw wrong("float");
            c = number_cell(v);
            break;
        case records::column_kind::text:
            if (!PyUnicode_Check(v.ptr())) throw wrong("str");
            c.k = records::cell::kind::string;
            c.text = utf8_of(v, f.name);
            break;
        case records::column_kind::blob: {
            if (PyUnicode_Check(v.ptr()) || !PyObject_CheckBuffer(v.ptr())) throw wrong("bytes");
            // Copied straight in, since encode_field would want hex digits for a bytes field. The
            // length must match first: a longer value would run into the next field. The continue
            // goes on to the next column, past encode_field.
            std::string b = data_bytes(v);
            if (b.size() != static_cast<std::size_t>(f.size))
                throw py::value_error(f.name + ": expected " + std::to_string(f.size) +
                                      " bytes, not " + std::to_string(b.size()));
            record.replace(static_cast<std::size_t>(f.offset), b.size(), b);
            continue;
        }
        }
        if (auto bad = records::encode_field(f, c, record.data()))
            throw py::value_error(f.name + ": " + *bad);
    }
    return record;
}

std::shared_ptr<layout> make_layout(py::object spec, py::object text, int record_size) {
    // The two tests are equal when both arguments are None and when both are given, so one
    // comparison refuses both cases.
    if (spec.is_none() == text.is_none())
        throw py::type_error("layout() takes a name or path, or text=, not both or neither");
    std::string source;
    try {
        if (!text.is_none()) {
            if (!PyUnicode_Check(text.ptr()))
                throw py::type_error("text= is str, not " + type_name(text));
            return std::make_shared<layout>(
                records::layout::parse(utf8_of(text, "text"), record_size));
        }
        py::object path = py::module_::import("os").attr("fspath")(spec);
        // The name wins over a file called "course" in the current directory; "./course" reaches
        // that file.
        if (PyUnicode_Check(path.ptr()) && path.cast<std::string>() == "course")
            return std::make_shared<layout>(records::layout::course(record_size));
        // Read here rather than by the tool's loader, so that an unreadable file is an OSError
        // with its errno.
        std::string name = PyUnicode_Check(path.ptr()) ? path.cast<std::string>()
                                                       : py::bytes(path).cast<std::string>();
        FILE *in = std::fopen(name.c_str(), "rb");
        if (!in) {
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
            throw py::error_already_set();
        }
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
            source.append(buf, n);
        // fread returns 0 both at the end and on an error, and ferror tells them apart. On Linux a
        // directory can be opened for reading and fails only here.
        bool failed = std::ferror(in);
        // Saved before fclose, which may change errno.
        int err = errno;
        std::fclose(in);
        if (failed) {
            errno = err;
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
            throw py::error_already_set();
        }
        return std::make_shared<layout>(records::layout::parse(source, record_size));
    } catch (const records::layout_error &e) {
        throw py::value_error(std::string("layout ") + e.what());
    }
}

std::shared_ptr<layout> layout_argument(py::handle arg, int record_size) {
    std::shared_ptr<layout> l;
    if (py::isinstance<layout>(arg))
        l = arg.cast<std::shared_ptr<layout>>();
    else
        l = make_layout(py::reinterpret_borrow<py::object>(arg), py::none(), 0);
    // Applies to a ready layout and to one just built: a layout of 128 bytes is refused for
    // records of 256.
    if (l->record_size() != record_size)
        throw py::value_error("the layout takes " + std::to_string(l->record_size()) +
                              " bytes, the file's records " + std::to_string(record_size));
    return l;
}

} // namespace vornstore
