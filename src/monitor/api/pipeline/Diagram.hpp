#ifndef MONITOR_API_PIPELINE_DIAGRAM_HPP_
#define MONITOR_API_PIPELINE_DIAGRAM_HPP_

// The data model of a pipeline drawn as HTML holding one SVG picture: a box per
// table in columns by depth (the population on the right), an arrow with a
// label box from every joined table to the table it joins.

#include <string>
#include <vector>

#include "monitor/api/commands/Commands.hpp"

/// The data model of a pipeline drawn as HTML holding one SVG picture: a box
/// per table in columns by depth (the population on the right), an arrow
/// with a label box from every joined table to the table it joins.
namespace monitor::api::pipeline::diagram {

struct Position {
  int x = 0;
  int y = 0;
};

struct Rectangle {
  int depth = 0;
  int id = 0;
  std::string name;
  Position pos;
};

struct Link {
  std::vector<std::string> label;
  int source_id = 0;
  int target_id = 0;
};

struct DataModel {
  int height = 0;
  std::vector<Link> links;
  std::vector<Rectangle> rectangles;
  int width = 0;

  std::string to_html() const;
};

DataModel new_data_model(const commands::Placeholder& _population);

/// The window in the largest unit that fits ("7 days", "1e+06 time steps").
std::string scale_window(double _window, const std::string& _time_stamp);

/// The label lines of join `_k` of the placeholder.
std::vector<std::string> make_label_content(const commands::Placeholder& _p,
                                            std::size_t _k);

}  // namespace monitor::api::pipeline::diagram

#endif  // MONITOR_API_PIPELINE_DIAGRAM_HPP_
