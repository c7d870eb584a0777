#ifndef UTIL_SAVEDFORMAT_HPP_
#define UTIL_SAVEDFORMAT_HPP_

// The format numbers of saved files. Every saved data frame, pipeline,
// hyperparameter search and bundle names the format it was written in; a build
// reads every format up to its own and refuses a later one, whose files it
// could misread. Files of builds before the numbers name none: they are
// format 1. A number goes up when a later build's files would be read with
// other values by this one.

#include <Poco/Dynamic/Var.h>

#include <optional>
#include <string>

namespace util {

/// The format of a saved data frame ("format.txt" in its folder).
inline constexpr int FRAME_FORMAT = 2;

/// The format of a saved pipeline (the key "format_" of its
/// "pipeline.json").
inline constexpr int PIPELINE_FORMAT = 2;

/// The format of a bundle (the key "format" of the JSON object in the zip
/// archive's comment).
inline constexpr int BUNDLE_FORMAT = 2;

/// The format of a saved hyperparameter search ("format.txt" in its folder
/// hyperopts/<name>/, beside "obj.json").
inline constexpr int SEARCH_FORMAT = 1;

/// Throws when _found is later than _readable: "<_what> '<_name>': saved by
/// a newer Kelto (format N); this build reads formats up to M." _what is
/// what was being loaded ("Could not load the pipeline").
void check_saved_format(int _found, int _readable, const std::string& _what,
                        const std::string& _name);

/// Where a saved object names its format, for the messages of
/// parse_saved_format.
struct SavedFormatPlace {
  /// What was being loaded ("Could not load the pipeline").
  std::string what;
  /// The object's name.
  std::string name;
  /// The object in a sentence ("the pipeline").
  std::string object;
  /// Where the number stands, the file named ("'.../format.txt'", "the
  /// key \"format_\" of '.../pipeline.json'").
  std::string where;
  /// The format this build writes.
  int current;
};

/// The format number written as text (digits, blanks around them allowed);
/// throws for anything else, naming the object, the file and what to do:
/// "<what> '<name>': <where> holds '2\x0a3', which is no format number (a
/// positive whole number). Write there the format of the build that saved
/// <object> (this build writes N), or save <object> again with that build."
int parse_saved_format(const std::string& _text, const SavedFormatPlace& _at);

/// The format number of a JSON value: a number or a text of one; throws as
/// above for anything else (null, a fraction, a list).
int parse_saved_format(const Poco::Dynamic::Var& _value,
                       const SavedFormatPlace& _at);

}  // namespace util

#endif  // UTIL_SAVEDFORMAT_HPP_
