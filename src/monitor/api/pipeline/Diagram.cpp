// The data model of a pipeline drawn as HTML holding one SVG picture: a box per
// table in columns by depth (the population on the right), an arrow with a
// label box from every joined table to the table it joins.

#include "monitor/api/pipeline/Diagram.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace monitor::api::pipeline::diagram {

namespace {

// Sizes that plain numbers further down depend on: make_table centres the name at 75, half of
// TABLE_WIDTH, and the icon at 51, which is (150 - 48) / 2; make_label centres its text at 75 too;
// make_arrow starts its lines at 150, the right edge of a table. A changed constant needs those
// numbers changed with it.
constexpr int TABLE_WIDTH = 150;
constexpr int TABLE_HEIGHT = 90;
constexpr int LABEL_WIDTH = 150;
constexpr int LABEL_HEIGHT = 70;
constexpr int ICON_SIZE = 48;
// A column step of 500 leaves 350 between two tables for the arrow and its label; a row step of
// 110 leaves 20 between boxes.
constexpr int COLUMN_GAP = 500;
constexpr int ROW_GAP = 110;

// Markers matched literally in the placeholder's texts: the first suppresses the join line, the
// separator splits a combined key, the two MULTIPLE markers are cut out before printing, and ROWID
// switches to wording in rows.
const std::string NO_JOIN_KEY = "$KELTO_NO_JOIN_KEY";
const std::string JOIN_KEY_SEP = "$KELTO_JOIN_KEY_SEP";
const std::string MULTIPLE_BEGIN = "$KELTO_MULTIPLE_JOIN_KEYS_BEGIN";
const std::string MULTIPLE_END = "$KELTO_MULTIPLE_JOIN_KEYS_END";
const std::string ROWID = "$KELTO_ROWID";

/// An entry of a per-join list, or the empty value when the list is short.
template <class T>
T entry(const std::vector<T>& _v, const std::size_t _k) {
  return _k < _v.size() ? _v[_k] : T{};
}

bool flag(const std::vector<bool>& _v, const std::size_t _k) {
  return _k < _v.size() && _v[_k];
}

std::string escape(const std::string& _text) {
  std::string out;
  for (const char c : _text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Returns at least one part, and keeps empty ones, so the parts of two texts can be paired by
// index. The separator must not be empty, or the search would never advance.
std::vector<std::string> split(const std::string& _s, const std::string& _sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto pos = _s.find(_sep, start);
    if (pos == std::string::npos) {
      parts.push_back(_s.substr(start));
      return parts;
    }
    parts.push_back(_s.substr(start, pos - start));
    start = pos + _sep.size();
  }
}

// The search resumes at the cut, so a match formed by joining text from before the cut with text
// after it stays. An empty `_what` would loop forever.
std::string remove_all(std::string _s, const std::string& _what) {
  std::size_t pos = 0;
  while ((pos = _s.find(_what, pos)) != std::string::npos) {
    _s.erase(pos, _what.size());
  }
  return _s;
}

/// Shortest decimal form that reads back to the same value; exponent form
/// (at least two exponent digits, as in 1e+06) when the decimal exponent is
/// below -4 or 6 or more.
std::string shortest(const double _v) {
  char buf[64];
  int digits = 1;
  // Seventeen significant digits are enough for any finite double, so the loop breaks at the first
  // precision that reads back exactly.
  for (; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof(buf), "%.*e", digits - 1, _v);
    if (std::strtod(buf, nullptr) == _v) break;
  }
  const int exponent = _v == 0.0 ? 0 : std::atoi(std::strchr(buf, 'e') + 1);
  if (exponent < -4 || exponent >= 6) {
    // "%.*e" keeps no trailing zeros at the shortest precision.
    return buf;
  }
  // The decimals are the digits left after the exponent: 1.5 has 2 digits and exponent 0, giving 1
  // decimal; 120 has 2 digits and exponent 2, giving -1, which is raised to 0 and prints "120".
  std::snprintf(buf, sizeof(buf), "%.*f", std::max(0, digits - 1 - exponent),
                _v);
  return buf;
}

// Walks the placeholder tree depth first and adds a table's rectangle after those of the tables
// joined to it. A rectangle's id is its index in the list, and the root comes last; positions,
// size and links all rely on this order.
class Builder {
 public:
  void add_children(const int _depth, const commands::Placeholder& _p,
                    std::vector<int>* _ids) {
    for (const auto& child : _p.joined_tables_) {
      if (!child.joined_tables_.empty()) {
        make_structure(_depth + 1, child);
        // The nested call adds the child's own rectangle last, so the back of the list is the
        // child and not one of its descendants.
        _ids->push_back(model.rectangles.back().id);
      } else {
        _ids->push_back(add_rectangle(_depth + 1, child.name_));
      }
    }
  }

  void make_structure(const int _depth, const commands::Placeholder& _p) {
    std::vector<int> ids;
    add_children(_depth, _p, &ids);
    const int self = add_rectangle(_depth, _p.name_);
    // The ids follow the order of joined_tables_, so `k` selects both the source rectangle and the
    // matching entry of the per-join lists.
    for (std::size_t k = 0; k < ids.size(); ++k) {
      model.links.push_back(Link{make_label_content(_p, k), ids[k], self});
    }
  }

  int add_rectangle(const int _depth, const std::string& _name) {
    const int id = static_cast<int>(model.rectangles.size());
    model.rectangles.push_back(Rectangle{_depth, id, _name, Position{}});
    return id;
  }

  DataModel model;
};

void calculate_positions(DataModel* _m) {
  int max_depth = 0;
  for (const auto& r : _m->rectangles) max_depth = std::max(max_depth, r.depth);
  int y = 0;
  for (std::size_t i = 0; i < _m->rectangles.size(); ++i) {
    auto& r = _m->rectangles[i];
    // A table shallower than the one before it is the parent of that last child and shares its
    // row; otherwise a new row starts. Depths 2, 1, 1, 0 give y = 0, 0, 110, 110 and, with a
    // deepest level of 2, x = 0, 500, 500, 1000.
    if (i > 0 && r.depth >= _m->rectangles[i - 1].depth) y += ROW_GAP;
    r.pos = Position{COLUMN_GAP * (max_depth - r.depth), y};
  }
}

void calculate_size(DataModel* _m) {
  if (_m->rectangles.empty()) return;
  // The root has depth 0 and comes last, so it holds both the largest x and the largest y.
  const auto& last = _m->rectangles.back();
  _m->width = last.pos.x + TABLE_WIDTH;
  _m->height = last.pos.y + TABLE_HEIGHT;
}

std::string num(const int _v) { return std::to_string(_v); }

// The value is written as it is; callers pass numbers and fixed texts, while table names and label
// lines go through escape as element content.
std::string attr(const std::string& _name, const std::string& _value) {
  return " " + _name + "=\"" + _value + "\"";
}

std::string make_line(const int _x1, const int _y1, const int _x2,
                      const int _y2, const std::string& _colour,
                      const int _width) {
  return "<line" + attr("x1", num(_x1)) + attr("y1", num(_y1)) +
         attr("x2", num(_x2)) + attr("y2", num(_y2)) +
         attr("style", "stroke:" + _colour + ";stroke-width:" + num(_width)) +
         " />";
}

std::string make_icon(const int _x, const int _y) {
  std::string out =
      "<rect" + attr("x", num(_x)) + attr("y", num(_y)) + attr("rx", "4") +
      attr("ry", "4") + attr("width", num(ICON_SIZE)) +
      attr("height", num(ICON_SIZE)) +
      attr("style", " fill:#6829c2;stroke:#ffffff;stroke-width:3;") + " />";
  // Lines at 16 and 32 cut the 48 wide square into three equal columns, and the next loop does the
  // same for rows.
  for (const int dx : {16, 32}) {
    out += make_line(_x + dx, _y, _x + dx, _y + ICON_SIZE, "white", 3);
  }
  for (const int dy : {16, 32}) {
    out += make_line(_x, _y + dy, _x + ICON_SIZE, _y + dy, "white", 3);
  }
  return out;
}

std::string make_table(const std::string& _name, const int _x, const int _y) {
  return "<rect" + attr("y", num(_y)) + attr("x", num(_x)) + attr("rx", "10") +
         attr("ry", "10") + attr("width", num(TABLE_WIDTH)) +
         attr("height", num(TABLE_HEIGHT)) +
         attr("style", "fill:#6829c2;stroke-width:0;") + " />" + "<text" +
         attr("y", num(_y + 73)) + attr("x", num(_x + 75)) +
         attr("dominant-baseline", "middle") + attr("text-anchor", "middle") +
         attr("fill", "white") + ">" + escape(_name) + "</text>" +
         make_icon(_x + 51, _y + 10);
}

std::string points(const std::vector<Position>& _ps) {
  std::string out;
  for (const auto& p : _ps) out += num(p.x) + ", " + num(p.y) + " ";
  return out;
}

std::string polygon(const std::vector<Position>& _ps) {
  return "<polygon" + attr("points", points(_ps)) +
         attr("style", "fill:#808080;;stroke-width:0;") + " />";
}

std::string make_label(const std::vector<std::string>& _lines, const int _x,
                       const int _y) {
  std::string out = "<rect" + attr("y", num(_y)) + attr("x", num(_x)) +
                    attr("rx", "10") + attr("ry", "10") +
                    attr("width", num(LABEL_WIDTH)) +
                    attr("height", num(LABEL_HEIGHT)) +
                    attr("style", "fill:#6829c2;stroke-width:0;") + " />";
  out += "<text" + attr("dominant-baseline", "middle") +
         attr("text-anchor", "middle") + attr("fill", "white") + ">";
  const int n = static_cast<int>(_lines.size());
  for (int k = 0; k < n; ++k) {
    // Lines are 10 apart and centred on 35, half of LABEL_HEIGHT: one line sits at 35, three at
    // 25, 35 and 45.
    out += "<tspan" + attr("y", num(_y + 40 - 5 * n + 10 * k)) +
           attr("x", num(_x + 75)) + attr("font-size", "7pt") + " >" +
           escape(_lines[static_cast<std::size_t>(k)]) + "</tspan>";
  }
  return out + "</text>";
}

std::string make_arrow(const std::vector<std::string>& _label,
                       const Position& _origin, const Position& _target) {
  const std::string colour = "#808080;";
  // Only the last joined table shares its parent's row and gets a straight arrow into the left
  // edge; the others run right to above the parent, then down into its top edge.
  const bool same_row = _origin.y == _target.y;
  const Position end = same_row ? Position{_target.x - 2, _target.y + 45}
                                : Position{_target.x + 73, _target.y};
  std::string out;
  if (same_row) {
    out +=
        make_line(_origin.x + 150, _origin.y + 43, end.x - 8, end.y, colour, 4);
    const int x = end.x + 2;
    out += polygon({{x, end.y}, {x - 10, end.y - 6}, {x - 10, end.y + 6}});
  } else {
    out += make_line(_origin.x + 150, _origin.y + 43, end.x, _origin.y + 43,
                     colour, 4);
    // Starts at 41, half the stroke width above the horizontal line at 43, so that the corner is
    // filled.
    out += make_line(end.x, _origin.y + 41, end.x, end.y - 10, colour, 4);
    out += polygon(
        {{end.x, end.y}, {end.x - 6, end.y - 10}, {end.x + 6, end.y - 10}});
  }
  // The two offsets put the labels of both arrow forms in one column: with tables 500 apart, (498
  // - 300) / 2 + 150 and (573 - 300) / 2 + 113 both give 249.
  const int x =
      _origin.x + (end.x - _origin.x - 300) / 2 + (same_row ? 150 : 113);
  return out + make_label(_label, x, _origin.y + 10);
}

void add_join_keys(const commands::Placeholder& _p, const std::size_t _k,
                   std::vector<std::string>* _lines) {
  const auto key = entry(_p.join_keys_used_, _k);
  const auto other = entry(_p.other_join_keys_used_, _k);
  if (key.find(JOIN_KEY_SEP) == std::string::npos) {
    _lines->push_back(other + " = " + key);
    return;
  }
  const auto keys = split(key, JOIN_KEY_SEP);
  const auto others = split(other, JOIN_KEY_SEP);
  // Keys are paired by position, so lists of different length give no line at all.
  if (keys.size() != others.size() || keys.size() < 2) return;
  for (std::size_t j = 0; j < keys.size(); ++j) {
    const auto clean = [](const std::string& _s) {
      return remove_all(remove_all(_s, MULTIPLE_BEGIN), MULTIPLE_END);
    };
    _lines->push_back(clean(others[j]) + " = " + clean(keys[j]));
  }
}

void add_time_stamps(const commands::Placeholder& _p, const std::size_t _k,
                     std::vector<std::string>* _lines) {
  const auto ts = entry(_p.time_stamps_used_, _k);
  if (ts == ROWID) {
    _lines->push_back("rowid <= rowid");
  } else {
    _lines->push_back(entry(_p.other_time_stamps_used_, _k) + " <= " + ts);
  }
  // The upper time stamp is optional; an empty or absent entry leaves the join open on that side.
  const auto upper = entry(_p.upper_time_stamps_used_, _k);
  if (!upper.empty()) {
    _lines->push_back(upper + " > " + ts);
  }
}

}  // namespace

// Windows count seconds unless the time stamp is ROWID, when they count rows and are not
// converted. 604800 gives "7 days" and 5400 gives "1.5 hours".
std::string scale_window(const double _window, const std::string& _time_stamp) {
  if (_time_stamp == ROWID) return shortest(_window) + " time steps";
  if (_window >= 86400.0) return shortest(_window / 86400.0) + " days";
  if (_window >= 3600.0) return shortest(_window / 3600.0) + " hours";
  if (_window >= 60.0) return shortest(_window / 60.0) + " minutes";
  return shortest(_window) + " seconds";
}

std::vector<std::string> make_label_content(const commands::Placeholder& _p,
                                            const std::size_t _k) {
  std::vector<std::string> lines;
  if (entry(_p.join_keys_used_, _k) != NO_JOIN_KEY) {
    add_join_keys(_p, _k, &lines);
  }
  const auto ts = entry(_p.time_stamps_used_, _k);
  if (!ts.empty()) add_time_stamps(_p, _k, &lines);
  // A short list yields 0.0 here, so a missing memory adds no line, just like zero; the horizon is
  // treated alike.
  if (entry(_p.memory_, _k) > 0.0) {
    lines.push_back("Memory: " + scale_window(entry(_p.memory_, _k), ts));
  }
  if (entry(_p.horizon_, _k) > 0.0) {
    lines.push_back("Horizon: " + scale_window(entry(_p.horizon_, _k), ts));
  }
  if (flag(_p.allow_lagged_targets_, _k)) {
    lines.push_back("Lagged targets allowed");
  }
  const auto rel = entry(_p.relationship_, _k);
  if (rel != "many-to-many") {
    lines.push_back("Relationship: " + rel);
  }
  return lines;
}

// The order matters: columns count back from the deepest level, so all rectangles must exist
// before positions are set, and the size is read from the final position of the root.
DataModel new_data_model(const commands::Placeholder& _population) {
  Builder b;
  b.make_structure(0, _population);
  calculate_positions(&b.model);
  calculate_size(&b.model);
  return b.model;
}

std::string DataModel::to_html() const {
  std::string out =
      "<div" +
      attr("style", "height:" + num(height + 10) + "px;width:" +
                        num(width + 10) + "px;position:relative;") +
      "><svg" + attr("height", num(height)) + attr("width", num(width)) + ">";
  // SVG paints in document order, so the arrows and labels that follow lie on top of the tables.
  for (const auto& r : rectangles) out += make_table(r.name, r.pos.x, r.pos.y);
  for (const auto& l : links) {
    out += make_arrow(l.label,
                      rectangles.at(static_cast<std::size_t>(l.source_id)).pos,
                      rectangles.at(static_cast<std::size_t>(l.target_id)).pos);
  }
  return out + "</svg></div>";
}

}  // namespace monitor::api::pipeline::diagram
