// Tests of src/engine/containers/Encoding.hpp: global codes in order of first
// insertion; const lookup does not insert; local over global.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/containers/Encoding.hpp"
#include "fct/Ref.hpp"

namespace {

using engine::containers::Encoding;
using engine::containers::InMemoryEncoding;

// Without a pool an Encoding keeps its texts in memory, which LocalOverGlobal relies on when it
// reads the first alternative of the variant.
std::shared_ptr<memmap::Pool> no_pool() { return nullptr; }

TEST(Encoding, GlobalCodesInOrderOfFirstInsertion) {
  auto enc = fct::Ref<Encoding>::make(no_pool());
  EXPECT_EQ((*enc)[std::string("a")], 0);
  EXPECT_EQ((*enc)[std::string("b")], 1);
  EXPECT_EQ((*enc)[std::string("a")], 0);
  EXPECT_EQ(enc->size(), 2u);
  EXPECT_EQ((*enc)[0].str(), "a");
  EXPECT_EQ((*enc)[1ul].str(), "b");
  // Unknown codes read as the text "NULL", not as the null value.
  for (const int code : {2, -1, 1000}) {
    // Code 2 is the first one past the end, so the bound itself is covered along with a negative
    // and a far too large code.
    const auto s = (*enc)[code];
    EXPECT_FALSE(s.is_null());
    EXPECT_EQ(s.str(), "NULL");
  }
}

TEST(Encoding, ConstLookupDoesNotInsert) {
  auto enc = fct::Ref<Encoding>::make(no_pool());
  // The const reference selects the lookup that returns -1 for an unknown text; the other operator
  // would insert it.
  const Encoding& c = *enc;
  EXPECT_EQ(c[std::string("x")], -1);
  EXPECT_EQ(c[strings::String("x")], -1);
  EXPECT_EQ(enc->size(), 0u);
}

TEST(Encoding, LocalOverGlobal) {
  auto global = fct::Ref<Encoding>::make(no_pool());
  (*global)[std::string("a")];
  (*global)[std::string("b")];

  auto local = fct::Ref<Encoding>::make(no_pool(), global.ptr());
  EXPECT_EQ((*local)[std::string("a")], 0);
  // Own codes start after the parent's: two texts there plus none here gives 2.
  EXPECT_EQ((*local)[std::string("c")], 2);
  EXPECT_EQ(local->size(), 3u);
  EXPECT_EQ((*local)[0].str(), "a");
  EXPECT_EQ((*local)[2].str(), "c");

  // "a" is known to the parent and not stored again locally.
  const auto& mem = *std::get<0>(local->variant());
  EXPECT_EQ(mem.own_strings().size(), 1u);

  EXPECT_EQ(global->size(), 2u);
  // Adds the local's own texts to the global encoding. As the global one has not grown meanwhile,
  // "c" gets the same code 2 there, and codes given out by the local one stay valid.
  global->append(*local, false);
  EXPECT_EQ(global->size(), 3u);
  EXPECT_EQ((*global)[std::string("c")], 2);
}

TEST(Encoding, AppendWithParentsAddsAncestorsAfterOwnStrings) {
  auto root = fct::Ref<Encoding>::make(no_pool());
  (*root)[std::string("r")];
  auto middle = fct::Ref<Encoding>::make(no_pool(), root.ptr());
  (*middle)[std::string("m")];
  auto leaf = fct::Ref<Encoding>::make(no_pool(), middle.ptr());
  (*leaf)[std::string("l")];

  auto target = fct::Ref<Encoding>::make(no_pool());
  target->append(*leaf, true);
  // The order is the leaf's own texts, then each ancestor going up. The codes thus differ from the
  // leaf's, where "r" is 0 and "l" is 2.
  EXPECT_EQ(target->to_vector(), (std::vector<std::string>{"l", "m", "r"}));

  auto only_own = fct::Ref<Encoding>::make(no_pool());
  only_own->append(*leaf, false);
  EXPECT_EQ(only_own->to_vector(), (std::vector<std::string>{"l"}));
}

TEST(Encoding, NullGivesMinusOneAndInsertsNothing) {
  auto enc = fct::Ref<Encoding>::make(no_pool());
  // A default-made String is the null value, which is not the same as the empty text below.
  EXPECT_EQ((*enc)[strings::String()], -1);
  const Encoding& c = *enc;
  EXPECT_EQ(c[strings::String()], -1);
  EXPECT_EQ(enc->size(), 0u);
  // The empty text given as a standard string is a category of its own.
  EXPECT_EQ((*enc)[std::string("")], 0);
  EXPECT_EQ(enc->size(), 1u);
}

TEST(Encoding, AssignListKeepsFirstCodes) {
  auto enc = fct::Ref<Encoding>::make(no_pool());
  (*enc)[std::string("old")];
  *enc = std::vector<std::string>{"x", "y", "x"};
  // The list replaces the old content, and the repeated "x" takes no second code, so "y" gets 1.
  EXPECT_EQ(enc->size(), 2u);
  EXPECT_EQ((*enc)[std::string("x")], 0);
  EXPECT_EQ((*enc)[std::string("y")], 1);
  const Encoding& c = *enc;
  EXPECT_EQ(c[std::string("old")], -1);
}

TEST(Encoding, ClearKeepsParent) {
  auto global = fct::Ref<Encoding>::make(no_pool());
  (*global)[std::string("a")];
  auto local = fct::Ref<Encoding>::make(no_pool(), global.ptr());
  (*local)[std::string("b")];
  local->clear();
  EXPECT_EQ(local->size(), 1u);
  EXPECT_EQ((*local)[std::string("a")], 0);
  // The code 1 belonged to "b" before the clear and is given out anew, so codes from before a
  // clear must not be used after it.
  EXPECT_EQ((*local)[std::string("c")], 1);
}

TEST(Encoding, MemoryMappedKindIsRefusedClearly) {
  // A pool is only ever given once the memory-mapped storage exists; a
  // parent of another kind raises bad_variant_access.
  auto global = fct::Ref<Encoding>::make(no_pool());
  // The parent holds its texts in memory, so asking its variant for the memory-mapped kind throws.
  EXPECT_THROW(global->init<engine::containers::MemoryMappedEncoding>(
                   std::shared_ptr<memmap::Pool>(), global.ptr()),
               std::bad_variant_access);
}

TEST(Encoding, TextsEndAtZeroByte) {
  auto enc = fct::Ref<Encoding>::make(no_pool());
  // The explicit length puts the zero byte into the string; without it the literal would already
  // end there.
  EXPECT_EQ((*enc)[std::string("ab\0c", 4)], 0);
  EXPECT_EQ((*enc)[std::string("ab")], 0);
  EXPECT_EQ((*enc)[std::string("ab\0d", 4)], 0);
  EXPECT_EQ(enc->size(), 1u);
}

TEST(Encoding, StringsIterator) {
  auto global = fct::Ref<Encoding>::make(no_pool());
  (*global)[std::string("a")];
  auto local = fct::Ref<Encoding>::make(no_pool(), global.ptr());
  (*local)[std::string("b")];
  const auto it = local->strings();
  ASSERT_EQ(it.size(), 2u);
  // The parent's texts come first, so a position here equals the text's code.
  EXPECT_EQ(it.at(0).str(), "a");
  EXPECT_EQ(it.at(1).str(), "b");
  // Unlike the lookup by code, which reads as "NULL", a position past the end throws.
  EXPECT_THROW(it.at(2), std::runtime_error);
}

TEST(InMemoryEncoding, InsertGivesNextCode) {
  auto parent = std::make_shared<InMemoryEncoding>();
  parent->string_to_int(strings::String("p"));
  InMemoryEncoding local(parent);
  EXPECT_EQ(local.parent_size(), 1u);
  // The parent holds one text, so the first own text gets 1.
  EXPECT_EQ(local.insert(strings::String("q")), 1);
  EXPECT_EQ(local.int_to_string(0).str(), "p");
  EXPECT_EQ(local.int_to_string(1).str(), "q");
}

TEST(InMemoryEncoding, ManyStringsKeepTheirCodesAsTheIndexGrows) {
  const int n = 20000;
  const auto key = [](int i) { return strings::String(std::to_string(i)); };
  auto parent = std::make_shared<InMemoryEncoding>();
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(parent->string_to_int(key(i)), i);
  }
  InMemoryEncoding local(parent);
  // Keys up to 19999 are found in the parent. Key 20000 is the first one stored locally, and its
  // code is the parent's size, 20000.
  for (int i = 0; i < 2 * n; ++i) {
    // The first half is the parent's; the rest follows its size.
    ASSERT_EQ(local.string_to_int(key(i)), i);
  }
  EXPECT_EQ(local.own_strings().size(), static_cast<std::size_t>(n));
  const InMemoryEncoding& c = local;
  // The step samples codes from both halves, which are looked up in different encodings.
  for (int i = 0; i < 2 * n; i += 997) {
    EXPECT_EQ(c.string_to_int(key(i)), i);
    EXPECT_EQ(c.int_to_string(i).str(), std::to_string(i));
  }
  EXPECT_EQ(c.string_to_int(std::string_view("x")), -1);
  const InMemoryEncoding& p = *parent;
  // Texts added to the local encoding must not reach the parent, so its next key is still unknown
  // there.
  EXPECT_EQ(p.string_to_int(key(n)), -1);

  local.clear();
  EXPECT_EQ(local.size(), static_cast<std::size_t>(n));
  // Before the clear this text had code 20005. Getting 20000 shows that the index was emptied
  // together with the texts.
  EXPECT_EQ(local.string_to_int(key(n + 5)), n);
  EXPECT_EQ(local.string_to_int(std::string_view("7")), 7);
}

}  // namespace
