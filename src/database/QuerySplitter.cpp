// Cuts an SQL script into single statements.

#include "database/QuerySplitter.hpp"

#include <stdexcept>
#include <utility>

#include "util/Parser.hpp"

namespace database {
namespace {

// Walks an SQL text from left to right and steps over quoted stretches and comments in one go, so
// that delimiters and keywords inside them are passed over. split_queries collects the raw pieces
// between delimiters and hands them to sanitize for trimming; mask_literals makes the same walk
// but copies the text. The skip helpers take a position and give back the one to go on from.
// Nothing is kept between calls.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

/// Position just after a quoted stretch that opens at p (a doubled quote
/// character stands for itself); the end of the text when it never closes.
size_t skip_quoted(const std::string& s, size_t p) {
  const char q = s[p];
  size_t i = p + 1;
  while (i < s.size()) {
    if (s[i] == q) {
      if (i + 1 < s.size() && s[i + 1] == q) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return s.size();
}

/// Position just after a comment that opens at p, or p when none opens there.
size_t skip_comment(const std::string& s, size_t p) {
  if (s.compare(p, 2, "--") == 0) {
    const auto e = s.find('\n', p);
    // Stops on the line break, not after it. A comment that opens at p moves the result at least
    // two characters on, so callers can read an unchanged position as "no comment here".
    return e == std::string::npos ? s.size() : e;
  }
  if (s.compare(p, 2, "/*") == 0) {
    const auto e = s.find("*/", p + 2);
    return e == std::string::npos ? s.size() : e + 2;
  }
  return p;
}

bool at_line_start(const std::string& s, size_t p) {
  while (p > 0) {
    const char c = s[p - 1];
    if (c == '\n') {
      return true;
    }
    if (c != ' ' && c != '\t') {
      return false;
    }
    --p;
  }
  return true;
}

bool is_directive(const std::string& s, size_t p) {
  if (s.compare(p, 9, "DELIMITER") != 0 && s.compare(p, 9, "delimiter") != 0) {
    return false;
  }
  // The word has to end here: DELIMITERS is not a directive.
  return p + 9 == s.size() || is_blank(s[p + 9]);
}

size_t line_number(const std::string& s, size_t p) {
  size_t n = 1;
  for (size_t i = 0; i < p && i < s.size(); ++i) {
    if (s[i] == '\n') {
      ++n;
    }
  }
  return n;
}

}  // namespace

std::vector<std::string> QuerySplitter::split_queries(const std::string& s) {
  std::vector<std::string> raw;
  std::string delim = ";";
  size_t p = 0;
  size_t start = 0;
  // Set by the first character outside blanks and comments. While it is false, a directive may
  // still come and a cut adds no piece.
  bool has_code = false;

  const auto cut = [&](size_t end) {
    if (has_code) {
      raw.push_back(s.substr(start, end - start));
    }
    has_code = false;
  };

  while (p < s.size()) {
    if (!has_code && is_directive(s, p) && at_line_start(s, p)) {
      const auto e = s.find('\n', p);
      const auto line_end = e == std::string::npos ? s.size() : e;
      auto next = util::Parser::trim(s.substr(p + 9, line_end - p - 9));
      // An empty delimiter would match at every position and move p by 0, so the loop below would
      // never end.
      if (next.empty()) {
        throw std::runtime_error("The DELIMITER directive in line " +
                                 std::to_string(line_number(s, p)) +
                                 " does not name a delimiter.");
      }
      delim = std::move(next);
      p = e == std::string::npos ? s.size() : e + 1;
      // The next statement starts after the directive's line, so neither the directive nor
      // comments before it get into a statement.
      start = p;
      continue;
    }

    // After "DELIMITER $$" the text "a; b$$" gives the single piece "a; b", since ";" is then
    // plain text.
    if (s.compare(p, delim.size(), delim) == 0) {
      cut(p);
      p += delim.size();
      start = p;
      continue;
    }

    const char c = s[p];
    if (c == '\'' || c == '"' || c == '`') {
      p = skip_quoted(s, p);
      has_code = true;
      continue;
    }

    const auto after_comment = skip_comment(s, p);
    if (after_comment != p) {
      p = after_comment;
      continue;
    }

    if (!is_blank(c)) {
      has_code = true;
    }
    ++p;
  }

  // The last statement needs no delimiter behind it.
  cut(s.size());
  return sanitize(raw);
}

std::vector<std::string> QuerySplitter::sanitize(
    const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    auto trimmed = util::Parser::trim(t);
    if (!trimmed.empty()) {
      out.push_back(std::move(trimmed));
    }
  }
  return out;
}

std::string QuerySplitter::mask_literals(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  size_t p = 0;
  while (p < s.size()) {
    const char c = s[p];
    if (c == '\'') {
      p = skip_quoted(s, p);
      // The mask has a fixed length, so it does not show how long the literal was. A literal that
      // never closes is masked to the end of the text.
      out += "'***'";
      continue;
    }
    if (c == '"' || c == '`') {
      const auto e = skip_quoted(s, p);
      out.append(s, p, e - p);
      p = e;
      continue;
    }
    const auto after_comment = skip_comment(s, p);
    if (after_comment != p) {
      out.append(s, p, after_comment - p);
      p = after_comment;
      continue;
    }
    out += c;
    ++p;
  }
  return out;
}

}  // namespace database
