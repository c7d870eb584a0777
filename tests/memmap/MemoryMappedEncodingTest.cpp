// The memory-mapped encoding: the encoding contract, collisions of hashes
// (forced by a test hash) and agreement with the in-memory encoding.

#include "engine/containers/MemoryMappedEncoding.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "engine/containers/Encoding.hpp"
#include "fct/Ref.hpp"
#include "memmap/Pool.hpp"

namespace {

using engine::containers::Encoding;
using engine::containers::MemoryMappedEncoding;

/// Every text that starts with "c" gets the same hash.
std::uint64_t colliding_hash(std::string_view s) {
  if (!s.empty() && s[0] == 'c') {
    return 42;
  }
  // Other texts keep the default hash, so colliding and ordinary entries live in the same
  // encoding.
  return MemoryMappedEncoding::default_hash(s);
}

struct MemoryMappedEncodingTest : ::testing::Test {
  MemoryMappedEncodingTest() {
    std::random_device rd;
    folder_ =
        std::filesystem::temp_directory_path() /
        ("kelto-mmenc-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    pool_ = std::make_shared<memmap::Pool>(folder_.string() + "/");
  }
  ~MemoryMappedEncodingTest() override {
    // The pool is released before its folder is removed, and a failed removal is reported in ec
    // rather than thrown.
    pool_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  std::filesystem::path folder_;
  std::shared_ptr<memmap::Pool> pool_;
};

TEST_F(MemoryMappedEncodingTest, GlobalCodesNullAndUnknown) {
  auto enc = fct::Ref<Encoding>::make(pool_);
  // An encoding made with a pool holds the second alternative of the variant, the memory-mapped
  // one.
  ASSERT_EQ(enc->variant().index(), 1u);
  // Codes count up from 0 in the order in which texts are first seen; a repeated text gets its old
  // code and does not add to the size.
  EXPECT_EQ((*enc)[std::string("a")], 0);
  EXPECT_EQ((*enc)[std::string("b")], 1);
  EXPECT_EQ((*enc)[std::string("a")], 0);
  EXPECT_EQ(enc->size(), 2u);
  // A code outside the range, above or below, reads as the text "NULL", which is itself not a null
  // value.
  EXPECT_EQ((*enc)[2].str(), "NULL");
  EXPECT_FALSE((*enc)[2].is_null());
  EXPECT_EQ((*enc)[-1].str(), "NULL");

  // The empty text gets a code and reads back as the empty text; the null
  // value gives -1 and inserts nothing.
  const auto empty = (*enc)[std::string("")];
  EXPECT_EQ(empty, 2);
  EXPECT_FALSE((*enc)[empty].is_null());
  EXPECT_EQ((*enc)[empty].str(), "");
  EXPECT_EQ((*enc)[strings::String()], -1);
  // Access through a const reference only looks up: the unknown "zz" gives -1 instead of a new
  // code. The size therefore stays at 3, for "a", "b" and the empty text.
  const Encoding& c = *enc;
  EXPECT_EQ(c[strings::String()], -1);
  EXPECT_EQ(c[std::string("zz")], -1);
  EXPECT_EQ(enc->size(), 3u);
}

TEST_F(MemoryMappedEncodingTest, LocalOverGlobalAndAppend) {
  auto global = fct::Ref<Encoding>::make(pool_);
  (*global)[std::string("a")];
  (*global)[std::string("b")];
  // A second pool on the same folder, so the local encoding and its parent keep their strings in
  // different pools.
  auto local_pool = std::make_shared<memmap::Pool>(folder_.string() + "/");
  auto local = fct::Ref<Encoding>::make(local_pool, global.ptr());
  // A text the parent knows keeps the parent's code. A new one is numbered after the parent's two,
  // so "c" gets 2.
  EXPECT_EQ((*local)[std::string("a")], 0);
  EXPECT_EQ((*local)[std::string("c")], 2);
  EXPECT_EQ((*local)[2].str(), "c");
  EXPECT_EQ((*local)[0].str(), "a");
  // size() includes the parent's strings: 3 - 2 leaves the one string that the local holds itself.
  const auto& mm = *std::get<1>(local->variant());
  EXPECT_EQ(mm.size() - mm.parent_size(), 1u);

  global->append(*local, false);
  // The global gives "c" the code it had in the local, so codes handed out before the append still
  // fit here.
  EXPECT_EQ((*global)[std::string("c")], 2);
  EXPECT_EQ(global->size(), 3u);

  // A local of the other kind is refused.
  auto in_memory = fct::Ref<Encoding>::make(nullptr);
  EXPECT_THROW(global->append(*in_memory, false), std::bad_variant_access);
  EXPECT_THROW(fct::Ref<Encoding>::make(nullptr, global.ptr()),
               std::bad_variant_access);
}

TEST_F(MemoryMappedEncodingTest, AppendWithParents) {
  auto root = fct::Ref<Encoding>::make(pool_);
  (*root)[std::string("r")];
  auto mid = fct::Ref<Encoding>::make(pool_, root.ptr());
  (*mid)[std::string("m")];
  auto leaf = fct::Ref<Encoding>::make(pool_, mid.ptr());
  (*leaf)[std::string("l")];
  auto target = fct::Ref<Encoding>::make(pool_);
  // With true the parents' strings are appended too, the leaf's own first and then up the chain.
  // Codes are not kept by this: "r" has code 0 in the leaf but 2 in the target.
  target->append(*leaf, true);
  EXPECT_EQ(target->to_vector(), (std::vector<std::string>{"l", "m", "r"}));
}

TEST_F(MemoryMappedEncodingTest, AssignmentReplacesTheOwnStrings) {
  auto enc = fct::Ref<Encoding>::make(pool_);
  (*enc)[std::string("old")];
  *enc = std::vector<std::string>{"x", "y", "x"};
  // The repeated "x" is stored once, and numbering starts again at 0.
  EXPECT_EQ(enc->size(), 2u);
  EXPECT_EQ((*enc)[std::string("x")], 0);
  EXPECT_EQ((*enc)[std::string("y")], 1);
  const Encoding& c = *enc;
  EXPECT_EQ(c[std::string("old")], -1);
  enc->clear();
  EXPECT_EQ(enc->size(), 0u);
}

TEST_F(MemoryMappedEncodingTest, CollidingStringsGetTheirOwnCodes) {
  MemoryMappedEncoding enc(pool_, nullptr, &colliding_hash);
  EXPECT_EQ(enc.string_to_int(std::string_view("a")), 0);
  EXPECT_EQ(enc.string_to_int(std::string_view("c1")), 1);
  EXPECT_EQ(enc.string_to_int(std::string_view("c2")), 2);
  // Texts with the same hash share one entry. Once there are two, its code is only a marker, and
  // the real codes stand in a list that grows with each further text.
  const auto entry = enc.entry_of("c1");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->code, MemoryMappedEncoding::collision_code);
  EXPECT_EQ(enc.collisions_of(*entry), (std::vector<int>{1, 2}));
  EXPECT_EQ(enc.string_to_int(std::string_view("c3")), 3);
  // "c9" was never inserted but reaches the shared entry through its hash, so finding an entry
  // does not prove that a text is known.
  EXPECT_EQ(enc.collisions_of(*enc.entry_of("c9")),
            (std::vector<int>{1, 2, 3}));
  // All found again; an unknown text with the same hash is not.
  const MemoryMappedEncoding& c = enc;
  EXPECT_EQ(c.string_to_int(std::string_view("c2")), 2);
  EXPECT_EQ(c.string_to_int(std::string_view("c1")), 1);
  EXPECT_EQ(c.string_to_int(std::string_view("c3")), 3);
  // "c4" has to be compared with the three stored texts and matches none, hence -1.
  EXPECT_EQ(c.string_to_int(std::string_view("c4")), -1);
  EXPECT_EQ(c.int_to_string(2).str(), "c2");
  EXPECT_EQ(enc.size(), 4u);
}

TEST_F(MemoryMappedEncodingTest, SameCodesAsInMemory) {
  const std::vector<MemoryMappedEncoding::HashFunction> hashes = {
      &MemoryMappedEncoding::default_hash, &colliding_hash};
  for (const auto hash : hashes) {
    auto mm = std::make_shared<MemoryMappedEncoding>(pool_, nullptr, hash);
    engine::containers::InMemoryEncoding im;
    std::mt19937 rng(5);
    for (int i = 0; i < 30000; ++i) {
      // Numbers divisible by 7 give texts with "c", which collide under the test hash. For
      // example, 14 gives "c14z" and 22 gives "k22".
      const auto n = rng() % 4000;
      const std::string text =
          (n % 7 == 0 ? "c" : "k") + std::to_string(n) +
          (n % 11 == 0 ? std::string() : std::string(n % 13, 'z'));
      // 30000 draws from 4000 numbers repeat most texts, so this compares both the giving of new
      // codes and the finding of old ones. With the colliding hash up to 572 texts share one
      // entry.
      ASSERT_EQ(mm->string_to_int(std::string_view(text)),
                im.string_to_int(std::string_view(text)))
          << text;
    }
    ASSERT_EQ(mm->size(), im.size());
    // The way back from code to text must agree as well, for each code given out.
    for (std::size_t code = 0; code < im.size(); ++code) {
      ASSERT_EQ(mm->int_to_string(static_cast<int>(code)).str(),
                im.int_to_string(static_cast<int>(code)).str());
    }
    // A local over it agrees too.
    MemoryMappedEncoding local(pool_, mm);
    // The local is made without naming a hash, also when its parent uses the colliding one; a text
    // of the parent must still get the parent's code.
    EXPECT_EQ(local.string_to_int(std::string_view("c0")),
              mm->string_to_int(std::string_view("c0")));
    // No generated text starts with "n", so this one is new and gets the first code after the
    // parent's.
    EXPECT_EQ(local.string_to_int(std::string_view("new")),
              static_cast<int>(im.size()));
  }
}

}  // namespace
