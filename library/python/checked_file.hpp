// A descriptor that is written whole or not at all: a write either writes every byte or raises, so
// a full disk or a file-size limit is never mistaken for success.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string_view>

#include "python/python.hpp"

namespace python {

class CheckedFile {
public:
    // Writes to `fd`, which its owner keeps open for this object's life. Errors name `name`: the
    // destination as the caller gave it, never a temporary file.
    CheckedFile(int fd, py::handle name);
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;
    // The host file object, if one was handed out, fails from now on as a closed file does.
    ~CheckedFile();

    // All of `data` at the current position, or OSError with the system's errno.
    void write(std::string_view data);

    // Raises OSError(EIO) when the file's size is not the furthest offset written: what the encoder
    // produced is then not what the file holds.
    void check_size() const;

    // A host file object over this file, for Pillow: `write`, `seek`, `tell` and `flush`, and no
    // `fileno`, so that every encoder writes through the checked `write`. With `with_descriptor`, a
    // `fileno` too, for an encoder that writes to the descriptor itself and checks every write on its
    // own; the size check then leaves the file to it.
    py::object host_file(bool with_descriptor = false);

    struct State;

private:
    std::shared_ptr<State> state_;
    py::object host_file_;
};

}  // namespace python
