// The engine's TCP server: one reading thread with an epoll set of every
// connection whose first frame is still arriving, and workers that serve
// complete commands, with a further thread while a worker waits for its
// client (see Server.hpp).

#include "engine/srv/Server.hpp"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <utility>

#include "framing/Framing.hpp"

namespace engine {
namespace srv {

namespace {

/// The epoll ids of the wake-up event and of the listening socket; the
/// connections count from FIRST_CONNECTION on, never reusing an id (file
/// descriptors are reused at once, ids are not).
constexpr std::uint64_t WAKE_ID = 0;
constexpr std::uint64_t LISTEN_ID = 1;
constexpr std::uint64_t FIRST_CONNECTION = 2;

/// After running out of file descriptors, accepting pauses this long (the
/// listening socket stays readable, and trying again at once would spin).
constexpr auto ACCEPT_PAUSE = std::chrono::milliseconds(100);

/// How much of a command one read takes at most.
constexpr std::size_t READ_PIECE = std::size_t(64) << 10;

const char* const BROKEN_PIPE = "Broken pipe while attempting to receive data.";
const char* const TIMEOUT = framing::TIMEOUT_MESSAGE;

void epoll_add(const int _epoll, const int _fd, const std::uint32_t _events,
               const std::uint64_t _id) {
  epoll_event ev{};
  ev.events = _events;
  ev.data.u64 = _id;
  if (::epoll_ctl(_epoll, EPOLL_CTL_ADD, _fd, &ev) != 0) {
    throw std::runtime_error(std::string("Could not watch a connection: ") +
                             std::strerror(errno));
  }
}

void epoll_del(const int _epoll, const int _fd) {
  ::epoll_ctl(_epoll, EPOLL_CTL_DEL, _fd, nullptr);
}

}  // namespace

/// A connection whose first frame is still arriving.
struct Server::Pending {
  Poco::Net::StreamSocket socket_;
  int fd_ = -1;
  std::chrono::steady_clock::time_point deadline_;

  /// The 4-byte length, then the text.
  char head_[4] = {};
  std::size_t head_got_ = 0;
  std::size_t length_ = 0;
  std::string text_;

  enum class State { reading, complete, closed, failed };

  /// Reads what has arrived without waiting. On failed, _error says why.
  State read_some(std::string* _error) {
    while (true) {
      char* target = nullptr;
      std::size_t want = 0;
      if (head_got_ < 4) {
        target = head_ + head_got_;
        want = 4 - head_got_;
      } else {
        if (text_.size() == length_) {
          return State::complete;
        }
        // The text grows with what arrives, so that a length that promises
        // much costs nothing until the bytes come.
        const auto got = text_.size();
        want = std::min(READ_PIECE, length_ - got);
        text_.resize(got + want);
        target = text_.data() + got;
      }
      const auto n = ::recv(fd_, target, want, MSG_DONTWAIT);
      if (head_got_ >= 4) {
        text_.resize(text_.size() - want + (n > 0 ? n : 0));
      }
      if (n == 0) {
        return State::closed;
      }
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          return State::reading;
        }
        return State::closed;
      }
      if (head_got_ < 4) {
        head_got_ += static_cast<std::size_t>(n);
        if (head_got_ == 4) {
          char swapped[4];
          std::memcpy(swapped, head_, 4);
          framing::swap_byte_order<4>(swapped, 4);
          std::int32_t len = 0;
          std::memcpy(&len, swapped, 4);
          try {
            framing::check_length(len, framing::MAX_STRING_LENGTH, "a string");
          } catch (const framing::LengthError& e) {
            *_error = std::string(e.what()) + " " + framing::LENGTH_PREFIX_RULE;
            return State::failed;
          }
          length_ = static_cast<std::size_t>(len);
          text_.reserve(std::min(length_, READ_PIECE));
        }
      }
    }
  }
};

Server::Server(Poco::Net::ServerSocket _socket, Handler _handler,
               Limits _limits, AnsweredByClosing _by_closing)
    : socket_(std::move(_socket)),
      handler_(std::move(_handler)),
      limits_(std::move(_limits)),
      by_closing_(std::move(_by_closing)) {
  port_ = socket_.address().port();
  socket_.setBlocking(false);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (wake_fd_ < 0 || epoll_fd_ < 0) {
    const std::string why = std::strerror(errno);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
    throw std::runtime_error("Could not set up the TCP server: " + why);
  }
}

Server::~Server() {
  stop();
  ::close(wake_fd_);
  ::close(epoll_fd_);
}

std::size_t Server::listen_queue_length() const {
  std::size_t somaxconn = static_cast<std::size_t>(limits_.backlog_);
  std::ifstream in("/proc/sys/net/core/somaxconn");
  std::size_t value = 0;
  if (in >> value) {
    somaxconn = value;
  }
  return std::min(static_cast<std::size_t>(limits_.backlog_), somaxconn);
}

void Server::start() {
  std::lock_guard<std::mutex> lock(mtx_);
  if (started_) {
    return;
  }
  started_ = true;
  // Threads that cannot start are an error of start-up: those already
  // running end with the object.
  try {
    for (std::size_t i = 0; i < limits_.workers_; ++i) {
      workers_.emplace_back([this] { work(); });
      ++idle_threads_;
    }
    reader_ = std::thread([this] { read_loop(); });
  } catch (const std::system_error& e) {
    stopping_ = true;
    cv_.notify_all();
    throw std::runtime_error(
        std::string("Could not start the threads of the TCP server: ") +
        e.what());
  }
}

void Server::wake_reader() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof(one));
}

void Server::hand_over(Poco::Net::StreamSocket& _socket, FirstFrame _frame) {
  {
    std::lock_guard<std::mutex> lock(mtx_);
    jobs_.push_back(Job{_socket, std::move(_frame)});
    queued_.store(jobs_.size(), std::memory_order_relaxed);
    // A socket is a counted reference (copies share one connection): the
    // reading thread gives its reference up before a worker can take the
    // job, so that the worker's is the last one and frees the connection on
    // the worker's thread, after everything the worker did with it.
    _socket = Poco::Net::StreamSocket();
    staff();
  }
}

std::size_t Server::threads() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return workers_.size() - ended_.size();
}

bool Server::can_take() const {
  return !jobs_.empty() && busy_ - peer_waits_ < limits_.workers_;
}

bool Server::surplus() const {
  return workers_.size() - ended_.size() > limits_.workers_;
}

void Server::staff() {
  if (stopping_.load() || !started_ || !can_take()) {
    return;
  }
  const auto places = limits_.workers_ - (busy_ - peer_waits_);
  const auto wanted = std::min(places, jobs_.size());
  for (std::size_t i = 0; i < std::min(wanted, idle_threads_); ++i) {
    cv_.notify_one();
  }
  reap();
  // One thread per connection at most: the server holds no more than
  // max_open_ connections.
  const auto most = limits_.workers_ + limits_.max_open_;
  while (idle_threads_ < wanted && workers_.size() < most) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // The job waits for a thread that ends its command instead.
      return;
    }
    ++idle_threads_;
  }
}

void Server::reap() {
  for (const auto id : ended_) {
    const auto it =
        std::find_if(workers_.begin(), workers_.end(),
                     [id](const std::thread& _t) { return _t.get_id() == id; });
    if (it != workers_.end()) {
      // It has ended its loop and given up the lock: the join is short.
      it->join();
      workers_.erase(it);
    }
  }
  ended_.clear();
}

void Server::waiting() noexcept {
  std::lock_guard<std::mutex> lock(mtx_);
  ++peer_waits_;
  staff();
}

void Server::resumed() noexcept {
  std::lock_guard<std::mutex> lock(mtx_);
  --peer_waits_;
}

bool Server::others_wait() const noexcept {
  return queued_.load(std::memory_order_relaxed) > 0;
}

struct Server::Reading {
  int listen_fd_ = -1;
  std::map<std::uint64_t, Pending> pending_;
  // By arrival, which is also the order of the deadlines.
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>>
      deadlines_;
  std::uint64_t next_id_ = FIRST_CONNECTION;
  bool accepting_ = true;
  std::chrono::steady_clock::time_point resume_at_{};
};

void Server::finish(Reading* _r, const std::uint64_t _id, FirstFrame _frame) {
  auto it = _r->pending_.find(_id);
  epoll_del(epoll_fd_, it->second.fd_);
  hand_over(it->second.socket_, std::move(_frame));
  _r->pending_.erase(it);
}

void Server::complete(Reading* _r, const std::uint64_t _id) {
  auto it = _r->pending_.find(_id);
  auto& p = it->second;
  bool closes = false;
  try {
    closes = by_closing_ && by_closing_(p.socket_, p.text_);
  } catch (...) {
    closes = false;  // the worker answers it, errors and all
  }
  if (!closes) {
    finish(_r, _id, FirstFrame{std::move(p.text_), ""});
    return;
  }
  epoll_del(epoll_fd_, p.fd_);
  try {
    p.socket_.close();
  } catch (...) {
  }
  _r->pending_.erase(it);
  --open_;
}

void Server::accept_all(Reading* _r) {
  auto& r = *_r;
  const int listen_fd = r.listen_fd_;
  while (open_.load() < limits_.max_open_) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // Out of descriptors or memory: the waiting clients stay in the
        // listen queue until some connection has closed.
        epoll_del(epoll_fd_, listen_fd);
        r.accepting_ = false;
        r.resume_at_ = std::chrono::steady_clock::now() + ACCEPT_PAUSE;
      }
      return;
    }
    ++open_;
    // Replies leave in several writes (a frame's length, then its text; an
    // Arrow stream): without this each write after the first would wait
    // for the client's delayed acknowledgement of the one before, about
    // 40 ms a reply.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    Poco::Net::StreamSocket socket(new Poco::Net::StreamSocketImpl(fd));
    std::string peer_host;
    std::string peer;
    try {
      const auto address = socket.peerAddress();
      peer_host = address.host().toString();
      peer = address.toString();
    } catch (const std::exception&) {
      hand_over(socket, FirstFrame{std::nullopt, BROKEN_PIPE});
      continue;
    }
    if (peer_host != limits_.allowed_host_) {
      hand_over(socket,
                FirstFrame{std::nullopt,
                           "Illegal connection attempt from " + peer +
                               "! Only connections from localhost (" +
                               limits_.allowed_host_ + ") are allowed!"});
      continue;
    }
    const auto id = r.next_id_++;
    auto& p = r.pending_[id];
    p.socket_ = socket;
    // The pending entry holds the only reference from here on.
    socket = Poco::Net::StreamSocket();
    p.fd_ = fd;
    p.deadline_ = std::chrono::steady_clock::now() + limits_.first_frame_;
    r.deadlines_.emplace_back(p.deadline_, id);
    try {
      epoll_add(epoll_fd_, fd, EPOLLIN | EPOLLRDHUP, id);
    } catch (const std::exception& e) {
      finish(_r, id, FirstFrame{std::nullopt, e.what()});
    }
  }
}

std::chrono::milliseconds Server::next_wait(const Reading& _r) const {
  const auto now = std::chrono::steady_clock::now();
  auto wait = std::chrono::milliseconds(1000);
  if (!_r.deadlines_.empty()) {
    wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                              _r.deadlines_.front().first - now));
  }
  if (!_r.accepting_ && open_.load() < limits_.max_open_) {
    wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                              _r.resume_at_ - now));
  }
  return std::max(wait, std::chrono::milliseconds(0));
}

void Server::on_event(Reading* _r, const std::uint64_t _id) {
  const auto id = _id;
  if (id == WAKE_ID) {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto r = ::read(wake_fd_, &count, sizeof(count));
    return;
  }
  if (id == LISTEN_ID) {
    if (_r->accepting_) {
      accept_all(_r);
    }
    return;
  }
  const auto it = _r->pending_.find(id);
  if (it == _r->pending_.end()) {
    return;
  }
  std::string error;
  switch (it->second.read_some(&error)) {
    case Pending::State::reading:
      break;
    case Pending::State::complete:
      complete(_r, id);
      break;
    case Pending::State::closed:
      finish(_r, id, FirstFrame{std::nullopt, BROKEN_PIPE});
      break;
    case Pending::State::failed:
      finish(_r, id, FirstFrame{std::nullopt, error});
      break;
  }
}

void Server::after_events(Reading* _r) {
  auto& r = *_r;
  auto& deadlines = r.deadlines_;
  auto& pending = r.pending_;
  const auto after = std::chrono::steady_clock::now();
  while (!deadlines.empty() && deadlines.front().first <= after) {
    const auto id = deadlines.front().second;
    deadlines.pop_front();
    if (pending.count(id) > 0) {
      finish(_r, id, FirstFrame{std::nullopt, TIMEOUT});
    }
  }
  // Drop the deadlines of connections that are gone, so that the queue
  // does not grow with fast clients while a slow one sits at its front.
  if (deadlines.size() > 2 * pending.size() + 64) {
    std::erase_if(deadlines,
                  [&](const auto& d) { return pending.count(d.second) == 0; });
  }

  if (r.accepting_ && open_.load() >= limits_.max_open_) {
    // Full: the kernel's listen queue holds the next clients.
    epoll_del(epoll_fd_, r.listen_fd_);
    r.accepting_ = false;
  } else if (!r.accepting_ && open_.load() < limits_.max_open_ &&
             after >= r.resume_at_) {
    try {
      epoll_add(epoll_fd_, r.listen_fd_, EPOLLIN, LISTEN_ID);
      r.accepting_ = true;
      accept_all(_r);
    } catch (const std::exception&) {
      r.resume_at_ = after + ACCEPT_PAUSE;
    }
  }
}

void Server::read_loop() {
  Reading r;
  r.listen_fd_ = socket_.impl()->sockfd();

  try {
    epoll_add(epoll_fd_, wake_fd_, EPOLLIN, WAKE_ID);
    epoll_add(epoll_fd_, r.listen_fd_, EPOLLIN, LISTEN_ID);
  } catch (const std::exception&) {
    stopping_ = true;
    return;
  }

  std::vector<epoll_event> events(256);
  while (!stopping_.load()) {
    const auto wait = next_wait(r);
    const int n =
        ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()),
                     static_cast<int>(wait.count()));
    for (int i = 0; i < n; ++i) {
      on_event(&r, events[i].data.u64);
    }
    after_events(&r);
  }

  for (auto& [id, p] : r.pending_) {
    epoll_del(epoll_fd_, p.fd_);
    p.socket_.close();
    --open_;
  }
}

void Server::work() {
  std::unique_lock<std::mutex> lock(mtx_);
  // This thread is counted in idle_threads_ whenever it holds no job.
  while (true) {
    cv_.wait(lock,
             [this] { return stopping_.load() || can_take() || surplus(); });
    --idle_threads_;
    if (stopping_.load()) {
      return;
    }
    if (!can_take()) {
      // One thread too many, and nothing for it: it ends, and the next
      // thread that starts one joins it.
      ended_.push_back(std::this_thread::get_id());
      return;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    queued_.store(jobs_.size(), std::memory_order_relaxed);
    ++busy_;
    lock.unlock();

    try {
      const framing::ObservePeerWaits observe(*this);
      handler_(job.socket_, job.frame_);
    } catch (...) {
      // The handler answers its errors itself; whatever escapes ends only
      // this connection.
    }
    try {
      job.socket_.close();
    } catch (...) {
    }

    lock.lock();
    --busy_;
    ++idle_threads_;
    idle_.notify_all();
    if (open_.fetch_sub(1) >= limits_.max_open_) {
      wake_reader();
    }
  }
}

bool Server::stop(const std::chrono::milliseconds _grace) {
  std::unique_lock<std::mutex> lock(mtx_);
  if (stopped_) {
    return busy_ == 0;
  }
  stopped_ = true;
  stopping_ = true;
  lock.unlock();

  wake_reader();
  if (reader_.joinable()) {
    reader_.join();
  }
  try {
    socket_.close();
  } catch (...) {
  }

  lock.lock();
  cv_.notify_all();
  // Connections that wait for a worker are closed unanswered: the engine is
  // going away.
  for (auto& job : jobs_) {
    try {
      job.socket_.close();
    } catch (...) {
    }
    --open_;
  }
  jobs_.clear();
  queued_.store(0, std::memory_order_relaxed);
  const bool idle = idle_.wait_for(lock, _grace, [this] { return busy_ == 0; });
  reap();
  lock.unlock();
  for (auto& worker : workers_) {
    if (idle) {
      worker.join();
    } else {
      worker.detach();
    }
  }
  workers_.clear();
  return idle;
}

}  // namespace srv
}  // namespace engine
