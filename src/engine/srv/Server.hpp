#ifndef ENGINE_SRV_SERVER_HPP_
#define ENGINE_SRV_SERVER_HPP_

// The engine's TCP server. One thread accepts connections and reads the
// first frame (the command) of every connection at once, without blocking on
// any of them; only a connection whose command has arrived whole goes to a
// worker. So idle or slow clients cost a file descriptor and a few bytes, not
// a worker, and a client that connects while every worker is busy waits for
// its answer instead of being turned away: the server holds up to
// Limits::max_open_ connections itself, and the kernel's listen queue holds
// the ones beyond that until the server takes them. A command that needs
// nothing but the close of its connection (the liveness probe) is answered
// by the reading thread itself, so that it is answered at once however busy
// the workers are. A worker whose command waits for its client's next bytes
// (a transfer on a slow link) does not count as one of the workers while it
// waits: if a command is waiting for a worker, another thread serves it, so
// that clients trickling their streams hold threads and connections, but no
// worker that other clients' commands need. While commands wait for a
// worker, a worker gives its place up as soon as its client has nothing
// more to read, not after framing::PEER_WAIT_GRACE: so a burst of trickling
// clients, each taking a place in turn, costs a command behind them the
// start of a thread each, not a grace each.

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framing/Framing.hpp"

namespace engine {
namespace srv {

/// What the server read from a connection before a worker took it: the
/// command's text, or why there is none (the peer is not allowed, it sent a
/// bad length, it closed or it was too slow). The worker replies either way.
struct FirstFrame {
  std::optional<std::string> text_;
  std::string error_;
};

class Server : private framing::PeerWaits {
 public:
  /// Serves one connection on a worker thread; the connection closes when it
  /// returns. It must not throw.
  using Handler =
      std::function<void(Poco::Net::StreamSocket&, const FirstFrame&)>;

  /// Runs on the reading thread for every first frame that has arrived
  /// whole: returns true when the command is answered by closing the
  /// connection and needs no worker (the server then closes it). It must
  /// be quick, must not block and must not throw.
  using AnsweredByClosing =
      std::function<bool(Poco::Net::StreamSocket&, const std::string&)>;

  struct Limits {
    /// Commands served at the same time, not counting those that wait for
    /// their client's bytes: while one waits longer than
    /// framing::PEER_WAIT_GRACE (at all, while commands wait for a worker),
    /// a further thread serves a command that waits for a worker. Threads
    /// beyond this many end once they have nothing to do. Every thread serves a
    /// connection the server holds, so that max_open_ bounds them too.
    std::size_t workers_ = 16;

    /// Connections the server holds at a time (reading their first frame,
    /// waiting for a worker or being served). Further ones wait in the
    /// kernel's listen queue.
    std::size_t max_open_ = 1024;

    /// The length of the listen queue asked for; the kernel caps it at
    /// net.core.somaxconn.
    int backlog_ = 4096;

    /// How long a connection may take to send its whole first frame.
    std::chrono::milliseconds first_frame_ = std::chrono::seconds(10);

    /// The peer address allowed; others are refused before anything is
    /// read from them.
    std::string allowed_host_ = "127.0.0.1";
  };

  /// Takes a socket that listens already (with a queue of
  /// Limits::backlog_). Nothing is served before start(). Without
  /// _by_closing every command goes to a worker.
  Server(Poco::Net::ServerSocket _socket, Handler _handler, Limits _limits,
         AnsweredByClosing _by_closing = nullptr);

  /// Stops (see stop()).
  ~Server();

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  /// Starts the reading thread and the workers.
  void start();

  /// No further connection is accepted or read; those not yet handed to a
  /// worker are closed. Workers finish their commands; waits at most
  /// _grace for them and returns whether all have finished (those that
  /// have not keep their threads, which the process ends with).
  bool stop(std::chrono::milliseconds _grace = std::chrono::milliseconds(500));

  /// The port the socket listens on.
  int port() const { return port_; }

  /// Connections held right now (reading, waiting or being served).
  std::size_t open_connections() const { return open_.load(); }

  /// Threads that serve commands right now (workers_ and those started
  /// while commands waited for their clients).
  std::size_t threads() const;

  /// The length of the kernel's listen queue for this server: the backlog
  /// asked for, capped by net.core.somaxconn.
  std::size_t listen_queue_length() const;

 private:
  struct Pending;
  struct Job {
    Poco::Net::StreamSocket socket_;
    FirstFrame frame_;
  };

  /// The reading thread's connections that have not sent their first
  /// frame yet, their deadlines, and whether it accepts.
  struct Reading;

  /// The reading thread: accepts and reads first frames.
  void read_loop();

  /// The reading thread's phases: the wait until the next deadline, the
  /// connections the listen queue holds, one event, and the deadlines and
  /// the listening socket after the events.
  std::chrono::milliseconds next_wait(const Reading& _r) const;
  void accept_all(Reading* _r);
  void on_event(Reading* _r, std::uint64_t _id);
  void after_events(Reading* _r);

  /// Hands pending connection `_id` to the workers with `_frame`.
  void finish(Reading* _r, std::uint64_t _id, FirstFrame _frame);

  /// Pending connection `_id` has sent its whole command: closes it when
  /// by_closing_ answers the command, else hands it to the workers.
  void complete(Reading* _r, std::uint64_t _id);

  /// A worker: serves jobs until stopped, or until it is one thread more
  /// than workers_ and finds no job it may take.
  void work();

  /// With mtx_ held: whether a job may start now, and whether there are
  /// more threads than workers_.
  bool can_take() const;
  bool surplus() const;

  /// With mtx_ held: wakes idle threads, and starts threads, for as many
  /// waiting jobs as may start now.
  void staff();

  /// With mtx_ held: joins the threads that have ended.
  void reap();

  /// framing::PeerWaits: a serving thread waits for its client, or no
  /// longer does.
  void waiting() noexcept override;
  void resumed() noexcept override;
  bool others_wait() const noexcept override;

  /// Hands a connection to the workers; `_socket` is left without it.
  void hand_over(Poco::Net::StreamSocket& _socket, FirstFrame _frame);

  /// Wakes the reading thread (a connection was closed: it may accept
  /// again).
  void wake_reader();

  Poco::Net::ServerSocket socket_;
  Handler handler_;
  Limits limits_;
  AnsweredByClosing by_closing_;
  int port_ = 0;

  /// An eventfd that wakes the reading thread, and its epoll set.
  int wake_fd_ = -1;
  int epoll_fd_ = -1;

  std::atomic<bool> stopping_ = false;
  std::atomic<std::size_t> open_ = 0;

  mutable std::mutex mtx_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  /// jobs_.size(), read without mtx_ by others_wait().
  std::atomic<std::size_t> queued_ = 0;
  /// Threads serving a job; of them, those waiting for their client; and
  /// threads that wait for a job (or have just been started for one).
  std::size_t busy_ = 0;
  std::size_t peer_waits_ = 0;
  std::size_t idle_threads_ = 0;

  std::thread reader_;
  /// Every serving thread, and the ids of those that have ended and wait
  /// to be joined.
  std::list<std::thread> workers_;
  std::vector<std::thread::id> ended_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace srv
}  // namespace engine

#endif  // ENGINE_SRV_SERVER_HPP_
