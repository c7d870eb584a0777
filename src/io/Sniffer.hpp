#ifndef IO_SNIFFER_HPP_
#define IO_SNIFFER_HPP_

// Reads the first lines of one or more CSV files (io::CSVReader) or CSV objects
// in S3 (io::S3Reader), infers a type for every column and writes the CREATE
// TABLE statement of a dialect (or, for "python", the columns sorted into
// numbers and texts).

#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "io/CSVReader.hpp"
#include "transpilation/Datatype.hpp"
#include "io/Lines.hpp"
#include "util/Parser.hpp"
#include "io/S3Reader.hpp"
#include "io/StatementMaker.hpp"

namespace io {

/// Reads the first lines of one or more CSV files (io::CSVReader) or CSV
/// objects in S3 (io::S3Reader), infers a type for every column and writes
/// the CREATE TABLE statement of a dialect (or, for "python", the columns
/// sorted into numbers and texts).
template <class ReaderType>
class Sniffer {
 public:
  /// For CSV files.
  Sniffer(const std::optional<std::vector<std::string>>& _colnames,
          const Poco::JSON::Object& _description, const std::string& _dialect,
          const std::vector<std::string>& _files,
          const std::size_t _num_lines_sniffed, const char _quotechar,
          const char _sep, const std::size_t _skip, const std::string& _tname)
      : colnames_(_colnames),
        description_(_description),
        dialect_(_dialect),
        files_(_files),
        num_lines_sniffed_(_num_lines_sniffed),
        quotechar_(_quotechar),
        sep_(_sep),
        skip_(_skip),
        tname_(_tname) {
    if (files_.empty()) {
      throw std::runtime_error("You need to provide at least one input file!");
    }
  }

  /// For CSV objects in S3 (the quote character is the double quote).
  Sniffer(const std::string& _bucket,
          const std::optional<std::vector<std::string>>& _colnames,
          const Poco::JSON::Object& _description, const std::string& _dialect,
          const std::vector<std::string>& _keys,
          const std::size_t _num_lines_sniffed, const std::string& _region,
          const char _sep, const std::size_t _skip, const std::string& _tname)
      : bucket_(_bucket),
        colnames_(_colnames),
        description_(_description),
        dialect_(_dialect),
        files_(_keys),
        num_lines_sniffed_(_num_lines_sniffed),
        quotechar_('"'),
        region_(_region),
        sep_(_sep),
        skip_(_skip),
        tname_(_tname) {
    if (files_.empty()) {
      throw std::runtime_error("You need to provide at least one input key!");
    }
  }

  ~Sniffer() = default;

  /// The statement text.
  std::string sniff() const {
    const auto [colnames, coltypes] = sniff_types();
    return StatementMaker::make_statement(tname_, dialect_, description_,
                                          colnames, coltypes);
  }

  /// The column names and the inferred types.
  std::pair<std::vector<std::string>, std::vector<transpilation::Datatype>>
  sniff_types() const {
    std::vector<std::string> colnames;
    std::vector<transpilation::Datatype> coltypes;

    for (const auto& fname : files_) {
      // 0 lines to sniff reads everything, whatever the lines to skip.
      const auto limit =
          num_lines_sniffed_ == 0 ? 0 : num_lines_sniffed_ + skip_;

      ReaderType reader = make_reader(fname, limit);

      auto names = reader.colnames();

      if (colnames.empty()) {
        colnames = std::move(names);
        coltypes = std::vector<transpilation::Datatype>(
            colnames.size(), transpilation::Datatype::unknown_type);
      } else {
        check_colnames(colnames, names, fname);
      }

      std::size_t k = 0;

      while (!reader.eof()) {
        const auto line = reader.next_line();

        if (line.empty()) {
          continue;
        }

        if (k >= skip_) {
          if (line.size() == colnames.size()) {
            for (std::size_t i = 0; i < line.size(); ++i) {
              coltypes[i] = update_type(coltypes[i], line[i]);
            }
          } else {
            Lines::report_corrupted(k + 1, colnames.size(), line.size());
          }
        }

        ++k;
      }
    }

    return {colnames, coltypes};
  }

  /// The type of a column after it has seen one more field. Types only
  /// widen: unknown, integer, double precision, string.
  static transpilation::Datatype update_type(
      const transpilation::Datatype _type, const std::string& _field) {
    const auto is_int = [&_field]() {
      // The boolean words are no integers here, but numbers by the double
      // rule.
      return util::Parser::to_int(_field).second &&
             !util::Parser::is_boolean_word(util::Parser::trim(_field));
    };

    const auto is_double = [&_field]() {
      return util::Parser::to_double(_field).second;
    };

    switch (_type) {
      case transpilation::Datatype::unknown_type:
      case transpilation::Datatype::integer:
        if (is_int()) {
          return transpilation::Datatype::integer;
        }
        return is_double() ? transpilation::Datatype::double_precision
                           : transpilation::Datatype::string;

      case transpilation::Datatype::double_precision:
        return (is_double() || is_int())
                   ? transpilation::Datatype::double_precision
                   : transpilation::Datatype::string;

      default:
        return transpilation::Datatype::string;
    }
  }

 private:
  /// The reader of one file or object, reading at most _limit lines.
  ReaderType make_reader(const std::string& _fname,
                         const std::size_t _limit) const {
    if constexpr (std::is_same_v<ReaderType, S3Reader>) {
      if (_limit >
          static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::runtime_error("Too many lines to sniff from S3.");
      }
      return S3Reader(bucket_, colnames_, _fname,
                      static_cast<std::int32_t>(_limit), region_, sep_);
    } else {
      return ReaderType(colnames_, _fname, _limit, quotechar_, sep_);
    }
  }

  static void check_colnames(const std::vector<std::string>& _expected,
                             const std::vector<std::string>& _seen,
                             const std::string& _fname) {
    if (_expected.size() != _seen.size()) {
      throw std::runtime_error("Wrong number of columns in '" + _fname +
                               "'. Expected " +
                               std::to_string(_expected.size()) + ", saw " +
                               std::to_string(_seen.size()) + ".");
    }

    for (std::size_t i = 0; i < _expected.size(); ++i) {
      if (_expected[i] != _seen[i]) {
        throw std::runtime_error("Column " + std::to_string(i + 1) + " in '" +
                                 _fname + "' has wrong name. Expected '" +
                                 _expected[i] + "', saw '" + _seen[i] + "'.");
      }
    }
  }

 private:
  /// The S3 bucket; empty for files.
  std::string bucket_;

  /// The column names given by the caller; when absent, each file's first
  /// line is its header.
  std::optional<std::vector<std::string>> colnames_;

  /// The target connection's description.
  Poco::JSON::Object description_;

  /// The target dialect.
  std::string dialect_;

  /// The files to sniff; never empty.
  std::vector<std::string> files_;

  /// The lines to read from each file, 0 for all.
  std::size_t num_lines_sniffed_;

  /// The quote character.
  char quotechar_;

  /// The S3 region; empty for files.
  std::string region_;

  /// The field separator.
  char sep_;

  /// The data lines passed over at the start of each file.
  std::size_t skip_;

  /// The name of the table to create.
  std::string tname_;
};

}  // namespace io

#endif  // IO_SNIFFER_HPP_
