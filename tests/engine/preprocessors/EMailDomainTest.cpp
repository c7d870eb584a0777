// Tests of src/engine/preprocessors/EMailDomain.hpp: domains of marked text
// columns; one domain only is dropped.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/preprocessors/PreprocessorParser.hpp"
#include "engine/preprocessors/PreprocessorsSupport.hpp"
#include "jsonutils/JSON.hpp"

namespace {

using engine::preprocessors::PreprocessorParser;
using kelto::test::Frame;
using kelto::test::Texts;

// Both columns hold the same texts, but only the marked one yields a column, hence the count of
// one categorical below. The rows are eight, four and four with a domain, then four without,
// twenty in all.
TEST(EMailDomain, DomainsOfMarkedTextColumns) {
  const auto cats = fct::Ref<kelto::test::Encoding>::make();
  const auto jks = fct::Ref<kelto::test::Encoding>::make();
  Texts mail;
  for (int i = 0; i < 8; ++i) {
    mail.push_back("a" + std::to_string(i) + "@x.org");
  }
  for (int i = 0; i < 4; ++i) {
    mail.push_back("b" + std::to_string(i) + "@y.com");
  }
  // Differs from the rows before in case alone. Case is not folded: texts[12] is "@Y.COM", a
  // category apart from the "@y.com" at texts[8].
  for (int i = 0; i < 4; ++i) {
    mail.push_back("C" + std::to_string(i) + "@Y.COM");
  }
  // No at sign, a null, an empty text and a domain without a dot: rows 16 to 19, which all come
  // out as null.
  mail.push_back("nobody");
  mail.push_back(std::nullopt);
  mail.push_back("");
  mail.push_back("d@localhost");

  const Frame p = Frame("p", cats, jks)
                      .text("mail", mail, {"include email"})
                      .text("plain", mail);
  const auto e = PreprocessorParser::parse(
      *kelto::test::parse_object(R"({"type_": "EmailDomain"})"), {});
  const auto [population, peripheral] =
      e->fit_transform(kelto::test::fit_params(cats, p));
  ASSERT_EQ(population.num_categoricals(), 1u);
  const auto& col = population.categoricals()[0];
  EXPECT_EQ(col.name(), "$KELTO_EMAIL_DOMAINmail$KELTO_EMAIL_END");
  EXPECT_EQ(col.unit(), "email domain");
  const auto texts = kelto::test::texts_of(*cats, col);
  ASSERT_EQ(texts.size(), 20u);
  EXPECT_EQ(texts[0], "@x.org");
  EXPECT_EQ(texts[8], "@y.com");
  EXPECT_EQ(texts[12], "@Y.COM");
  EXPECT_EQ(Texts(texts.begin() + 16, texts.end()), Texts(4, std::nullopt));

  const auto loaded = PreprocessorParser::parse(*e->to_json_obj(), {});
  // This frame carries no mark on "mail", so the loaded form must find the column by the name it
  // saved at fit time.
  const Frame q = Frame("p", cats, jks).text("mail", {"u@y.com", "v@z.net"});
  const auto [population2, peripheral2] =
      loaded->transform(kelto::test::transform_params(cats, q));
  // A domain the fit never saw is a category of its own, whatever the
  // project encoded before.
  EXPECT_EQ(kelto::test::texts_of(*cats, population2.categoricals()[0]),
            (Texts{"@y.com", "@z.net"}));
}

// Ten equal addresses give a single category, which cannot tell rows apart. The fit therefore
// remembers no column, and cols_ is saved as an empty list.
TEST(EMailDomain, OneDomainOnlyIsDropped) {
  const auto cats = fct::Ref<kelto::test::Encoding>::make();
  const auto jks = fct::Ref<kelto::test::Encoding>::make();
  const Frame p =
      Frame("p", cats, jks).text("mail", Texts(10, "a@x.org"), {"only email"});
  const auto e = PreprocessorParser::parse(
      *kelto::test::parse_object(R"({"type_": "EmailDomain"})"), {});
  const auto [population, peripheral] =
      e->fit_transform(kelto::test::fit_params(cats, p));
  EXPECT_EQ(population.num_categoricals(), 0u);
  EXPECT_EQ(jsonutils::JSON::stringify(*e->to_json_obj()),
            R"({"cols_":[],"type_":"EmailDomain"})");
}

}  // namespace
