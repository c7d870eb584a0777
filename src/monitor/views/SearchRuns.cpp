// The searches that run inside the monitor, and their cancellation.

#include "monitor/views/SearchRuns.hpp"

namespace monitor::views {

// Keeps one counted entry per project and search name in a map guarded by one mutex. enter creates
// or joins an entry and hands out a ticket that shares its cancel flag; the ticket's destructor
// calls leave, which drops the entry with its last holder. cancel only raises that flag, so a
// search stops when it looks at its ticket.
SearchRuns& SearchRuns::instance() {
  static SearchRuns runs;
  return runs;
}

std::unique_ptr<SearchRuns::Ticket> SearchRuns::enter(
    const std::string& _project, const std::string& _name,
    const std::size_t _limit) {
  const std::lock_guard<std::mutex> lock(mtx_);
  const auto key = std::make_pair(_project, _name);
  auto it = runs_.find(key);
  if (it == runs_.end()) {
    // Only a new name is measured against the limit, before it is stored: a refusal leaves the map
    // unchanged, and a join succeeds even in a full project.
    check_room_locked(_project, _limit);
    it = runs_.emplace(key, Run()).first;
  }
  ++it->second.holders_;
  return std::make_unique<Ticket>(*this, _project, _name,
                                  it->second.cancelled_);
}

void SearchRuns::check_room(const std::string& _project,
                            const std::size_t _limit) const {
  const std::lock_guard<std::mutex> lock(mtx_);
  check_room_locked(_project, _limit);
}

void SearchRuns::check_room_locked(const std::string& _project,
                                   const std::size_t _limit) const {
  std::size_t others = 0;
  for (const auto& [k, _] : runs_) {
    if (k.first == _project) ++others;
  }
  if (others >= _limit) {
    throw SearchLimitReached(
        "Project '" + _project + "' already runs " + std::to_string(others) +
        " hyperparameter search" + (others == 1 ? "" : "es") +
        ", as many as the setting 'maxSearchesPerProject' allows; wait for "
        "one to end or cancel one, then launch again.");
  }
}

bool SearchRuns::cancel(const std::string& _project, const std::string& _name) {
  const std::lock_guard<std::mutex> lock(mtx_);
  const auto it = runs_.find(std::make_pair(_project, _name));
  if (it == runs_.end()) return false;
  // The entry stays and counts against the limit until its last ticket is gone; until then,
  // entering the same name joins the cancelled run.
  it->second.cancelled_->store(true);
  return true;
}

void SearchRuns::leave(const std::string& _project, const std::string& _name) {
  const std::lock_guard<std::mutex> lock(mtx_);
  const auto it = runs_.find(std::make_pair(_project, _name));
  if (it == runs_.end()) return;
  if (--it->second.holders_ == 0) runs_.erase(it);
}

}  // namespace monitor::views
