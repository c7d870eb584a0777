// Tests of diagram: one table; population with two joins; chain in one row.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "monitor/api/commands/Commands.hpp"
#include "monitor/api/pipeline/Diagram.hpp"

namespace {

namespace diagram = monitor::api::pipeline::diagram;
using monitor::api::commands::Placeholder;

// A placeholder with just a name has no joins, so it forms a leaf of the diagram.
Placeholder table(const std::string& _name) {
  Placeholder p;
  p.name_ = _name;
  return p;
}

// Adds one join to _p. The vectors run in parallel, with index i describing the i-th join in each,
// so every one of them must grow by one here. Key and time stamp are the same on both sides.
// _other is copied in, so its own joins have to be added before this call.
void join(Placeholder* _p, const Placeholder& _other,
          const std::string& _key = "id", const std::string& _ts = "",
          double _memory = 0.0, double _horizon = 0.0, bool _lagged = false,
          const std::string& _rel = "many-to-many") {
  _p->allow_lagged_targets_.push_back(_lagged);
  _p->horizon_.push_back(_horizon);
  _p->join_keys_used_.push_back(_key);
  _p->joined_tables_.push_back(_other);
  _p->memory_.push_back(_memory);
  _p->other_join_keys_used_.push_back(_key);
  _p->other_time_stamps_used_.push_back(_ts);
  _p->relationship_.push_back(_rel);
  _p->time_stamps_used_.push_back(_ts);
  _p->upper_time_stamps_used_.push_back("");
}

// Returns the missing piece in the message, so a failed comparison names it instead of printing
// the whole page.
std::string contains(const std::string& _html, const std::string& _piece) {
  return _html.find(_piece) == std::string::npos ? "missing: " + _piece : "";
}

// The 48-pixel square starts at x 51, which centres it on 75 in a box 150 wide. The white lines
// lie 16 apart, at 67 and 83 across and 26 and 42 down, cutting it into nine cells.
const std::string ICON_0 =
    R"(<rect x="51" y="10" rx="4" ry="4" width="48" height="48" style=" fill:#6829c2;stroke:#ffffff;stroke-width:3;" />)"
    R"(<line x1="67" y1="10" x2="67" y2="58" style="stroke:white;stroke-width:3" />)"
    R"(<line x1="83" y1="10" x2="83" y2="58" style="stroke:white;stroke-width:3" />)"
    R"(<line x1="51" y1="26" x2="99" y2="26" style="stroke:white;stroke-width:3" />)"
    R"(<line x1="51" y1="42" x2="99" y2="42" style="stroke:white;stroke-width:3" />)";

TEST(Diagram, OneTable) {
  // The surrounding div is 10 larger than the svg in both directions: 160 by 100 around 150 by 90.
  const auto html = diagram::new_data_model(table("POP")).to_html();
  EXPECT_EQ(
      html,
      R"(<div style="height:100px;width:160px;position:relative;"><svg height="90" width="150">)"
      R"(<rect y="0" x="0" rx="10" ry="10" width="150" height="90" style="fill:#6829c2;stroke-width:0;" />)"
      R"(<text y="73" x="75" dominant-baseline="middle" text-anchor="middle" fill="white">POP</text>)" +
          ICON_0 + "</svg></div>");
}

TEST(Diagram, PopulationWithTwoJoins) {
  auto p = table("P");
  join(&p, table("A"));
  join(&p, table("B"));
  const auto model = diagram::new_data_model(p);
  // Columns are 500 apart and a box is 150 wide, so two columns give 650. Rows are 110 apart and a
  // box is 90 high, so two rows give 200.
  EXPECT_EQ(model.width, 650);
  EXPECT_EQ(model.height, 200);
  const auto html = model.to_html();
  // The population box sits at the lower right, from (500, 110) to (650, 200). One join runs along
  // the upper row and turns down at x 573 to end on the box's top edge at y 110. The other runs
  // straight to its left edge at x 500, at half height: 110 + 45 = 155.
  for (
      const std::string& piece :
      {std::string(
           R"(<div style="height:210px;width:660px;position:relative;"><svg height="200" width="650">)"),
       std::string(
           R"(<line x1="150" y1="43" x2="573" y2="43" style="stroke:#808080;;stroke-width:4" />)"),
       std::string(
           R"(<line x1="573" y1="41" x2="573" y2="100" style="stroke:#808080;;stroke-width:4" />)"),
       std::string(
           R"(<polygon points="573, 110 567, 100 579, 100 " style="fill:#808080;;stroke-width:0;" />)"),
       std::string(
           R"(<rect y="10" x="249" rx="10" ry="10" width="150" height="70")"),
       std::string(
           R"(<line x1="150" y1="153" x2="490" y2="155" style="stroke:#808080;;stroke-width:4" />)"),
       std::string(R"(<polygon points="500, 155 490, 149 490, 161 ")"),
       std::string(
           R"(<rect y="120" x="249" rx="10" ry="10" width="150" height="70")"),
       std::string(
           R"(<tspan y="155" x="324" font-size="7pt" >id = id</tspan>)")}) {
    EXPECT_EQ(contains(html, piece), "");
  }
}

TEST(Diagram, ChainInOneRow) {
  auto a = table("A");
  // C is joined to A before A is joined to P, because join stores a copy.
  join(&a, table("C"));
  auto p = table("P");
  join(&p, a);
  const auto model = diagram::new_data_model(p);
  ASSERT_EQ(model.rectangles.size(), 3U);
  // Tables are listed from the far end of the chain to the population, which comes last and
  // furthest right. Its x of 1000 plus the box width of 150 gives the total width of 1150, and a
  // single row stays 90 high.
  EXPECT_EQ(model.rectangles[0].name, "C");
  EXPECT_EQ(model.rectangles[1].pos.x, 500);
  EXPECT_EQ(model.rectangles[2].pos.x, 1000);
  EXPECT_EQ(model.rectangles[2].pos.y, 0);
  EXPECT_EQ(model.width, 1150);
  EXPECT_EQ(model.height, 90);
  const auto html = model.to_html();
  // With everything in one row no arrow may come from above at x 573; the join enters the middle
  // box from the left, at half of its height, 45.
  EXPECT_EQ(html.find("points=\"573"), std::string::npos);
  EXPECT_NE(html.find("<polygon points=\"500, 45 "), std::string::npos);
}

TEST(Diagram, LabelLinesAndWindows) {
  auto p = table("P");
  // The special join key adds no "a = b" line, and the row id is shown as "rowid". Since rows have
  // no duration, the memory of 10 is given in time steps. The zero horizon and the default
  // relationship leave no line.
  join(&p, table("A"), "$KELTO_NO_JOIN_KEY", "$KELTO_ROWID", 10.0);
  EXPECT_EQ(
      diagram::make_label_content(p, 0),
      (std::vector<std::string>{"rowid <= rowid", "Memory: 10 time steps"}));
  // The largest fitting unit is chosen: 604800 / 86400 = 7 days and 5400 / 3600 = 1.5 hours.
  // Values under a minute stay in seconds, however small, and a row id window is a plain count
  // that is never converted.
  EXPECT_EQ(diagram::scale_window(604800, "ts"), "7 days");
  EXPECT_EQ(diagram::scale_window(5400, "ts"), "1.5 hours");
  EXPECT_EQ(diagram::scale_window(30, "ts"), "30 seconds");
  EXPECT_EQ(diagram::scale_window(2.5e-5, "ts"), "2.5e-05 seconds");
  EXPECT_EQ(diagram::scale_window(1e6, "$KELTO_ROWID"), "1e+06 time steps");

  auto q = table("Q");
  const std::string sep = "$KELTO_JOIN_KEY_SEP";
  // Several keys travel as one string between a begin and an end marker, split by a separator. The
  // three here give three lines, each pairing the names at the same position.
  join(&q, table("A"),
       "$KELTO_MULTIPLE_JOIN_KEYS_BEGINa" + sep + "b" + sep +
           "c$KELTO_MULTIPLE_JOIN_KEYS_END",
       "ts", 0, 5400, true, "one-to-one");
  EXPECT_EQ(diagram::make_label_content(q, 0),
            (std::vector<std::string>{
                "a = a", "b = b", "c = c", "ts <= ts", "Horizon: 1.5 hours",
                "Lagged targets allowed", "Relationship: one-to-one"}));
  // Now one side holds three keys and the other two. They cannot be paired, so no key line is made
  // and the time stamps come first.
  q.other_join_keys_used_[0] = "x" + sep + "y";
  EXPECT_EQ(diagram::make_label_content(q, 0).front(), "ts <= ts");
}

TEST(Diagram, NamesAreEscapedAndTheOutputIsXml) {
  // Names containing markup characters must not break the page; the double quote is written as its
  // numeric entity.
  auto p = table("P<&\"");
  join(&p, table("A&B"), "k<1");
  join(&p, table("C"));
  const auto html = diagram::new_data_model(p).to_html();
  EXPECT_NE(html.find(">P&lt;&amp;&#34;</text>"), std::string::npos);
  EXPECT_NE(html.find(">k&lt;1 = k&lt;1</tspan>"), std::string::npos);
  const std::string path = ::testing::TempDir() + "diagram.html";
  {
    // Closed by the inner scope, so the parser below sees the whole page.
    std::ofstream out(path);
    out << html;
  }
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys,xml.etree.ElementTree as E; "
      "E.parse(sys.argv[1])\" " +
      path;
  // Python exits with a nonzero status when parsing raises, for instance on an unclosed tag or a
  // bare ampersand, so zero means the page is well-formed XML.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::remove(path.c_str());
}

}  // namespace
