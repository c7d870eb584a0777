#ifndef MONITOR_VIEWS_JSONSLICES_HPP_
#define MONITOR_VIEWS_JSONSLICES_HPP_

// A request body that is one JSON object, taken apart without a tree: each
// member's value stays a slice of the body.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// A request body that is one JSON object, taken apart without a tree: each
/// member's value stays a slice of the body. A form that carries a file of
/// many megabytes as one string member would take several times its size
/// as a parsed tree and its copies; here the string is decoded where it
/// lies.
namespace monitor::views {

/// The members of the object in the order given: the decoded key and its
/// value's slice of `_body` (with its quotes, for a string). Throws
/// "The request body is no JSON object: <what> at byte <n>." when the body
/// is not exactly one well-formed JSON object (RFC 8259).
std::vector<std::pair<std::string, std::string_view>> object_members(
    std::string_view _body);

/// The last member of that name, or an empty view when there is none.
std::string_view member(
    const std::vector<std::pair<std::string, std::string_view>>& _members,
    const std::string& _name);

/// Decodes the JSON string that `_slice` (a slice of `_text`, quotes
/// included, as object_members located it) holds, in place: the decoded
/// bytes overwrite the slice from its start, and the returned view covers
/// them. Throws "'<name>' must be a text." when the slice is no string.
std::string_view decode_string_in_place(std::string& _text,
                                        std::string_view _slice,
                                        const std::string& _name);

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_JSONSLICES_HPP_
