#ifndef PAYFILE_PYTHON_BATCHES_H
#define PAYFILE_PYTHON_BATCHES_H

// A batch of records or balances gathered off the GIL, then handed to Python
// as payfile.RecordBatch or payfile.BalanceBatch of numpy arrays: what the
// iterators give a step with batch_size.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

namespace payfile_python {

namespace py = pybind11;

// Records as columns: add() needs no GIL and throws std::bad_alloc; made()
// needs the GIL and gives RecordBatch(asz, ho, amounts, offsets), the offsets
// int64 (record i's amounts are amounts[offsets[i]:offsets[i + 1]]).
class record_columns {
public:
  void add(int asz, int ho, const std::vector<int> &be) {
    asz_.push_back(asz);
    ho_.push_back(ho);
    amounts_.insert(amounts_.end(), be.begin(), be.end());
    offsets_.push_back(static_cast<std::int64_t>(amounts_.size()));
  }
  bool empty() const { return asz_.empty(); }
  py::object made() const;

private:
  std::vector<std::int32_t> asz_, ho_, amounts_;
  std::vector<std::int64_t> offsets_{0};
};

// Balances as columns, as record_columns: made() gives BalanceBatch(asz, egynl).
class balance_columns {
public:
  void add(int asz, int egynl) {
    asz_.push_back(asz);
    egynl_.push_back(egynl);
  }
  bool empty() const { return asz_.empty(); }
  py::object made() const;

private:
  std::vector<std::int32_t> asz_, egynl_;
};

} // namespace payfile_python

#endif
