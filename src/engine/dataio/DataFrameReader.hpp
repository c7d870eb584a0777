#ifndef ENGINE_DATAIO_DATAFRAMEREADER_HPP_
#define ENGINE_DATAIO_DATAFRAMEREADER_HPP_

// Presents a copy of a data frame as rows of texts, for the CSV writer and the
// database writers.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/containers/DataFrame.hpp"
#include "engine/containers/Encoding.hpp"
#include "transpilation/Datatype.hpp"
#include "io/Reader.hpp"

namespace engine {
namespace dataio {

/// Presents a copy of a data frame as rows of texts, for the CSV writer and
/// the database writers. Column order: categorical, join keys, numerical,
/// targets, text, time stamps, unused floats, unused strings. Codes are
/// decoded, numbers written with full precision, time stamps formatted,
/// nulls written "NULL".
class DataFrameReader : public io::Reader {
 public:
  DataFrameReader(
      const containers::DataFrame& df,
      const std::shared_ptr<containers::Encoding>& categories,
      const std::shared_ptr<containers::Encoding>& join_keys_encoding,
      char quotechar, char sep);

  ~DataFrameReader() override = default;

  std::vector<std::string> colnames() override { return colnames_; }

  bool eof() const override { return rownum_ >= df_.nrows(); }

  std::vector<std::string> next_line() override;

  /// The fields of row r (below nrows()), as next_line() gives them; does
  /// not move the reader, and may run on many threads at once.
  void format_row(std::size_t r, std::vector<std::string>* line) const;

  /// The number of rows.
  std::size_t nrows() const { return df_.nrows(); }

  /// The row next_line() gives next.
  std::size_t rownum() const { return rownum_; }

  /// Moves the reader to row r.
  void seek(std::size_t r) { rownum_ = r; }

  char quotechar() const override { return quotechar_; }

  char sep() const override { return sep_; }

  /// The column names in the reader's order, the quote character removed.
  static std::vector<std::string> make_colnames(const containers::DataFrame& df,
                                                char quotechar);

  /// The column types in the reader's order.
  static std::vector<transpilation::Datatype> make_coltypes(
      const containers::DataFrame& df);

  /// The column types, in the reader's order.
  const std::vector<transpilation::Datatype>& coltypes() const noexcept {
    return coltypes_;
  }

 private:
  std::shared_ptr<containers::Encoding> categories_;
  std::vector<std::string> colnames_;
  std::vector<transpilation::Datatype> coltypes_;
  containers::DataFrame df_;
  std::shared_ptr<containers::Encoding> join_keys_encoding_;
  std::size_t rownum_;
  char quotechar_;
  char sep_;
};

}  // namespace dataio
}  // namespace engine

#endif  // ENGINE_DATAIO_DATAFRAMEREADER_HPP_
