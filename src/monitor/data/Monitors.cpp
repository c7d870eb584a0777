// The machine-load samplers: processor and memory usage of the machine.
#include "monitor/data/Monitors.hpp"

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "monitor/data/helpers/Time.hpp"

namespace monitor::data::logview {

// The values go in as one inner array inside "data", while the labels stay flat: a single sample
// 12.5 labelled "a" gives {"data":[[12.5]],"labels":["a"]}.
helpers::JsonValue Usage::to_json() const {
  helpers::JsonValue::Array series;
  series.reserve(data_.size());
  for (const double v : data_) series.emplace_back(v);
  return helpers::JsonValue(helpers::JsonValue::Object{
      {"data",
       helpers::JsonValue::Array{helpers::JsonValue(std::move(series))}},
      {"labels", helpers::JsonValue::strings(labels_)}});
}

// Labels and values are parallel vectors: index i in both is the same sample. Both change under
// one hold of the lock, so copy() can't see them at different lengths.
void UsageSeries::store(double _value, std::string _label) {
  const std::lock_guard<std::mutex> lock(mtx_);
  // With capacity 3 and three samples held, one is erased and the push below restores three. The
  // emptiness test ends the loop when the capacity is zero or negative; the new sample is still
  // stored then.
  while (!usage_.labels_.empty() &&
         static_cast<std::int64_t>(usage_.labels_.size()) >= capacity_) {
    usage_.labels_.erase(usage_.labels_.begin());
    usage_.data_.erase(usage_.data_.begin());
  }
  usage_.labels_.push_back(std::move(_label));
  usage_.data_.push_back(_value);
}

Usage UsageSeries::copy() const {
  const std::lock_guard<std::mutex> lock(mtx_);
  return usage_;
}

std::vector<CpuTimes> parse_proc_stat(const std::string& _text) {
  std::vector<CpuTimes> out;
  std::istringstream lines(_text);
  for (std::string line; std::getline(lines, line);) {
    // The size test must precede the reads of line[3]. "cpu0 ..." passes, while the machine-wide
    // line has a space at that index and is skipped.
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' ||
        line[3] > '9') {
      continue;
    }
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    // user nice system idle iowait irq softirq steal
    std::uint64_t v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int n = 0;
    while (n < 8 && (fields >> v[n])) ++n;
    // Idle is the fourth figure, so a shorter line can't give a total. Missing later figures count
    // as 0.
    if (n < 4) continue;
    CpuTimes t;
    // For "cpu0 10 0 5 80 5 0 0 0" busy is 20 and total is 100.
    t.busy_ = v[0] + v[1] + v[2] + v[4] + v[5] + v[6] + v[7];
    t.total_ = t.busy_ + v[3];
    out.push_back(t);
  }
  return out;
}

std::optional<double> cpu_percentage(const std::vector<CpuTimes>& _before,
                                     const std::vector<CpuTimes>& _after) {
  // Processors are paired by position, so both readings need the same count.
  if (_before.empty() || _before.size() != _after.size()) return std::nullopt;
  double sum = 0.0;
  for (std::size_t i = 0; i < _before.size(); ++i) {
    // Converted before subtracting, because an unsigned difference would wrap to a huge value if a
    // counter went down.
    const double busy = static_cast<double>(_after[i].busy_) -
                        static_cast<double>(_before[i].busy_);
    const double total = static_cast<double>(_after[i].total_) -
                         static_cast<double>(_before[i].total_);
    double pct = 0.0;
    // Tested before the total, so two identical readings give 0, not 100.
    if (busy <= 0) {
      pct = 0.0;
    } else if (total <= 0) {
      pct = 100.0;
    } else {
      pct = std::min(100.0, std::max(0.0, 100.0 * busy / total));
    }
    sum += pct;
  }
  // Not averaged: four fully busy processors give 400.
  return sum;
}

std::optional<double> parse_meminfo(const std::string& _text) {
  std::map<std::string, double> kb;
  std::istringstream lines(_text);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream value(line.substr(colon + 1));
    double v = 0;
    if (value >> v) kb[line.substr(0, colon)] = v;
  }
  for (const char* key :
       {"MemTotal", "MemFree", "Buffers", "Cached", "SReclaimable"}) {
    // Checked first because operator[] below would insert a missing figure as 0.
    if (kb.count(key) == 0) return std::nullopt;
  }
  const double total = kb["MemTotal"];
  if (total <= 0) return std::nullopt;
  // Total 1000, free 200, buffers 50, cached 200 and reclaimable 50 leave 500 used, hence 50
  // percent.
  const double used = total - kb["MemFree"] - kb["Buffers"] -
                      (kb["Cached"] + kb["SReclaimable"]);
  return 100.0 * used / total;
}

namespace {

// A file that cannot be opened yields an empty string, from which the parsers get no sample.
std::string slurp(const char* _path) {
  std::ifstream in(_path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

void CPUMonitor::monitor_cpu_usage() {
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(975));
    const auto before = parse_proc_stat(slurp("/proc/stat"));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const auto after = parse_proc_stat(slurp("/proc/stat"));
    const auto value = cpu_percentage(before, after);
    // Going round again starts with the long sleep, so repeated failures don't spin.
    if (!value) continue;
    series_.store(*value,
                  helpers::time_of_day(std::chrono::system_clock::now()));
  }
}

// One reading is enough here, since these figures are current amounts, not growing counters.
void MemoryMonitor::monitor_memory_usage() {
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const auto value = parse_meminfo(slurp("/proc/meminfo"));
    if (!value) continue;
    series_.store(*value,
                  helpers::time_of_day(std::chrono::system_clock::now()));
  }
}

}  // namespace monitor::data::logview
