// The plain-text markers inside generated table, column and join-key names.

#include "schema/Macros.hpp"

#include "schema/StringReplacer.hpp"
#include "schema/SeparatorSplitter.hpp"

namespace schema {
namespace {

// Writes the parameters of a join into table names as marked fields, wraps columns with their
// table and alias, and reads both back by searching for the markers. Reading rests on get_param: a
// value ends at the next join_param() text, with which every field marker starts, so no value may
// hold that text. That is why make_table_name unpacks names that are already merged and
// make_colname passes wrapped columns through. The cleaning methods cut a name at a marker or
// delete the marker, and modify_column_importances chains them to get plain names. Nothing is
// stored between calls.
bool contains(const std::string& _str, const std::string& _what) {
  return _str.find(_what) != std::string::npos;
}

std::string field(const std::string& _key, const std::string& _value) {
  return _key + "=" + _value;
}

}  // namespace

std::string Macros::get_param(const std::string& _name,
                              const std::string& _key) {
  // The key may come with or without its "=". Both forms find the same field, and the value starts
  // behind the "=". With several blocks in the name, the first occurrence wins.
  const auto key = (!_key.empty() && _key.back() == '=') ? _key : _key + "=";
  const auto pos = _name.find(key);
  if (pos == std::string::npos) {
    return "";
  }
  const auto begin = pos + key.size();
  // Other markers survive inside a value: "$KELTO_JOIN_KEY_SEP" in a composite join key differs
  // from join_param() after "$KELTO_JOIN_".
  const auto end = _name.find(join_param(), begin);
  if (end == std::string::npos) {
    return _name.substr(begin);
  }
  return _name.substr(begin, end - begin);
}

std::string Macros::make_table_name(
    const std::string& _join_key, const std::string& _other_join_key,
    const std::string& _time_stamp, const std::string& _other_time_stamp,
    const std::string& _upper_time_stamp, const std::string& _name,
    const std::string& _alias, const std::string& _joined_to_name,
    const std::string& _joined_to_alias, const bool _one_to_one) {
  // A _name with a block in it is itself a merged table. The joined-to table of its first block
  // takes its place in the new block, and the full _name follows. If _name is "C" plus a block
  // joining D to C, and _joined_to_name is "A", the result is a block joining C to A, then "C",
  // then the block for D.
  if (contains(_name, joined_to_name())) {
    const auto n = get_param(_name, joined_to_name());
    const auto m = get_param(_name, joined_to_alias());
    // The recursion ends because n comes from get_param and so holds no join marker. The inner
    // call can at most take the branch for a merged _joined_to_name.
    return make_table_name(_join_key, _other_join_key, _time_stamp,
                           _other_time_stamp, _upper_time_stamp, n, m,
                           _joined_to_name, _joined_to_alias, _one_to_one) +
           _name;
  }

  // Here the side joined to is merged, so its text comes first: "A" plus its block for B, then the
  // new block with A as joined-to table. The result already includes _joined_to_name, while the
  // plain case returns the block alone.
  if (contains(_joined_to_name, joined_to_name())) {
    const auto n = get_param(_joined_to_name, joined_to_name());
    const auto m = get_param(_joined_to_name, joined_to_alias());
    return _joined_to_name + make_table_name(_join_key, _other_join_key,
                                             _time_stamp, _other_time_stamp,
                                             _upper_time_stamp, _name, _alias,
                                             n, m, _one_to_one);
  }

  // The leading delimiter lets extract_table_names split here. The closing marker ends the last
  // value: without it, a "C" appended behind would turn "true" into "trueC", which
  // parse_table_name reads as false.
  return std::string(delimiter()) + field(name(), _name) +
         field(alias(), _alias) + field(join_key(), _join_key) +
         field(other_join_key(), _other_join_key) +
         field(time_stamp(), _time_stamp) +
         field(other_time_stamp(), _other_time_stamp) +
         field(upper_time_stamp(), _upper_time_stamp) +
         field(joined_to_name(), _joined_to_name) +
         field(joined_to_alias(), _joined_to_alias) +
         field(one_to_one(), _one_to_one ? "true" : "false") + end();
}

std::string Macros::make_colname(const std::string& _table,
                                 const std::string& _alias,
                                 const std::string& _colname) {
  // A column that is already wrapped keeps its first table and alias. A second wrapping would put
  // markers inside the column value, where get_param would cut it off.
  if (contains(_colname, column())) {
    return _colname;
  }
  return field(table(), _table) + field(alias(), _alias) +
         field(column(), _colname) + end();
}

std::tuple<std::string, std::string, std::string, std::string, std::string,
           std::string, std::string, std::string, std::string, bool>
Macros::parse_table_name(const std::string& _name) {
  // Missing fields read as "", so a plain table name gives nine empty strings and false.
  return std::make_tuple(
      get_param(_name, name()), get_param(_name, alias()),
      get_param(_name, join_key()), get_param(_name, other_join_key()),
      get_param(_name, time_stamp()), get_param(_name, other_time_stamp()),
      get_param(_name, upper_time_stamp()), get_param(_name, joined_to_name()),
      get_param(_name, joined_to_alias()),
      get_param(_name, one_to_one()) == "true");
}

std::string Macros::remove_staging_table_num(const std::string& _name) {
  const auto pos = _name.find(staging_table_num());
  return pos == std::string::npos ? _name : _name.substr(0, pos);
}

std::pair<std::string, std::string> Macros::parse_table_colname(
    const std::string& _table, const std::string& _colname) {
  // A marked column carries its own table, so _table is ignored in this branch.
  const auto begin = _colname.find(table());
  if (begin != std::string::npos) {
    const auto t = get_param(_colname, table());
    const auto c = get_param(_colname, column());
    // A marked column without its closing marker runs to the end.
    const std::string end_marker = end();
    const auto e = _colname.find(end_marker, begin);
    const auto stop =
        e == std::string::npos ? _colname.size() : e + end_marker.size();
    auto copy = _colname;
    // Only the block is replaced, and text around it stays: "$KELTO_HOUR_BEGIN", a block for
    // column c and "$KELTO_HOUR_END" become "$KELTO_HOUR_BEGINc$KELTO_HOUR_END", which
    // remove_seasonal can then reduce to "c".
    copy.replace(begin, stop - begin, c);
    return std::make_pair(remove_staging_table_num(t), copy);
  }

  // A bare column of a merged table is assigned to the joined-to table of the first block.
  if (contains(_table, joined_to_name())) {
    return std::make_pair(
        remove_staging_table_num(get_param(_table, joined_to_name())),
        _colname);
  }

  return std::make_pair(remove_staging_table_num(_table), _colname);
}

std::vector<std::string> Macros::extract_table_names(const std::string& _name) {
  if (!contains(_name, delimiter())) {
    return {_name};
  }
  std::vector<std::string> result;
  for (const auto& piece : SeparatorSplitter::split(_name, delimiter())) {
    // The piece before the first delimiter is usually plain text and is taken whole. In a marked
    // piece only the name field counts, so a "C" behind the closing marker is not listed again.
    // "A" plus a block for B gives "A" and "B".
    const auto n =
        contains(piece, name()) ? std::get<0>(parse_table_name(piece)) : piece;
    if (!n.empty()) {
      result.push_back(n);
    }
  }
  return result;
}

std::vector<std::string> Macros::parse_join_key_name(const std::string& _name) {
  if (!contains(_name, multiple_join_keys_sep())) {
    return {_name};
  }
  // The separator is known to occur, so there are at least two pieces and front() and back() are
  // distinct. The outer markers sit on these two: begin, "a", separator, "b", end gives "a" and
  // "b".
  auto pieces = SeparatorSplitter::split(_name, multiple_join_keys_sep());
  pieces.front() = StringReplacer::replace_all(pieces.front(),
                                               multiple_join_keys_begin(), "");
  pieces.back() =
      StringReplacer::replace_all(pieces.back(), multiple_join_keys_end(), "");
  return pieces;
}

bool Macros::is_text_field_of(const std::string& _table_name,
                              const std::string& _population_name) {
  return contains(_table_name, _population_name + text_field());
}

// ---- Cleaning generated names -------------------------------------------

namespace {

std::string before(const std::string& _name, const std::string& _tag) {
  const auto pos = _name.find(_tag);
  return pos == std::string::npos ? _name : _name.substr(0, pos);
}

/// The text between the first _open and the first _close behind it (or the
/// end of the text).
std::string between(const std::string& _name, const std::string& _open,
                    const std::string& _close) {
  const auto pos = _name.find(_open);
  if (pos == std::string::npos) {
    return _name;
  }
  const auto start = pos + _open.size();
  const auto stop = _name.find(_close);
  if (stop == std::string::npos || stop < start) {
    return _name.substr(start);
  }
  return _name.substr(start, stop - start);
}

}  // namespace

std::string Macros::remove_mappings(const std::string& _name) {
  return before(_name, mapping());
}

std::string Macros::remove_population(const std::string& _name) {
  return before(_name, population());
}

std::string Macros::remove_text_field(const std::string& _name) {
  return before(_name, text_field());
}

// Both markers must be present for the cut; a name with diffstr() alone is returned unchanged.
std::string Macros::remove_time_diff(const std::string& _name) {
  if (contains(_name, generated_ts()) && contains(_name, diffstr())) {
    return before(_name, diffstr());
  }
  return _name;
}

// Only the two markers go; the text between them stays.
std::string Macros::remove_email(const std::string& _name) {
  const auto s = StringReplacer::replace_all(_name, email_domain_begin(), "");
  return StringReplacer::replace_all(s, email_domain_end(), "");
}

// The dummy markers are deleted first, so a name without an imputation marker still comes back
// free of them.
std::string Macros::remove_imputation(const std::string& _name) {
  auto s = StringReplacer::replace_all(_name, dummy_begin(), "");
  s = StringReplacer::replace_all(s, dummy_end(), "");
  if (!contains(s, imputation_begin())) {
    return s;
  }
  return between(s, imputation_begin(), imputation_replacement());
}

std::string Macros::remove_substring(const std::string& _name) {
  if (!contains(_name, substring())) {
    return _name;
  }
  return between(_name, substring(), begin());
}

// Deletes the markers but keeps what they enclose, so different seasonal columns made from one
// column end up with the same name.
std::string Macros::remove_seasonal(const std::string& _name) {
  auto s = _name;
  for (const char* marker :
       {hour_begin(), hour_end(), minute_begin(), minute_end(), month_begin(),
        month_end(), weekday_begin(), weekday_end(), year_begin(),
        year_end()}) {
    s = StringReplacer::replace_all(s, marker, "");
  }
  return s;
}

std::string Macros::remove_colnames(const std::string& _text) {
  auto copy = _text;
  const std::string end_marker = end();
  while (true) {
    const auto pos = copy.find(table());
    if (pos == std::string::npos) {
      return copy;
    }
    const auto e = copy.find(end_marker, pos);
    const auto stop =
        e == std::string::npos ? copy.size() : e + end_marker.size();
    const auto block = copy.substr(pos, stop - pos);
    // The bare column never holds a "$KELTO_JOIN_PARAM_TABLE", because a
    // field value ends at the next "$KELTO_JOIN_PARAM": every round removes
    // one marker, so the loop ends.
    const auto bare = parse_table_colname("", block).second;
    copy.replace(pos, stop - pos, bare);
  }
}

std::vector<std::string> Macros::modify_colnames(
    const std::vector<std::string>& _names,
    const std::function<std::string(const std::string&)>& _modifier) {
  auto result = _names;
  for (auto& name : result) {
    name = _modifier(std::string(name));
  }
  return result;
}

// Returns a changed copy. The loop reads the argument while transfer works on the copy, so the
// sequence being walked is not altered.
ImportanceMaker Macros::modify_column_importances(
    const ImportanceMaker& _importance_maker,
    const std::function<std::string(const std::string&, const std::string&)>&
        _modifier) {
  auto result = _importance_maker;
  for (const auto& [desc, value] : _importance_maker.importances()) {
    // The block is resolved first because it also supplies the table. For the column
    // "$KELTO_HOUR_BEGINts$KELTO_HOUR_END__mapping_1", remove_mappings then cuts the tail and
    // remove_seasonal leaves "ts".
    auto [t, c] = parse_table_colname(desc.table_, desc.name_);
    t = remove_text_field(remove_population(t));
    c = remove_mappings(c);
    c = remove_email(c);
    c = remove_imputation(c);
    c = remove_substring(c);
    c = remove_seasonal(c);
    c = remove_time_diff(c);
    c = _modifier(c, "");
    // Untouched descriptions are not transferred. Several descriptions can clean to the same table
    // and column, so transfer may be given the same target more than once.
    if (t != desc.table_ || c != desc.name_) {
      result.transfer(desc, ColumnDescription(desc.marker_, t, c));
    }
  }
  return result;
}

}  // namespace schema
