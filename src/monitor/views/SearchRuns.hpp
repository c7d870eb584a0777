#ifndef MONITOR_VIEWS_SEARCHRUNS_HPP_
#define MONITOR_VIEWS_SEARCHRUNS_HPP_

// The searches that run inside the monitor, and their cancellation.

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace monitor::views {

/// Thrown out of a running search once it has been cancelled.
struct SearchCancelled : std::runtime_error {
  explicit SearchCancelled(const std::string& _name)
      : std::runtime_error("The search '" + _name + "' was cancelled.") {}
};

/// The monitor's first reply to the engine's "launchhyperopt" when the
/// search was cancelled (else "Success!"); the evaluations made until then
/// follow, as after "Success!".
inline constexpr const char* SEARCH_CANCELLED_REPLY = "Cancelled!";

/// Thrown when a project already runs as many searches as it may.
struct SearchLimitReached : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The hyperparameter searches running in the monitor, by project: at most
/// so many run at once in one project, and each can be cancelled. A search
/// counts once however many threads take part in it (the route that
/// launched it, the command that runs it).
class SearchRuns {
 public:
  /// The monitor's one registry.
  static SearchRuns& instance();

  /// A search's place: held while any part of it runs.
  class Ticket {
   public:
    Ticket(SearchRuns& _runs, std::string _project, std::string _name,
           std::shared_ptr<std::atomic<bool>> _cancelled)
        : runs_(_runs),
          project_(std::move(_project)),
          name_(std::move(_name)),
          cancelled_(std::move(_cancelled)) {}
    ~Ticket() { runs_.leave(project_, name_); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    bool cancelled() const { return cancelled_->load(); }
    /// Throws SearchCancelled once the search has been cancelled.
    void check() const {
      if (cancelled()) throw SearchCancelled(name_);
    }

   private:
    SearchRuns& runs_;
    const std::string project_;
    const std::string name_;
    const std::shared_ptr<std::atomic<bool>> cancelled_;
  };

  /// Enters the search; one already running under this name is joined.
  /// Throws a clear error when `_limit` other searches of the project run.
  std::unique_ptr<Ticket> enter(const std::string& _project,
                                const std::string& _name, std::size_t _limit);

  /// Throws the error of `enter` when the project runs `_limit` searches.
  void check_room(const std::string& _project, std::size_t _limit) const;

  /// Cancels the running search; false when none of that name runs.
  bool cancel(const std::string& _project, const std::string& _name);

 private:
  struct Run {
    std::size_t holders_ = 0;
    std::shared_ptr<std::atomic<bool>> cancelled_ =
        std::make_shared<std::atomic<bool>>(false);
  };

  void leave(const std::string& _project, const std::string& _name);
  void check_room_locked(const std::string& _project, std::size_t _limit) const;

  mutable std::mutex mtx_;
  std::map<std::pair<std::string, std::string>, Run> runs_;
};

}  // namespace monitor::views

#endif  // MONITOR_VIEWS_SEARCHRUNS_HPP_
