// The TCP server on its own, with a handler that echoes the first frame:
// first frames are read without a worker, connections beyond what it holds
// wait in the listen queue, bad first frames reach the handler as errors, and
// workers that wait for their clients' bytes let other commands be served,
// however many of them wait.

#include "engine/srv/Server.hpp"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framing/Framing.hpp"

namespace {

using engine::srv::FirstFrame;
using engine::srv::Server;

/// A server on a free loopback port whose handler answers "echo: " and the
/// command, or "error: " and why there is none, after _delay.
std::unique_ptr<Server> echo_server(
    Server::Limits _limits,
    std::chrono::milliseconds _delay = std::chrono::milliseconds(0)) {
  Poco::Net::ServerSocket socket;
  socket.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true, false);
  socket.listen(_limits.backlog_);
  auto server = std::make_unique<Server>(
      socket,
      [_delay](Poco::Net::StreamSocket& _socket, const FirstFrame& _frame) {
        std::this_thread::sleep_for(_delay);
        framing::send_string(_socket, _frame.text_ ? "echo: " + *_frame.text_
                                                   : "error: " + _frame.error_);
      },
      _limits);
  server->start();
  return server;
}

/// A server on a free loopback port, with a listen queue of _backlog, whose
/// handler answers "echo: " and the command; a "wait" command first reads a
/// second string from its client and is answered with it too.
std::unique_ptr<Server> waiting_echo_server(int _backlog,
                                            Server::Limits _limits) {
  Poco::Net::ServerSocket listening;
  listening.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true, false);
  listening.listen(_backlog);
  auto server = std::make_unique<Server>(
      listening,
      [](Poco::Net::StreamSocket& _socket, const FirstFrame& _frame) {
        const auto text = _frame.text_.value_or("");
        const auto more = text.rfind("wait", 0) == 0
                              ? " " + framing::recv_string(_socket)
                              : std::string();
        framing::send_string(_socket, "echo: " + text + more);
      },
      _limits);
  server->start();
  return server;
}

std::unique_ptr<Poco::Net::StreamSocket> connect(const Server& _server) {
  auto socket =
      std::make_unique<Poco::Net::StreamSocket>(Poco::Net::SocketAddress(
          "127.0.0.1", static_cast<Poco::UInt16>(_server.port())));
  socket->setReceiveTimeout(Poco::Timespan(60, 0));
  return socket;
}

std::string ask(const Server& _server, const std::string& _text) {
  auto socket = connect(_server);
  framing::send_string(*socket, _text);
  return framing::recv_string(*socket);
}

bool has_answer(Poco::Net::StreamSocket& _socket) {
  pollfd fd{};
  fd.fd = _socket.impl()->sockfd();
  fd.events = POLLIN | POLLRDHUP;
  return ::poll(&fd, 1, 0) > 0;
}

TEST(Server, ACommandSentInPiecesArrivesWhole) {
  const auto server = echo_server(Server::Limits{.workers_ = 1});
  auto socket = connect(*server);
  const std::string text = R"({"type_":"is_alive","name_":""})";
  std::string frame(4, '\0');
  frame[3] = static_cast<char>(text.size());
  frame += text;
  for (const char c : frame) {
    socket->sendBytes(&c, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(framing::recv_string(*socket), "echo: " + text);
  EXPECT_EQ(ask(*server, ""), "echo: ");
}

TEST(Server, IdleConnectionsHoldNoWorker) {
  const auto server = echo_server(Server::Limits{.workers_ = 1});
  std::vector<std::unique_ptr<Poco::Net::StreamSocket>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(connect(*server));
  }
  EXPECT_EQ(ask(*server, "hello"), "echo: hello");
  for (auto& socket : idle) {
    EXPECT_FALSE(has_answer(*socket));
  }
  EXPECT_GE(server->open_connections(), 100u);
}

TEST(Server, ClientsBeyondWhatItHoldsWaitInTheListenQueueAndAreAllAnswered) {
  // Two workers, eight connections held: the other clients wait in the
  // kernel's queue, none is refused or reset.
  const auto server = echo_server(Server::Limits{.workers_ = 2, .max_open_ = 8},
                                  std::chrono::milliseconds(5));
  constexpr int CLIENTS = 64;
  std::atomic<int> right = 0;
  std::vector<std::string> wrong(CLIENTS);
  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; ++c) {
    clients.emplace_back([&, c] {
      try {
        const auto text = "client " + std::to_string(c);
        const auto reply = ask(*server, text);
        if (reply == "echo: " + text) {
          ++right;
        } else {
          wrong[c] = reply;
        }
      } catch (const std::exception& e) {
        wrong[c] = e.what();
      }
    });
  }
  for (auto& client : clients) {
    client.join();
  }
  EXPECT_EQ(right.load(), CLIENTS);
  for (const auto& w : wrong) {
    EXPECT_EQ(w, "");
  }
  EXPECT_GT(server->listen_queue_length(), 0u);
}

TEST(Server, BadFirstFramesReachTheHandlerAsErrors) {
  const auto server = echo_server(Server::Limits{
      .workers_ = 1, .first_frame_ = std::chrono::milliseconds(300)});
  struct Case {
    std::string bytes;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"", "error: Timeout while attempting to receive data."},
      {std::string("\0\0\0\x10half", 8),
       "error: Timeout while attempting to receive data."},
      {std::string("\xff\xff\xff\xff", 4),
       "error: Refused to receive a string of -1 bytes: the length must lie "
       "between 0 and 1073741824. " +
           std::string(framing::LENGTH_PREFIX_RULE)}};
  for (const auto& c : cases) {
    auto socket = connect(*server);
    if (!c.bytes.empty()) {
      socket->sendBytes(c.bytes.data(), static_cast<int>(c.bytes.size()));
    }
    EXPECT_EQ(framing::recv_string(*socket), c.reply);
  }
  // A client that closes before its frame is complete.
  auto early = connect(*server);
  early->sendBytes("\0\0", 2);
  early->shutdownSend();
  EXPECT_EQ(framing::recv_string(*early),
            "error: Broken pipe while attempting to receive data.");
}

TEST(Server, PeersOtherThanTheAllowedHostAreRefusedUnread) {
  const auto server =
      echo_server(Server::Limits{.workers_ = 1, .allowed_host_ = "127.0.0.2"});
  auto socket = connect(*server);
  const auto reply = framing::recv_string(*socket);
  EXPECT_EQ(reply.rfind("error: Illegal connection attempt from 127.0.0.1:", 0),
            0u)
      << reply;
  EXPECT_NE(reply.find("! Only connections from localhost (127.0.0.2) are "
                       "allowed!"),
            std::string::npos)
      << reply;
}

TEST(Server, AProbeIsAnsweredByTheReadingThreadWhileEveryWorkerIsBusy) {
  // Two workers held until the test lets them go; the probe ("probe") is
  // answered by closing, everything else by a worker.
  std::mutex mtx;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> probes_seen = 0;
  Poco::Net::ServerSocket listening;
  listening.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true, false);
  listening.listen(64);
  Server server(
      listening,
      [&](Poco::Net::StreamSocket& _socket, const FirstFrame& _frame) {
        std::unique_lock<std::mutex> lock(mtx);
        cv.wait(lock, [&] { return release; });
        lock.unlock();
        framing::send_string(_socket, "echo: " + _frame.text_.value_or(""));
      },
      Server::Limits{.workers_ = 2},
      [&](Poco::Net::StreamSocket&, const std::string& _text) {
        if (_text != "probe") return false;
        ++probes_seen;
        return true;
      });
  server.start();

  std::vector<std::unique_ptr<Poco::Net::StreamSocket>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(connect(server));
    framing::send_string(*held.back(), "hold " + std::to_string(i));
  }
  for (int i = 0; i < 50; ++i) {
    auto probe = connect(server);
    probe->setReceiveTimeout(Poco::Timespan(5, 0));
    framing::send_string(*probe, "probe");
    char c = 0;
    ASSERT_EQ(probe->receiveBytes(&c, 1), 0) << "probe " << i;
  }
  EXPECT_EQ(probes_seen.load(), 50);
  for (auto& socket : held) {
    EXPECT_FALSE(has_answer(*socket));
  }
  {
    const std::lock_guard<std::mutex> lock(mtx);
    release = true;
  }
  cv.notify_all();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(framing::recv_string(*held[i]),
              "echo: hold " + std::to_string(i));
  }
  EXPECT_TRUE(server.stop());
  EXPECT_EQ(server.open_connections(), 0u);
}

TEST(Server, StopClosesWhatWaitsAndEndsTheWorkers) {
  auto server = echo_server(Server::Limits{.workers_ = 2});
  std::vector<std::unique_ptr<Poco::Net::StreamSocket>> idle;
  for (int i = 0; i < 5; ++i) {
    idle.push_back(connect(*server));
  }
  EXPECT_EQ(ask(*server, "x"), "echo: x");
  EXPECT_TRUE(server->stop());
  EXPECT_EQ(server->open_connections(), 0u);
  for (auto& socket : idle) {
    char c;
    EXPECT_EQ(socket->receiveBytes(&c, 1), 0);
  }
}

TEST(Server, WorkersWaitingForTheirClientsLetOtherCommandsBeServed) {
  // A "wait" command reads a second string from its client before it
  // answers; the others answer at once.
  const auto server = waiting_echo_server(64, Server::Limits{.workers_ = 2});
  EXPECT_EQ(server->threads(), 2u);

  // More waiting commands than workers ...
  std::vector<std::unique_ptr<Poco::Net::StreamSocket>> waiting;
  for (int i = 0; i < 5; ++i) {
    waiting.push_back(connect(*server));
    framing::send_string(*waiting.back(), "wait " + std::to_string(i));
  }
  // ... and the others are served meanwhile, each by a further thread.
  for (int i = 0; i < 3; ++i) {
    auto socket = connect(*server);
    socket->setReceiveTimeout(Poco::Timespan(10, 0));
    framing::send_string(*socket, "x" + std::to_string(i));
    EXPECT_EQ(framing::recv_string(*socket), "echo: x" + std::to_string(i));
  }
  EXPECT_GE(server->threads(), 5u);
  for (const auto& socket : waiting) EXPECT_FALSE(has_answer(*socket));

  // The waiting ones are served once their clients send, and the threads
  // beyond the workers end.
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    framing::send_string(*waiting[i], "more");
    EXPECT_EQ(framing::recv_string(*waiting[i]),
              "echo: wait " + std::to_string(i) + " more");
  }
  for (int i = 0; i < 100 && server->threads() > 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(server->threads(), 2u);
  EXPECT_EQ(ask(*server, "y"), "echo: y");
  EXPECT_TRUE(server->stop());
  EXPECT_EQ(server->open_connections(), 0u);
}

TEST(Server, ABurstOfClientsWaitingOnEveryWorkerLeavesOtherCommandsServed) {
  // Several hundred connections at once, each a "wait" command whose client
  // then sends nothing (a transfer trickling on a slow link), on a server
  // of 16 workers; a command sent right after them is answered within a
  // second, as are the ones after it.
  constexpr int WAITING = 600;
  const auto server = waiting_echo_server(4096, Server::Limits{.workers_ = 16});

  std::vector<std::unique_ptr<Poco::Net::StreamSocket>> waiting;
  for (int i = 0; i < WAITING; ++i) {
    waiting.push_back(connect(*server));
    framing::send_string(*waiting.back(), "wait " + std::to_string(i));
  }
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto socket = connect(*server);
    socket->setReceiveTimeout(Poco::Timespan(10, 0));
    framing::send_string(*socket, "x" + std::to_string(i));
    EXPECT_EQ(framing::recv_string(*socket), "echo: x" + std::to_string(i));
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 1.0)
        << "command " << i << " behind " << WAITING << " waiting clients";
  }
  EXPECT_GE(server->threads(), static_cast<std::size_t>(WAITING));

  // Each waiting client is served once it sends, and the threads beyond the
  // workers end.
  for (int i = 0; i < WAITING; ++i) {
    framing::send_string(*waiting[i], "more");
  }
  for (int i = 0; i < WAITING; ++i) {
    EXPECT_EQ(framing::recv_string(*waiting[i]),
              "echo: wait " + std::to_string(i) + " more");
  }
  waiting.clear();
  for (int i = 0; i < 200 && server->threads() > 16; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(server->threads(), 16u);
  EXPECT_TRUE(server->stop());
  EXPECT_EQ(server->open_connections(), 0u);
}

}  // namespace
