// Tests of text containers: build save and load; JSON faults; follows the
// placeholder tree.

#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>
#include <gtest/gtest.h>

#include <sstream>

#include "helpers/LearnerFixture.hpp"
#include "helpers/RowIndexContainer.hpp"
#include "support/TextChecks.hpp"
#include "helpers/VocabularyContainer.hpp"
#include "helpers/VocabularyTree.hpp"
#include "helpers/WordIndexContainer.hpp"

namespace {

using kelto::test::error_of;
using kelto::test::LearnerFixture;
using kelto::test::parse_object;
using kelto::test::schema;
using Words = std::vector<std::string>;

// The vocabulary is dereferenced without a check, so _vocab must not be null. Word order is kept,
// which matters because the tests below rely on positions as well as on content.
Words words_of(const textmining::VocabForDf& _vocab) {
  Words out;
  for (const auto& w : *_vocab) {
    out.push_back(w.str());
  }
  return out;
}

// Gives a compact one-line text, so two JSON objects can be compared as plain strings.
std::string stringify(const Poco::JSON::Object::Ptr& _obj) {
  std::ostringstream out;
  Poco::JSON::Stringifier::stringify(_obj, out);
  return out.str();
}

// Each call allocates a new vector. The tree test relies on this: it compares pointers to tell
// which table a vocabulary came from.
textmining::VocabForDf vocab(const Words& _words) {
  auto v = std::make_shared<std::vector<strings::String>>();
  for (const auto& w : _words) {
    v->emplace_back(w);
  }
  return v;
}

TEST(TextContainersTest, BuildSaveAndLoad) {
  LearnerFixture fx;
  const auto population = fx.learner("P", "k,t\na,The cat\nb,A dog and a cat\n",
                                     schema({}, {"k"}, {}, {}, {"t"}, {}));
  const auto plain =
      fx.learner("A", "k,n\na,1\n", schema({}, {"k"}, {"n"}, {}, {}, {}));
  const auto texts = fx.learner("B", "k,u,v\na,x y,z\nb,y,\n",
                                schema({}, {"k"}, {}, {}, {"u", "v"}, {}));

  // The population text is lowercased, split into words and sorted, with each word kept once: "The
  // cat" and "A dog and a cat" give five words. The peripheral tables keep the order of this list.
  const helpers::VocabularyContainer vocabs(1, 0, population, {plain, texts});
  ASSERT_EQ(vocabs.population().size(), 1u);
  EXPECT_EQ(words_of(vocabs.population()[0]),
            (Words{"a", "and", "cat", "dog", "the"}));
  ASSERT_EQ(vocabs.peripheral().size(), 2u);
  // A table without text columns still takes its place with an empty entry, so index 1 goes on
  // meaning the second table.
  EXPECT_TRUE(vocabs.peripheral()[0].empty());
  EXPECT_EQ(words_of(vocabs.peripheral()[1][0]), (Words{"x", "y"}));
  // Row b leaves v empty, and the empty field enters the vocabulary as the word "NULL".
  EXPECT_EQ(words_of(vocabs.peripheral()[1][1]), (Words{"NULL", "z"}));

  const auto obj = vocabs.to_json_obj();
  // Nesting is table, column, word under "peripheral_", but only column, word under "population_".
  EXPECT_EQ(stringify(obj),
            R"({"peripheral_":[[],[["x","y"],["NULL","z"]]],)"
            R"("population_":[["a","and","cat","dog","the"]]})");
  const helpers::VocabularyContainer loaded(*obj);
  EXPECT_EQ(words_of(loaded.peripheral()[1][1]), (Words{"NULL", "z"}));
  EXPECT_EQ(stringify(loaded.to_json_obj()), stringify(obj));

  // Word indices at transform time against the fitted vocabularies.
  const auto later = fx.learner("P", "k,t\nc,a bird and a cat\n",
                                schema({}, {"k"}, {}, {}, {"t"}, {}));
  // The text "a bird and a cat" becomes 0, 1, 2: a, and, cat. The word bird is not in the fitted
  // vocabulary and gets no index, and the second a adds no second entry.
  const helpers::WordIndexContainer words(later, {plain, texts}, loaded);
  const auto& wi = *words.population().at(0);
  EXPECT_EQ(std::vector<std::int32_t>(wi.range(0).begin(), wi.range(0).end()),
            (std::vector<std::int32_t>{0, 1, 2}));
  // Comparing addresses proves that the vocabulary is shared with loaded rather than rebuilt from
  // the new rows.
  EXPECT_EQ(words.vocabulary().population().at(0).get(),
            loaded.population().at(0).get());
  const helpers::RowIndexContainer rows(words);
  EXPECT_EQ(rows.peripheral().size(), 2u);
  EXPECT_EQ(rows.peripheral()[1].size(), 2u);
  EXPECT_EQ(rows.population().at(0)->vocabulary().get(),
            loaded.population().at(0).get());

  // Copies share the indices.
  std::optional<helpers::WordIndexContainer> copy;
  {
    // first is destroyed at the closing brace, so the nrows() call below works only if the copy
    // keeps the indices alive by itself.
    const helpers::WordIndexContainer first(population, {plain, texts}, vocabs);
    copy.emplace(first);
  }
  EXPECT_EQ(copy->population().at(0)->nrows(), 2u);

  // More text columns than vocabularies: an out-of-range error.
  EXPECT_THROW(helpers::WordIndexContainer(texts, {}, loaded),
               std::out_of_range);
  // Above, the two text columns of texts met a single population vocabulary. Here the population
  // fits, but loaded has peripheral entries for two tables and a third one is passed.
  EXPECT_THROW(
      helpers::WordIndexContainer(population, {plain, texts, texts}, loaded),
      std::out_of_range);

  const auto iterators =
      helpers::VocabularyContainer::to_iterators(vocabs.population());
  EXPECT_EQ(iterators.at(0).size(), 5u);
  // Positions follow the sorted vocabulary: a, and, cat, dog, the, so 3 is dog.
  EXPECT_EQ(iterators.at(0).at(3), strings::String("dog"));
}

TEST(TextContainersTest, JSONFaults) {
  // With both arrays absent, the message names 'peripheral_', so that one is looked up first. The
  // wording also depends on depth: a table entry that is no array fails as "Vocabulary for DF", a
  // column entry that is no array fails as "Vocabulary".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({})", "Array named 'peripheral_' not found!"},
      {R"({"peripheral_": []})", "Array named 'population_' not found!"},
      {R"({"peripheral_": [[], "x"], "population_": []})",
       "Vocabulary for DF: Expected a proper JSON array."},
      {R"({"peripheral_": [], "population_": ["x"]})",
       "Vocabulary: Expected a proper JSON array."},
      {R"({"peripheral_": [["x"]], "population_": []})",
       "Vocabulary: Expected a proper JSON array."},
  };
  for (const auto& [json, msg] : cases) {
    EXPECT_EQ(
        error_of([&] { helpers::VocabularyContainer v(*parse_object(json)); }),
        msg);
  }
  // Elements that are not strings are accepted and turned into their text: 12 becomes "12" and
  // true becomes "true".
  const helpers::VocabularyContainer numbers(
      *parse_object(R"({"peripheral_": [], "population_": [[12, "", true]]})"));
  EXPECT_EQ(words_of(numbers.population()[0]), (Words{"12", "", "true"}));
  // An empty string in the JSON stays an empty word and does not turn into a null string.
  EXPECT_FALSE(numbers.population()[0]->at(1).is_null());
}

schema::Schema named(const std::string& _name) {
  return schema::Schema({}, {}, {}, _name, {}, {}, {}, {}, {}, {});
}

// The lists passed beside _joined are given one entry per joined table, so their lengths agree. A
// leaf, with nothing joined, passes empty lists.
helpers::Placeholder node(const std::string& _name,
                          const std::vector<helpers::Placeholder>& _joined) {
  const std::vector<std::string> e(_joined.size(), "");
  return helpers::Placeholder(std::vector<bool>(_joined.size(), false), _joined,
                              e, _name, e, e, {}, e, e);
}

TEST(VocabularyTreeTest, FollowsThePlaceholderTree) {
  const std::string staging = "$KELTO_STAGING_TABLE_NUM";
  const std::string text_field = "$KELTO_TEXT_FIELD";
  // Peripheral tables: 0 A, 1 text field of the population, 2 B, 3 text
  // field of the population, 4 text field of A, 5 a marker only before the
  // staging suffix, 6 a text field of population_2.
  const std::vector<std::string> names = {"A",  "p1", "B", "p3",
                                          "a4", "x5", "x6"};
  // Entry i describes the table names[i]. The tree has to find text fields through these marked
  // names, since names such as "p1" say nothing about the owner.
  const std::vector<schema::Schema> schemas = {
      named("A" + staging + "2"),
      named("population" + staging + "1" + text_field + "c1"),
      named("B" + staging + "3"),
      named("population" + staging + "1" + text_field + "c2"),
      named("A" + staging + "2" + text_field + "t"),
      named("population" + text_field + staging + "1"),
      named("population_2" + staging + "1" + text_field + "t")};
  std::vector<helpers::VocabularyContainer::VocabularyVec> peripheral;
  for (size_t i = 0; i < names.size(); ++i) {
    // One separate vocabulary per table, so that the address checks below identify the table an
    // entry was taken from.
    peripheral.push_back({vocab({"w" + std::to_string(i)})});
  }
  peripheral[2] = {};  // B has no text columns.
  const auto population =
      helpers::VocabularyContainer::VocabularyVec{vocab({"p"})};

  // B occurs twice, once below A and once directly below the population, so one peripheral table
  // has to serve two places in the tree.
  const auto tree_root =
      node("population", {node("A", {node("B", {})}), node("B", {})});
  const helpers::VocabularyTree tree(population, peripheral, tree_root, names,
                                     schemas);
  EXPECT_EQ(tree.population().at(0).get(), population[0].get());
  // Joins A, B, then the text fields 1 and 3.
  ASSERT_EQ(tree.peripheral().size(), 4u);
  // Entries follow the placeholder's joins and then the text fields, not the order of the input.
  // Tables 5 and 6 are left out: one has its marker before the staging suffix, the other belongs
  // to population_2, which merely starts with the same letters.
  EXPECT_EQ(tree.peripheral()[0].at(0).get(), peripheral[0][0].get());
  EXPECT_TRUE(tree.peripheral()[1].empty());
  EXPECT_EQ(tree.peripheral()[2].at(0).get(), peripheral[1][0].get());
  EXPECT_EQ(tree.peripheral()[3].at(0).get(), peripheral[3][0].get());
  ASSERT_EQ(tree.subtrees().size(), 4u);
  // Entries run parallel to peripheral(). A joins a table of its own and gets a subtree, while the
  // leaf B and the two text fields hold nothing, so a caller must test an entry before
  // dereferencing it.
  ASSERT_TRUE(tree.subtrees()[0]);
  EXPECT_FALSE(tree.subtrees()[1]);
  EXPECT_FALSE(tree.subtrees()[2]);
  EXPECT_FALSE(tree.subtrees()[3]);

  // The subtree of A: A's vocabularies as its population, B joined, and
  // A's own text field.
  const auto& sub = *tree.subtrees()[0];
  EXPECT_EQ(sub.population().at(0).get(), peripheral[0][0].get());
  ASSERT_EQ(sub.peripheral().size(), 2u);
  EXPECT_TRUE(sub.peripheral()[0].empty());
  EXPECT_EQ(sub.peripheral()[1].at(0).get(), peripheral[4][0].get());

  // A leaf without text fields.
  const helpers::VocabularyTree leaf(population, peripheral, node("Q", {}),
                                     names, schemas);
  // The root's own name is not looked up among the peripheral names: "Q" is absent there and
  // raises nothing, unlike the joined "C" below.
  EXPECT_TRUE(leaf.peripheral().empty());
  EXPECT_TRUE(leaf.subtrees().empty());

  EXPECT_EQ(error_of([&] {
              helpers::VocabularyTree t(population, peripheral,
                                        node("population", {node("C", {})}),
                                        names, schemas);
            }),
            "Peripheral table named 'C' not found!");
}

}  // namespace
