// Building a data frame from one CSV file on all cores: the file is read in
// windows of whole lines, each window cut into byte ranges that are parsed
// side by side, their texts numbered where they first appear and their
// results merged in order.

#include <malloc.h>

#include "engine/containers/EncodeTexts.hpp"
#include "engine/containers/FirstRowNumbering.hpp"
#include "engine/dataio/FrameColumns.hpp"

namespace engine {
namespace dataio {

namespace {

/// The texts of one column of a byte range, numbered in the order they
/// first appear. A text read in place is kept as a view of the window's
/// bytes (which outlive the range's merge); any other (a quoted field,
/// unquoted into a buffer of the reader) is copied. Texts end at their
/// first zero byte, as the engine's strings hold them.
class FirstSeen {
 public:
  explicit FirstSeen(std::string_view window) : window_(window), slots_(64) {}

  /// The code of the text, a new one when it is new (or, once the texts
  /// are seen to be mostly distinct, a new one for every text).
  Int code(std::string_view text) {
    text = containers::cut_at_zero(text);
    if (!passing_ && seen_ == kProbe && texts_.size() * 2 > seen_) {
      // Mostly distinct: finding the repeats here costs more than the
      // load's numbering, which finds them anyway, spends on them.
      passing_ = true;
      slots_ = std::vector<Slot>();
    }
    if (passing_) {
      const auto code = static_cast<Int>(texts_.size());
      texts_.push_back(in_window(text) ? text : copies_.emplace_back(text));
      return code;
    }
    ++seen_;
    const auto hash = static_cast<std::uint32_t>(containers::text_hash(text));
    auto pos = hash & (slots_.size() - 1);
    while (slots_[pos].code != -1) {
      if (slots_[pos].hash == hash &&
          texts_[static_cast<std::size_t>(slots_[pos].code)] == text) {
        return slots_[pos].code;
      }
      pos = (pos + 1) & (slots_.size() - 1);
    }
    const auto code = static_cast<Int>(texts_.size());
    slots_[pos] = Slot{hash, code};
    texts_.push_back(in_window(text) ? text : copies_.emplace_back(text));
    if (texts_.size() * 2 > slots_.size()) {
      grow();
    }
    return code;
  }

  /// The texts in the order of their codes; a text may repeat once they
  /// are seen to be mostly distinct.
  const std::vector<std::string_view>& texts() const { return texts_; }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    Int code = -1;
  };

  bool in_window(std::string_view text) const {
    const std::less<const char*> less;
    return !less(text.data(), window_.data()) &&
           !less(window_.data() + window_.size(), text.data() + text.size());
  }

  /// Doubles the index.
  void grow() {
    std::vector<Slot> slots(slots_.size() * 2);
    for (const auto& slot : slots_) {
      if (slot.code == -1) {
        continue;
      }
      auto pos = slot.hash & (slots.size() - 1);
      while (slots[pos].code != -1) {
        pos = (pos + 1) & (slots.size() - 1);
      }
      slots[pos] = slot;
    }
    slots_ = std::move(slots);
  }

  /// The texts after which the share of distinct ones is looked at.
  static constexpr std::size_t kProbe = 256;

  std::string_view window_;
  std::vector<Slot> slots_;
  /// The texts coded so far (up to kProbe), and whether every text gets a
  /// code of its own.
  std::size_t seen_ = 0;
  bool passing_ = false;
  std::vector<std::string_view> texts_;

  /// The texts that are not in the window (a deque keeps their places).
  std::deque<std::string> copies_;
};

/// What the records of one byte range of a CSV text gave: the columns
/// (categories and join keys coded by encodings of the range's own, in
/// order of first appearance), the lines left out, where it ended.
struct RangeResult {
  RangeResult(const schema::Schema& schema, std::string_view window)
      : columns(schema),
        categories(schema.categorical_.size(), FirstSeen(window)),
        join_keys(schema.join_keys_.size(), FirstSeen(window)),
        numbers(categories.size() + join_keys.size()) {
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      spreads.push_back(std::make_unique<containers::SpreadTexts>());
    }
  }

  RangeColumns columns;
  std::vector<FirstSeen> categories;
  std::vector<FirstSeen> join_keys;

  /// The texts of every column (categories, then join keys) spread over
  /// the parts of the load's numbering, and their provisional numbers.
  std::vector<std::unique_ptr<containers::SpreadTexts>> spreads;
  std::vector<std::vector<Int>> numbers;

  /// Records of another number of fields: the physical line (counted within
  /// the range from 1) and the number of fields seen.
  std::vector<std::pair<std::size_t, std::size_t>> corrupted;

  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t lines = 0;
  bool incomplete = false;
};

/// How the records of a CSV file become columns.
struct CSVLoad {
  char quotechar;
  char sep;
  std::size_t ncols;
  std::vector<std::size_t> positions;
  const std::vector<std::string>* time_formats;
  const schema::Schema* schema;
  CorruptedLines corrupted;
};

/// Makes room in every value vector of the range for `rows` values, so that
/// they neither move nor double while the range is read.
void reserve_range(std::size_t rows, RangeColumns* c) {
  const auto each = [rows](auto& vectors) {
    for (auto& v : vectors) {
      v.reserve(rows);
    }
  };
  each(c->categoricals);
  each(c->join_keys);
  each(c->numericals);
  each(c->targets);
  each(c->text);
  each(c->time_stamps);
  each(c->unused_floats);
  each(c->unused_strings);
}

/// The line feeds in the text: a bound on the records that begin in it.
std::size_t count_line_feeds(std::string_view text) {
  std::size_t n = 0;
  for (const char ch : text) {
    n += ch == '\n' ? 1 : 0;
  }
  return n;
}

/// Reads the records that begin in [begin, stop) of the text; the last one
/// may go on past stop.
void parse_range(const CSVLoad& load, std::string_view text, bool at_end,
                 std::size_t begin, std::size_t stop, RangeResult* r) {
  io::CSVText records(text, load.quotechar, load.sep, at_end);
  records.seek(begin);
  r->begin = begin;

  std::vector<std::string_view> fields;
  std::vector<std::string> storage;
  std::size_t n = 0;

  while (records.pos() < stop) {
    const auto line = records.lines() + 1;
    if (!records.next(&fields, &storage, &n)) {
      break;
    }
    if (n == 0) {
      continue;
    }
    if (n != load.ncols) {
      r->corrupted.emplace_back(line, n);
      continue;
    }
    std::size_t c = 0;
    std::size_t j = 0;
    append_record(
        [&](std::size_t k) { return fields[load.positions[k]]; },
        [&](std::string_view t) { return r->categories[c++].code(t); },
        [&](std::string_view t) { return r->join_keys[j++].code(t); },
        *load.time_formats, line, &r->columns);
  }

  r->end = records.pos();
  r->lines = records.lines();
  r->incomplete = records.incomplete();

  // The range's texts spread over the parts here, while they are in the
  // caches; their keys are set once the ranges before are counted.
  const auto spread = [r](std::size_t k, const FirstSeen& seen) {
    const auto& texts = seen.texts();
    r->numbers[k].resize(texts.size());
    r->spreads[k]->spread(
        texts.size(),
        [&texts](std::size_t i) {
          return std::optional<std::string_view>(texts[i]);
        },
        r->numbers[k].data(), 0);
  };
  for (std::size_t k = 0; k < r->categories.size(); ++k) {
    spread(k, r->categories[k]);
  }
  for (std::size_t k = 0; k < r->join_keys.size(); ++k) {
    spread(r->categories.size() + k, r->join_keys[k]);
  }
}

/// Gives a column of numbers or codes exactly `rows` rows: rows it was
/// grown by in advance (in memory, see pregrowth) are cut off, missing ones
/// added.
template <class T>
void fit_rows(std::size_t rows, containers::Column<T>* c) {
  if (auto* v = c->in_memory_vector(); v != nullptr && v->size() > rows) {
    v->resize(rows);
  } else if (c->nrows() < rows) {
    c->extend(rows - c->nrows());
  }
}

/// Adds to `tasks` the copies of the ranges' values into the load's
/// columns, whose rows so far are `rows_before`: every column is given its
/// rows once, and every range copies its values into its place. The tasks
/// look the columns' storage up when they run, after all columns have
/// their rows.
template <class T>
void add_copies(std::vector<containers::Column<T>>* to,
                const std::vector<std::vector<std::vector<T>>*>& from,
                std::size_t rows_before,
                std::vector<std::function<void()>>* tasks) {
  for (std::size_t i = 0; i < to->size(); ++i) {
    auto* dst = &(*to)[i];
    std::size_t added = 0;
    for (auto* f : from) {
      added += (*f)[i].size();
    }
    fit_rows(rows_before + added, dst);
    auto at = rows_before;
    for (auto* f : from) {
      auto* src = &(*f)[i];
      tasks->push_back([dst, src, at]() {
        std::copy(src->begin(), src->end(), dst->data() + at);
        *src = std::vector<T>();
      });
      at += src->size();
    }
  }
}

/// Adds the moves of the ranges' texts into the load's text columns: in
/// memory to `tasks` (each range moves its texts into their place), on a
/// pool to `in_order` (the texts are appended one column after the other,
/// since appending grows the pool, which no other task may do meanwhile).
void add_text_copies(
    std::vector<DataFrame::StringColumn>* to,
    const std::vector<std::vector<std::vector<strings::String>>*>& from,
    std::vector<std::function<void()>>* tasks,
    std::vector<std::function<void()>>* in_order) {
  for (std::size_t i = 0; i < to->size(); ++i) {
    auto* dst = &(*to)[i];
    if (auto* v = dst->in_memory_vector()) {
      auto at = v->size();
      std::size_t total = at;
      for (auto* f : from) {
        total += (*f)[i].size();
      }
      v->resize(total);
      for (auto* f : from) {
        auto* src = &(*f)[i];
        tasks->push_back([v, src, at]() {
          std::move(src->begin(), src->end(),
                    v->begin() + static_cast<std::ptrdiff_t>(at));
          *src = std::vector<strings::String>();
        });
        at += src->size();
      }
      continue;
    }
    in_order->push_back([dst, from, i]() {
      for (auto* f : from) {
        auto& src = (*f)[i];
        for (const auto& text : src) {
          dst->push_back(text);
        }
        src = std::vector<strings::String>();
      }
    });
  }
}

/// The texts of a load that an encoding codes: numbered in the order in
/// which they first appear over the load's windows, and coded at the end
/// of the load, when the encoding takes them all at once.
struct LoadCoding {
  explicit LoadCoding(containers::Encoding* _encoding) : encoding(_encoding) {}

  containers::Encoding* encoding;
  containers::FirstRowNumbering numbering;
  /// The texts given to the numbering so far.
  std::uint64_t keys = 0;
};

/// The codes of one range's column, numbered by the load's numbering and
/// appended to the load's column at `at`.
struct CodeJob {
  LoadCoding* coding;
  containers::SpreadTexts* spread;
  std::vector<Int>* numbers;
  std::vector<Int>* src;
  DataFrame::IntColumn* dst;
  std::size_t at;
};

/// A file's windows and their ranges are cut as for this many threads on
/// every thread count: the texts first seen in a window are numbered range
/// by range and, in a range, column by column, so that where the windows and
/// ranges end decides the codes of texts of different columns (which share
/// the encoding). With the cuts of the thread count, a file of two
/// categorical columns got other codes on 1, 4 and 16 threads.
constexpr std::size_t kThreadsOfAWindow = 16;
constexpr std::size_t kRangesPerWindow = 4 * kThreadsOfAWindow;

/// Lanes of a numbering's parts that look up a window's texts side by side.
constexpr std::size_t kLanes = 64;
constexpr std::size_t kPartsPerLane =
    containers::FirstRowNumbering::kParts / kLanes;

/// Appends the provisional numbers of the ranges' texts to the load's
/// columns (by tasks added to `tasks`): the ranges' texts in their order of
/// first appearance, so that new texts get their numbers in the order the
/// file shows them. Each part of a numbering looks up its texts of all
/// ranges, side by side with the others.
void append_codes(const std::vector<RangeResult*>& ranges, LoadCoding* cats,
                  LoadCoding* keys, std::size_t rows_before, FrameColumns* c,
                  std::vector<std::function<void()>>* tasks) {
  std::vector<CodeJob> jobs;
  for (auto* r : ranges) {
    for (std::size_t i = 0; i < c->categoricals.size(); ++i) {
      jobs.push_back(CodeJob{cats, r->spreads[i].get(), &r->numbers[i],
                             &r->columns.categoricals[i], &c->categoricals[i],
                             0});
    }
    for (std::size_t i = 0; i < c->join_keys.size(); ++i) {
      const auto k = c->categoricals.size() + i;
      jobs.push_back(CodeJob{keys, r->spreads[k].get(), &r->numbers[k],
                             &r->columns.join_keys[i], &c->join_keys[i], 0});
    }
  }

  // Every column grows once; each job writes its rows at its place.
  std::vector<std::pair<DataFrame::IntColumn*, std::size_t>> added;
  for (auto& job : jobs) {
    auto it = std::find_if(added.begin(), added.end(), [&job](const auto& p) {
      return p.first == job.dst;
    });
    if (it == added.end()) {
      added.emplace_back(job.dst, 0);
      it = added.end() - 1;
    }
    job.at = rows_before + it->second;
    it->second += job.src->size();
  }
  for (const auto& [dst, n] : added) {
    fit_rows(rows_before + n, dst);
  }

  // The jobs' texts follow each other per numbering in the order of the
  // jobs.
  std::vector<LoadCoding*> codings = {cats};
  if (keys != cats) {
    codings.push_back(keys);
  }
  for (auto& job : jobs) {
    job.spread->set_first_key(job.coding->keys);
    job.coding->keys += job.numbers->size();
  }
  std::vector<std::vector<containers::FirstRowNumbering::Lookup>> lookups(
      codings.size());
  for (std::size_t e = 0; e < codings.size(); ++e) {
    for (const auto& job : jobs) {
      if (job.coding == codings[e]) {
        lookups[e].push_back({job.spread, job.numbers->data()});
      }
    }
  }
  multithreading::WorkerPool::instance().run(
      codings.size() * kLanes, [&](std::size_t task) {
        const auto e = task / kLanes;
        const auto lane = task % kLanes;
        const auto& list = lookups[e];
        if (list.empty()) {
          return;
        }
        for (auto p = lane * kPartsPerLane; p < (lane + 1) * kPartsPerLane;
             ++p) {
          codings[e]->numbering.look_up(list.data(), list.data() + list.size(),
                                        p);
        }
      });

  for (const auto& job : jobs) {
    tasks->push_back([job]() {
      auto& src = *job.src;
      Int* out = job.dst->data() + job.at;
      const Int* number = job.numbers->data();
      for (std::size_t r = 0; r < src.size(); ++r) {
        out[r] = number[static_cast<std::size_t>(src[r])];
      }
      src = std::vector<Int>();
    });
  }
}

/// Codes a load's texts by its encoding (which takes over their memory where
/// it can) and turns the provisional numbers of the columns' rows from
/// rows_before on into codes.
void code_load(LoadCoding* coding,
               const std::vector<DataFrame::IntColumn*>& columns,
               std::size_t rows_before) {
  auto& numbering = coding->numbering;
  numbering.finish(coding->keys);
  if (numbering.size() == 0) {
    return;
  }
  // What the windows and the numbering's index freed (in the arenas of the
  // threads that parsed and looked up) goes back to the system before the
  // encoding grows.
  malloc_trim(0);
  {
    const containers::FirstRowNumbering::PartTexts texts(numbering);
    auto storage = numbering.take_storage();
    std::vector<Int> code_of(numbering.size());
    containers::code_numbered_texts(texts, code_of.size(), coding->encoding,
                                    code_of.data(), &storage);
    numbering.set_codes(code_of);
  }
  constexpr std::size_t kStep = std::size_t(1) << 16;
  std::vector<std::pair<Int*, std::size_t>> pieces;
  for (auto* column : columns) {
    const auto rows = column->nrows();
    for (auto at = rows_before; at < rows; at += kStep) {
      pieces.emplace_back(column->data() + at, std::min(kStep, rows - at));
    }
  }
  multithreading::WorkerPool::instance().run(pieces.size(), [&](std::size_t k) {
    const auto [out, n] = pieces[k];
    for (std::size_t r = 0; r < n; ++r) {
      out[r] = numbering.code(out[r]);
    }
  });
}

/// Appends the results of the ranges, in order, to the load's columns and
/// reports their left-out lines (or, where a load refuses them, fails on
/// the first); *lines counts the physical lines of the file before the
/// first range and is moved behind the last one.
void merge_ranges(const CSVLoad& load, const std::vector<RangeResult*>& ranges,
                  LoadCoding* cats, LoadCoding* keys, std::size_t rows_before,
                  std::size_t* lines, FrameColumns* c) {
  for (auto* r : ranges) {
    for (const auto& [line, seen] : r->corrupted) {
      if (load.corrupted == CorruptedLines::refuse) {
        throw std::runtime_error(
            corrupted_line(*lines + line, load.ncols, seen));
      }
      io::Lines::report_corrupted(*lines + line, load.ncols, seen);
    }
    for (std::size_t u = 0; u < c->unparsed.size(); ++u) {
      c->unparsed[u].add(r->columns.unparsed[u], c->source, *lines);
    }
    *lines += r->lines;
  }
  std::vector<std::function<void()>> tasks;
  append_codes(ranges, cats, keys, rows_before, c, &tasks);

  const auto of = [&ranges](auto member) {
    std::vector<std::remove_reference_t<decltype(ranges[0]->columns.*member)>*>
        from;
    for (auto* r : ranges) {
      from.push_back(&(r->columns.*member));
    }
    return from;
  };

  std::vector<std::function<void()>> in_order;
  add_copies(&c->numericals, of(&RangeColumns::numericals), rows_before,
             &tasks);
  add_copies(&c->targets, of(&RangeColumns::targets), rows_before, &tasks);
  add_text_copies(&c->text, of(&RangeColumns::text), &tasks, &in_order);
  add_copies(&c->time_stamps, of(&RangeColumns::time_stamps), rows_before,
             &tasks);
  add_copies(&c->unused_floats, of(&RangeColumns::unused_floats), rows_before,
             &tasks);
  add_text_copies(&c->unused_strings, of(&RangeColumns::unused_strings), &tasks,
                  &in_order);
  multithreading::WorkerPool::instance().run(
      tasks.size(), [&tasks](std::size_t t) { tasks[t](); });
  for (const auto& task : in_order) {
    task();
  }
}

/// The tasks that grow the load's columns of numbers and codes in memory by
/// the rows a window is expected to give, within the room reserved for
/// them. Run beside the parsing of the window, they take the zeroing of the
/// new rows (and the page faults of their memory) off the thread that
/// merges the window; merge_ranges cuts off what the window did not fill.
std::vector<std::function<void()>> pregrowth(std::size_t rows,
                                             FrameColumns* c) {
  std::vector<std::function<void()>> tasks;
  if (rows == 0) {
    return tasks;
  }
  c->for_each([rows, &tasks](auto& col) {
    using T = typename std::decay_t<decltype(col)>::value_type;
    if constexpr (!std::is_same_v<T, strings::String>) {
      if (auto* v = col.in_memory_vector()) {
        tasks.push_back([v, rows]() {
          v->resize(v->size() + std::min(rows, v->capacity() - v->size()));
        });
      }
    }
  });
  return tasks;
}

/// Reads the records of the text on the worker pool, byte ranges that begin
/// at line starts read side by side, and appends them in order. A range is
/// kept when the records before it ended exactly where it begins; otherwise
/// (a quoted field spans its first line feed) the rest of the text is read
/// again on this thread from where the records before it ended. Returns the
/// bytes read (less than the text only before an incomplete record) and
/// adds the physical lines read to *lines. `expected_rows` (0: unknown) is
/// the records the text is expected to hold.
std::size_t parse_text(const CSVLoad& load, std::string_view text, bool at_end,
                       std::size_t expected_rows, LoadCoding* cats,
                       LoadCoding* keys, std::size_t* lines, FrameColumns* c) {
  const std::size_t min_range =
      std::max<std::size_t>(csv_chunking().min_range_bytes, 1);
  const std::size_t num_ranges = std::max<std::size_t>(
      1, std::min<std::size_t>(kRangesPerWindow, text.size() / min_range));

  std::vector<std::size_t> starts = {0};
  for (std::size_t k = 1; k < num_ranges; ++k) {
    const auto nl = text.find('\n', k * (text.size() / num_ranges));
    const auto start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (start > starts.back() && start < text.size()) {
      starts.push_back(start);
    }
  }
  starts.push_back(text.size());

  const auto rows_before = c->nrows();
  const auto growth = pregrowth(expected_rows, c);

  // The ranges' values are given their room here, on this thread, with
  // room for the records expected (or, in the first window, for as many as
  // the range has line feeds): the memory freed after each window is then
  // reused by the next one instead of staying with the workers that parsed
  // it.
  std::vector<std::unique_ptr<RangeResult>> results(starts.size() - 1);
  for (std::size_t k = 0; k < results.size(); ++k) {
    results[k] = std::make_unique<RangeResult>(*load.schema, text);
    const auto bytes = starts[k + 1] - starts[k];
    const auto rows =
        expected_rows == 0
            ? count_line_feeds(text.substr(starts[k], bytes)) + 1
            : static_cast<std::size_t>(static_cast<double>(expected_rows) *
                                       static_cast<double>(bytes) /
                                       static_cast<double>(text.size()) * 1.1) +
                  16;
    reserve_range(rows, &results[k]->columns);
  }

  multithreading::WorkerPool::instance().run(
      results.size() + growth.size(), [&](std::size_t k) {
        if (k >= results.size()) {
          growth[k - results.size()]();
          return;
        }
        parse_range(load, text, at_end, starts[k], starts[k + 1],
                    results[k].get());
      });

  // The ranges kept, in order; where the chain breaks, the rest of the text
  // read again on this thread.
  std::vector<RangeResult*> kept;
  std::unique_ptr<RangeResult> rest;
  std::size_t pos = 0;
  for (auto& r : results) {
    if (r->begin != pos) {
      rest = std::make_unique<RangeResult>(*load.schema, text);
      parse_range(load, text, at_end, pos, text.size(), rest.get());
      kept.push_back(rest.get());
      pos = rest->end;
      break;
    }
    kept.push_back(r.get());
    pos = r->end;
    if (r->incomplete) {
      break;
    }
  }

  merge_ranges(load, kept, cats, keys, rows_before, lines, c);
  return pos;
}

/// The bytes of a file held one window at a time, in a buffer that is never
/// zero-filled: a regular file's window is read in pieces side by side on
/// the worker pool (each piece straight into its place), anything else
/// (a pipe) one read after the other.
class FileWindow {
 public:
  explicit FileWindow(const std::string& fname) : fname_(fname) {
    do {
      fd_ = ::open(fname.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
      throw std::runtime_error("'" + fname + "' could not be opened!");
    }
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      regular_ = true;
      file_size_ = static_cast<std::size_t>(st.st_size);
    }
  }

  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;

  ~FileWindow() { ::close(fd_); }

  /// The file's size when it is a regular file.
  std::optional<std::size_t> file_size() const {
    return regular_ ? std::optional<std::size_t>(file_size_) : std::nullopt;
  }

  /// The bytes held.
  std::string_view bytes() const { return {data_.get(), size_}; }

  /// Whether the file has no more bytes to read.
  bool at_end() const { return at_end_; }

  /// Drops the first n bytes held.
  void consume(std::size_t n) {
    n = std::min(n, size_);
    if (n > 0 && n < size_) {
      std::memmove(data_.get(), data_.get() + n, size_ - n);
    }
    size_ -= n;
  }

  /// Reads up to n more bytes behind those held; fewer only at the end of
  /// the file.
  void read(std::size_t n, std::size_t min_piece) {
    if (size_ + n > capacity_) {
      // Room for a few more bytes than asked, so that the next window
      // fits beside the rest of a line this one leaves; only the bytes held
      // are copied into the new buffer.
      const auto capacity = size_ + n + n / 16;
      std::unique_ptr<char[]> grown(new char[capacity]);
      if (size_ > 0) {
        std::memcpy(grown.get(), data_.get(), size_);
      }
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    const auto got = regular_ ? read_pieces(data_.get() + size_, n, min_piece)
                              : read_at(data_.get() + size_, n, -1);
    size_ += got;
    offset_ += got;
    if (got < n) {
      at_end_ = true;
    }
  }

 private:
  /// Reads up to n bytes (less only at the end of the file) at the given
  /// offset, or from the current position when it is negative.
  std::size_t read_at(char* dst, std::size_t n, off_t offset) const {
    std::size_t got = 0;
    while (got < n) {
      const auto r = offset < 0 ? ::read(fd_, dst + got, n - got)
                                : ::pread(fd_, dst + got, n - got,
                                          offset + static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) {
        continue;
      }
      if (r < 0) {
        throw std::runtime_error("'" + fname_ + "' could not be read.");
      }
      if (r == 0) {
        break;
      }
      got += static_cast<std::size_t>(r);
    }
    return got;
  }

  /// Reads n bytes from the current offset in pieces on the worker pool.
  /// The bytes read are those up to the first short piece.
  std::size_t read_pieces(char* dst, std::size_t n, std::size_t min_piece) {
    const auto threads = multithreading::WorkerPool::max_threads();
    const std::size_t pieces = std::max<std::size_t>(
        1, std::min<std::size_t>(threads,
                                 n / std::max<std::size_t>(min_piece, 1)));
    const std::size_t piece = (n + pieces - 1) / pieces;
    std::vector<std::size_t> got(pieces, 0);
    multithreading::WorkerPool::instance().run(pieces, [&](std::size_t k) {
      const auto begin = std::min(n, k * piece);
      const auto len = std::min(n, begin + piece) - begin;
      got[k] = read_at(dst + begin, len, static_cast<off_t>(offset_ + begin));
    });
    std::size_t total = 0;
    for (std::size_t k = 0; k < pieces; ++k) {
      const auto begin = std::min(n, k * piece);
      const auto len = std::min(n, begin + piece) - begin;
      total += got[k];
      if (got[k] < len) {
        break;
      }
    }
    return total;
  }

 private:
  std::string fname_;
  int fd_ = -1;
  bool regular_ = false;
  std::size_t file_size_ = 0;
  std::size_t offset_ = 0;
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool at_end_ = false;
};

}  // namespace

/// Loads one CSV file without a line limit: the file is read in windows of
/// whole lines, each parsed on all cores by parse_text.
void csv_file_on_all_cores(
    const std::optional<std::vector<std::string>>& given_colnames,
    const std::string& fname, const char quotechar, const char sep,
    unsigned long skip, const std::vector<std::string>& time_formats,
    const schema::Schema& schema, const CorruptedLines corrupted, DataFrame* df,
    FrameColumns* columns) {
  FileWindow file(fname);

  auto& categories = require(df->categories());
  auto& join_keys_encoding = require(df->join_keys_encoding());
  LoadCoding category_coding(&categories);
  std::optional<LoadCoding> key_coding;
  if (&join_keys_encoding != &categories) {
    key_coding.emplace(&join_keys_encoding);
  }

  CSVLoad load{quotechar, sep, 0, {}, &time_formats, &schema, corrupted};
  bool have_header = false;
  const auto rows_before = columns->nrows();

  const auto file_size = file.file_size();
  std::size_t bytes_done = 0;
  bool reserved = !file_size;

  // A small file is read at once, without a window's worth of memory. A
  // window is at most a 20th of the file (and no less than 1 MiB): the
  // window and the values its ranges parse are held beside the columns, and
  // a load should not take much more memory than its columns; each window
  // costs a few waits for all threads (a 32nd was 13 % slower for a file of
  // many distinct texts on a busy machine, for 7 % less peak memory).
  const auto& chunking = csv_chunking();
  const std::size_t window = std::min<std::size_t>(
      {kThreadsOfAWindow *
           std::max<std::size_t>(chunking.window_bytes_per_thread, 1),
       std::max<std::size_t>(file_size.value_or(0) / 20, std::size_t(1) << 20),
       file_size ? *file_size + 1 : std::numeric_limits<std::size_t>::max()});

  std::size_t consumed = 0;
  std::size_t lines = 0;
  bool at_start = true;

  while (true) {
    file.consume(consumed);
    consumed = 0;

    if (!file.at_end()) {
      file.read(window, chunking.min_range_bytes);
    }
    const bool at_end = file.at_end();
    const auto buffer = file.bytes();

    if (at_start && (at_end || buffer.size() >= 3)) {
      at_start = false;
      if (buffer.size() >= 3 && buffer.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        consumed = 3;
      }
    }
    if (at_start) {
      continue;
    }

    // Whole lines only, unless the file ends here.
    std::size_t end = buffer.size();
    if (!at_end) {
      const auto nl = buffer.rfind('\n');
      if (nl == std::string_view::npos || nl < consumed) {
        continue;
      }
      end = nl + 1;
    }

    auto text = buffer.substr(consumed, end - consumed);

    if (!have_header) {
      // The header and the skipped lines, read as the file reader does.
      io::CSVText records(text, quotechar, sep, at_end);
      std::vector<std::string> fields;
      std::size_t n = 0;
      std::vector<std::string> colnames;
      if (given_colnames) {
        colnames = *given_colnames;
      } else if (records.next(&fields, &n)) {
        colnames.assign(fields.begin(),
                        fields.begin() + static_cast<std::ptrdiff_t>(n));
      } else if (records.incomplete()) {
        continue;
      }
      bool complete = true;
      for (unsigned long i = 0; i < skip; ++i) {
        if (!records.next(&fields, &n)) {
          // Only the end of the file ends the skipping.
          complete = at_end;
          break;
        }
      }
      if (!complete) {
        continue;
      }
      load.positions = field_positions(colnames, fname, schema);
      load.ncols = colnames.size();
      have_header = true;
      consumed += records.pos();
      lines += records.lines();
      text.remove_prefix(records.pos());
    }

    // From the second window on, the rows to expect from the bytes per row
    // so far.
    const auto rows_so_far = columns->nrows() - rows_before;
    const auto expected =
        bytes_done == 0
            ? 0
            : static_cast<std::size_t>(static_cast<double>(rows_so_far) *
                                       static_cast<double>(text.size()) /
                                       static_cast<double>(bytes_done) * 1.05);
    const auto parsed = parse_text(
        load, text, at_end, expected, &category_coding,
        key_coding ? &*key_coding : &category_coding, &lines, columns);
    consumed += parsed;
    bytes_done += parsed;

    // After the first window the rows to come are estimated from its bytes
    // per row, so that the columns grow once instead of doubling.
    if (!reserved && !at_end && bytes_done > 0) {
      reserved = true;
      const auto rows = columns->nrows() - rows_before;
      const auto estimate =
          rows_before +
          static_cast<std::size_t>(static_cast<double>(rows) *
                                   static_cast<double>(*file_size) /
                                   static_cast<double>(bytes_done) * 1.05);
      columns->for_each([estimate](auto& c) { c.reserve(estimate); });
    }

    if (at_end) {
      break;
    }
  }

  // The file's texts coded, first appearances first.
  std::vector<DataFrame::IntColumn*> coded;
  std::vector<DataFrame::IntColumn*> keys;
  for (auto& column : columns->categoricals) {
    coded.push_back(&column);
  }
  for (auto& column : columns->join_keys) {
    (key_coding ? keys : coded).push_back(&column);
  }
  code_load(&category_coding, coded, rows_before);
  if (key_coding) {
    code_load(&*key_coding, keys, rows_before);
  }
}

}  // namespace dataio
}  // namespace engine
