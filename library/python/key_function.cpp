#include "python/key_function.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/calls.hpp"
#include "python/namespace.hpp"
#include "python/text.hpp"

namespace python {
namespace {

constexpr std::size_t prefetch_distance = 8;

// Brings an object's header towards the cache: the first thing the key (or the comparison) reads.
void prefetch_object(PyObject* object) {
    __builtin_prefetch(object);
}

// Appends the code points of an exact str to `bytes` in UTF-8 form, whose byte order is their
// code-point order (lone surrogates included); ASCII capitals folded when `fold` is set.
void append_ordered_bytes(std::string& bytes, PyObject* text, bool fold) {
    if (PyUnicode_IS_ASCII(text)) {
        std::size_t start = bytes.size();
        const char* ascii = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(text));
        bytes.append(ascii, static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
        if (fold) {
            for (std::size_t i = start; i < bytes.size(); ++i) {
                if (bytes[i] >= 'A' && bytes[i] <= 'Z') bytes[i] = static_cast<char>(bytes[i] + ('a' - 'A'));
            }
        }
        return;
    }
    int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    for (Py_ssize_t i = 0; i < length; ++i) {
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c < 0x80) {
            if (fold && c >= 'A' && c <= 'Z') c += 'a' - 'A';
            bytes.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            bytes.push_back(static_cast<char>(0xC0 | (c >> 6)));
            bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            bytes.push_back(static_cast<char>(0xE0 | (c >> 12)));
            bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            bytes.push_back(static_cast<char>(0xF0 | (c >> 18)));
            bytes.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

// A stable sort that, like the host's, makes use of the runs already in order: rising runs, and
// strictly falling ones (a folder enumerated backwards), which are turned round. Few runs are merged
// pair by pair; many are left to the library's merge sort.
template <class Item, class Less>
void sort_stably(std::vector<Item>& items, Less less) {
    std::vector<std::size_t> bounds{0};
    for (std::size_t start = 0; start < items.size();) {
        std::size_t end = start + 1;
        if (end < items.size() && less(items[end], items[start])) {
            while (end < items.size() && less(items[end], items[end - 1])) ++end;
            std::reverse(items.begin() + start, items.begin() + end);
        } else {
            while (end < items.size() && !less(items[end], items[end - 1])) ++end;
        }
        bounds.push_back(end);
        start = end;
    }
    if (bounds.size() > items.size() / 16 + 2) {
        std::stable_sort(items.begin(), items.end(), less);
        return;
    }
    while (bounds.size() > 2) {
        std::vector<std::size_t> merged{0};
        std::size_t k = 0;
        for (; k + 2 < bounds.size(); k += 2) {
            std::inplace_merge(items.begin() + bounds[k], items.begin() + bounds[k + 1],
                               items.begin() + bounds[k + 2], less);
            merged.push_back(bounds[k + 2]);
        }
        if (k + 1 < bounds.size()) merged.push_back(bounds.back());
        bounds = std::move(merged);
    }
}

// One text key: where its ordered bytes lie, and the first eight of them as a number, which decides
// most comparisons without reading the bytes.
struct TextKey {
    std::uint64_t head;
    std::size_t start;
    std::size_t length;
    std::size_t position;
};

std::uint64_t head_of(const std::string& bytes, std::size_t start, std::size_t length) {
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        head <<= 8;
        if (i < length) head |= static_cast<unsigned char>(bytes[start + i]);
    }
    return head;
}

std::vector<std::size_t> text_order(const std::vector<SortKey>& keys) {
    std::string bytes;
    bytes.reserve(keys.size() * 24);
    std::vector<TextKey> texts;
    texts.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i + prefetch_distance < keys.size()) prefetch_object(keys[i + prefetch_distance].value.ptr());
        std::size_t start = bytes.size();
        append_ordered_bytes(bytes, keys[i].value.ptr(), keys[i].lowered_by_comparison);
        texts.push_back({0, start, bytes.size() - start, i});
    }
    for (TextKey& text : texts) text.head = head_of(bytes, text.start, text.length);
    const char* data = bytes.data();
    auto less = [data](const TextKey& a, const TextKey& b) {
        if (a.head != b.head) return a.head < b.head;
        int order = std::memcmp(data + a.start, data + b.start, std::min(a.length, b.length));
        return order != 0 ? order < 0 : a.length < b.length;
    };
    sort_stably(texts, less);
    std::vector<std::size_t> order;
    order.reserve(texts.size());
    for (const TextKey& text : texts) order.push_back(text.position);
    return order;
}

std::optional<std::vector<std::size_t>> integer_order(const std::vector<SortKey>& keys) {
    std::vector<std::pair<long long, std::size_t>> integers;
    integers.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(keys[i].value.ptr(), &overflow);
        if (overflow != 0) return std::nullopt;
        integers.emplace_back(value, i);
    }
    sort_stably(integers, [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::size_t> order;
    order.reserve(integers.size());
    for (const auto& integer : integers) order.push_back(integer.second);
    return order;
}

// The positions in ascending order of the keys, ties in input order, when every key is an exact
// str (compared by code point, as str's `<` does) or every key an exact int within 64 bits: the one
// order that the host's stable sort gives them.
std::optional<std::vector<std::size_t>> native_order(const std::vector<SortKey>& keys) {
    bool all_text = true;
    bool all_integers = true;
    for (const SortKey& key : keys) {
        all_text = all_text && PyUnicode_CheckExact(key.value.ptr());
        all_integers = all_integers && PyLong_CheckExact(key.value.ptr());
        if (!all_text && !all_integers) return std::nullopt;
    }
    if (all_text) return text_order(keys);
    return integer_order(keys);
}

// The host's sort of the positions by the keys: the same comparisons, in the same sequence, as
// sorting the elements themselves by those keys.
std::vector<std::size_t> host_order(const std::vector<SortKey>& keys) {
    py::list key_list(keys.size());
    py::list positions(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        key_list[i] = keys[i].lowered_by_comparison ? lower(keys[i].value) : keys[i].value;
        positions[i] = py::int_(i);
    }
    // The keys' comparisons may be the host's code.
    py::list sorted =
        python::call_with_keywords(builtin_sorted(), {Word::key}, positions, key_list.attr("__getitem__"));
    std::vector<std::size_t> order;
    order.reserve(keys.size());
    for (py::handle position : sorted) order.push_back(position.cast<std::size_t>());
    return order;
}

}  // namespace

py::list sorted_by_keys(py::handle iterable, SortKeyFunction key) {
    auto items = py::reinterpret_steal<py::list>(PySequence_List(iterable.ptr()));
    if (!items) throw py::error_already_set();
    std::size_t size = static_cast<std::size_t>(PyList_GET_SIZE(items.ptr()));
    std::vector<SortKey> keys;
    keys.reserve(size);
    PyObject** elements = reinterpret_cast<PyListObject*>(items.ptr())->ob_item;
    for (std::size_t i = 0; i < size; ++i) {
        // Rows lie all over the heap; asking for the ones ahead early hides much of the wait for them.
        if (i + prefetch_distance < size) prefetch_object(elements[i + prefetch_distance]);
        keys.push_back(key(elements[i]));
    }
    if (size < 2) return items;
    std::optional<std::vector<std::size_t>> native = native_order(keys);
    std::vector<std::size_t> order = native ? std::move(*native) : host_order(keys);
    // The new list is the module's own and no host code runs from here: its items are only moved.
    PyObject** slots = reinterpret_cast<PyListObject*>(items.ptr())->ob_item;
    std::vector<PyObject*> before(slots, slots + size);
    for (std::size_t i = 0; i < size; ++i) slots[i] = before[order[i]];
    return items;
}

}  // namespace python
