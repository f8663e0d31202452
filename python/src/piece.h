#ifndef PAYFILE_PYTHON_PIECE_H
#define PAYFILE_PYTHON_PIECE_H

// Pieces of a payment file in Python: payfile.Piece (payfile/piece.h), the
// scan of a block of bytes into one, their join in file order, and their byte
// form, by which a piece is pickled to cross processes.

#include <pybind11/pybind11.h>

namespace payfile_python {

namespace py = pybind11;

// Adds to `m` the class Piece (picklable through its byte form: to_bytes,
// from_bytes), piece(data, first, kernel): the piece of bytes-like `data` (a
// stretch of a file cut at line ends, the file's start when `first`), its
// findings always kept, and join(pieces, findings): the result of pieces in
// file order as the tuple that scan gives (see balances.h); and
// format_of(head): "plain" or the compressed format of a file that starts so.
void bind_pieces(py::module_ &m);

} // namespace payfile_python

#endif
