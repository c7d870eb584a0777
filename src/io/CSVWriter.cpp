// Writes the records of a reader into one CSV file: a header line of column
// names, then one line per record.

#include "io/CSVWriter.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "io/CSVField.hpp"
#include "io/Lines.hpp"
#include "multithreading/WorkerPool.hpp"

namespace io {

// Turns records into CSV text and passes it to a file that is closed first and then moved into
// place. Records come either one by one from a reader or by index from a callback whose rows are
// formatted in parallel; both ways write the header first, drop and report records whose field
// count differs from the header's, and end in finish(). Since finish() closes the file, one writer
// serves a single write.
CSVWriter::CSVWriter(const std::string& _fname, const std::size_t _batch_size,
                     const std::vector<std::string>& _colnames,
                     const std::string& _quotechar, const std::string& _sep)
    : batch_size_(_batch_size),
      colnames_(_colnames),
      fname_(_fname),
      quotechar_(_quotechar),
      sep_(_sep) {
  // Checked before the file is opened, so that a bad setting leaves
  // nothing behind.
  if (quotechar_.size() != 1) {
    throw std::runtime_error(
        "The quotechar must consist of exactly one character!");
  }

  if (sep_.size() != 1) {
    throw std::runtime_error(
        "The separator must consist of exactly one character!");
  }

  file_ = std::make_unique<util::ReplacingFile>(_fname);
}

// ----------------------------------------------------------------------------

std::string CSVWriter::parse_field(const std::string& _field) const {
  return CSVField::quote(_field, sep_[0], quotechar_[0], false);
}

// ----------------------------------------------------------------------------

std::string CSVWriter::make_buffer(
    const std::vector<std::string>& _fields) const {
  return CSVField::make_line(_fields.size(), sep_[0], [&](const std::size_t i) {
    return parse_field(_fields[i]);
  });
}

// ----------------------------------------------------------------------------

void CSVWriter::write_text(const std::string& _text) { file_->write(_text); }

// ----------------------------------------------------------------------------

void CSVWriter::finish() {
  file_->close();
  // With place_later_ set, the file is only closed here and the move waits for a call of place().
  if (!place_later_) {
    file_->move_into_place();
  }
}

// ----------------------------------------------------------------------------

void CSVWriter::place() { file_->move_into_place(); }

// ----------------------------------------------------------------------------

void CSVWriter::write(Reader* _reader) {
  if (file_->closed()) {
    throw std::runtime_error("'" + fname_ + "' has already been written.");
  }

  write_text(make_buffer(colnames_));

  std::size_t line_num = 0;

  // The reader's own colnames() is not called here, so a header line it has not yet consumed would
  // count as a record. Dropped records use up the batch as well: with a batch size of 10 and 2 bad
  // records, 8 are written.
  while (!_reader->eof() && (batch_size_ == 0 || line_num < batch_size_)) {
    const auto line = _reader->next_line();

    ++line_num;

    if (line.size() != colnames_.size()) {
      Lines::report_corrupted(line_num, colnames_.size(), line.size());
      continue;
    }

    write_text(make_buffer(line));
  }

  finish();
}

// ----------------------------------------------------------------------------

void CSVWriter::write_records(
    const std::size_t _begin, const std::size_t _end,
    const std::function<void(std::size_t, std::vector<std::string>*)>&
        _record) {
  if (file_->closed()) {
    throw std::runtime_error("'" + fname_ + "' has already been written.");
  }

  write_text(make_buffer(colnames_));

  // Rounds of blocks: each block is formatted by one task into its own
  // text; a round is written in block order before the next is formatted,
  // so memory holds one round of text at a time.
  constexpr std::size_t block_rows = 8192;
  auto& pool = multithreading::WorkerPool::instance();
  const auto blocks_per_round =
      std::max<std::size_t>(multithreading::WorkerPool::max_threads() * 4, 1);

  std::vector<std::string> texts(blocks_per_round);
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> corrupted(
      blocks_per_round);

  for (auto round = _begin; round < _end;
       round += block_rows * blocks_per_round) {
    // Rounds up so that a partial last block is kept: 20000 rows left give (20000 + 8191) / 8192 =
    // 3 blocks, the third with 3616 rows, if the round allows that many.
    const auto num_blocks = std::min<std::size_t>(
        blocks_per_round, (_end - round + block_rows - 1) / block_rows);

    // Each task touches only its own texts[b] and corrupted[b], so no lock is needed, but _record
    // must tolerate concurrent calls.
    pool.run(num_blocks, [&](std::size_t b) {
      auto& text = texts[b];
      text.clear();
      corrupted[b].clear();
      std::vector<std::string> fields;
      const auto first = round + b * block_rows;
      const auto last = std::min(_end, first + block_rows);
      for (auto i = first; i < last; ++i) {
        fields.clear();
        _record(i, &fields);
        if (fields.size() != colnames_.size()) {
          // Numbered from 1 relative to _begin, as write() counts: with _begin 100, row 102 is
          // reported as 3.
          corrupted[b].emplace_back(i - _begin + 1, fields.size());
          continue;
        }
        text += make_buffer(fields);
      }
    });

    // Reporting waits until here so that messages follow row order, whichever task ended first.
    for (std::size_t b = 0; b < num_blocks; ++b) {
      for (const auto& [line_num, seen] : corrupted[b]) {
        Lines::report_corrupted(line_num, colnames_.size(), seen);
      }
      write_text(texts[b]);
    }
  }

  finish();
}

}  // namespace io
