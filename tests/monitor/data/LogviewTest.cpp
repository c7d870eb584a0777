// The samplers' readers of the process file system, on fixtures, and their
// ring of the last 100 samples.

#include "monitor/data/Monitors.hpp"

#include <gtest/gtest.h>

namespace {

namespace logview = monitor::data::logview;

TEST(Samplers, ProcStatGivesOneEntryPerProcessor) {
  // Only "cpu" followed by nothing but digits counts: the summary line, the interrupt line and
  // "cpu2x" give no entry.
  const std::string before =
      "cpu  400 0 200 1400 0 0 0 0 0 0\n"
      "cpu0 100 0 50 350 0 0 0 0 0 0\n"
      "cpu1 300 0 150 1050 0 0 0 0 0 0\n"
      "intr 12345\n"
      "cpu2x 1 2 3\n";
  const auto t = logview::parse_proc_stat(before);
  ASSERT_EQ(t.size(), 2u);
  // Busy is the total without the fourth number, the idle time: 100 + 50 = 150 of 500.
  EXPECT_EQ(t[0].busy_, 150u);
  EXPECT_EQ(t[0].total_, 500u);

  const std::string after =
      "cpu0 150 0 100 350 0 0 0 0\n"    // all busy: 100
      "cpu1 310 5 150 1080 5 0 0 0\n";  // 20 of 50
  // The first processor grows by 100, all busy. The second grows by 50, of which 30 are idle, so
  // 20 are busy, among them the 5 in the fifth column. The percentages are added: 100 + 40.
  EXPECT_DOUBLE_EQ(*logview::cpu_percentage(t, logview::parse_proc_stat(after)),
                   140.0);
  // No growth: 0; busy growth without total growth cannot happen but is 100.
  EXPECT_DOUBLE_EQ(*logview::cpu_percentage(t, t), 0.0);
  // There is no result without processors, or when the two readings differ in their number.
  EXPECT_FALSE(logview::cpu_percentage({}, {}));
  EXPECT_FALSE(logview::cpu_percentage(t, {t[0]}));
}

TEST(Samplers, MeminfoGivesThePercentageInUse) {
  const std::string text =
      "MemTotal:       1000 kB\nMemFree:         100 kB\nBuffers:          50 "
      "kB\n"
      "Cached:          200 kB\nSReclaimable:     50 kB\nSwapTotal: 0 kB\n";
  // Free, buffers, cached and reclaimable memory count as unused: 1000 - 100 - 50 - 200 - 50 = 600
  // of 1000.
  EXPECT_DOUBLE_EQ(*logview::parse_meminfo(text), 60.0);
  EXPECT_FALSE(logview::parse_meminfo("MemTotal: 1000 kB\n"));
  EXPECT_FALSE(logview::parse_meminfo(""));
}

TEST(Samplers, TheRingKeepsTheLast100AlignedSamples) {
  logview::UsageSeries series(100);
  EXPECT_EQ(series.copy().to_json().dump(), "{\"data\":[[]],\"labels\":[]}");
  for (int i = 1; i <= 50; ++i) series.store(i, "l" + std::to_string(i));
  const auto early = series.copy();
  // With 150 samples in a ring of 100, the oldest 50 are gone and 51 comes first.
  for (int i = 51; i <= 150; ++i) series.store(i, "l" + std::to_string(i));
  const auto late = series.copy();
  ASSERT_EQ(late.data_.size(), 100u);
  ASSERT_EQ(late.labels_.size(), 100u);
  EXPECT_EQ(late.data_.front(), 51.0);
  EXPECT_EQ(late.labels_.front(), "l51");
  EXPECT_EQ(late.labels_.back(), "l150");
  // A copy keeps what it held.
  EXPECT_EQ(early.data_.size(), 50u);
  EXPECT_EQ(early.data_.back(), 50.0);
}

}  // namespace
