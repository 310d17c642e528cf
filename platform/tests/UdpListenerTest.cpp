/*
 * Tests of UdpListener: it binds an IPv4 address and port, hands each datagram with its sender and
 * mark to a handler on its own thread, and passes the handler's errors to a second handler.
 * Received gathers what the handlers report under a mutex and wakes the test thread, which waits
 * on counts with a timeout. Several tests hold the handler on a shared future so that datagrams
 * queue up behind it, which fixes the order they are checked in.
 */
#include "platform/UdpListener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/testing/UdpReceiver.h"
#include "platform/testing/UdpSend.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::SendDatagram;

// What a listener handed over, for the test thread to wait on.
class Received {
 public:
  // Called on the listener's thread; each datagram, sender and mark go in at the same index, so
  // the three lists stay aligned. A default from gives the text of the zero address.
  void Add(std::string_view datagram, const sockaddr_in& from = {}, std::uint32_t mark = 0) {
    std::lock_guard lock(mutex_);
    datagrams_.emplace_back(datagram);
    char address[INET_ADDRSTRLEN] = "";
    // INET_ADDRSTRLEN is room for the longest dotted IPv4 text and its terminator.
    inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
    senders_.emplace_back(address);
    marks_.push_back(mark);
    changed_.notify_all();
  }
  // Only an error derived from std::exception is caught and recorded by its what() text; any other
  // leaves AddError by the rethrow.
  void AddError(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      errors_.push_back(e.what());
    }
    changed_.notify_all();
  }
  // Counts are minimums, so extra datagrams or errors do not fail the wait; it returns false only
  // when 10 s pass without both counts reached.
  bool WaitFor(size_t datagrams, size_t errors = 0) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, 10s, [&] { return datagrams_.size() >= datagrams && errors_.size() >= errors; });
  }
  std::vector<std::string> Datagrams() {
    std::lock_guard lock(mutex_);
    return datagrams_;
  }
  std::vector<std::string> Senders() {
    std::lock_guard lock(mutex_);
    return senders_;
  }
  std::vector<std::uint32_t> Marks() {
    std::lock_guard lock(mutex_);
    return marks_;
  }
  std::vector<std::string> Errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> datagrams_;  // guarded by mutex_
  std::vector<std::string> senders_;    // guarded by mutex_, the address of each
  std::vector<std::uint32_t> marks_;    // guarded by mutex_
  std::vector<std::string> errors_;     // guarded by mutex_
};

// Each listener made here writes to the fixture's Received, so one test's listeners share one
// record.
class UdpListenerTest : public ::testing::Test {
 protected:
  UdpListener MakeListener() {
    return UdpListener([this](std::string_view datagram, const sockaddr_in& from,
                              std::uint32_t mark) { received_.Add(datagram, from, mark); },
                       [this](std::exception_ptr error) { received_.AddError(error); });
  }

  Received received_;
};

// Datagrams larger than kMaxDatagramSize vanish without an error, and the others keep their send
// order.
TEST_F(UdpListenerTest, HandsOverDatagramsInOrderAndDropsThoseLongerThanTheBuffer) {
  UdpListener listener = MakeListener();
  // Port 0 lets the system choose a free port, read back with Port().
  listener.Activate("127.0.0.1", 0);
  ASSERT_NE(listener.Port(), 0);
  const std::vector<size_t> sizes = {0, 1, kMaxDatagramSize, kMaxDatagramSize + 1, 60000, 100};
  for (size_t size : sizes) {
    SendDatagram("127.0.0.1", listener.Port(),
                 std::string(size, static_cast<char>('a' + size % 26)));
  }

  // Four of the six sizes fit the buffer: kMaxDatagramSize + 1 and 60000 are dropped.
  ASSERT_TRUE(received_.WaitFor(4));
  std::vector<std::string> expected;
  for (size_t size : {size_t{0}, size_t{1}, kMaxDatagramSize, size_t{100}}) {
    expected.emplace_back(size, static_cast<char>('a' + size % 26));
  }
  EXPECT_EQ(received_.Datagrams(), expected);
  EXPECT_EQ(received_.Errors(), std::vector<std::string>{});
}

TEST_F(UdpListenerTest, EachDatagramComesWithItsSenderAndMark) {
  // Sending from foreign addresses needs the isolated network, so the test is skipped elsewhere.
  if (!testing::InIsolatedNetwork()) GTEST_SKIP() << "sends from foreign addresses";
  UdpListener listener = MakeListener();
  listener.Activate("0.0.0.0", 0);
  SendDatagram("127.0.0.1", listener.Port(), "from loopback");
  // The fourth argument is the source address the datagram claims, which the listener must report
  // as its sender.
  SendDatagram("10.250.0.2", listener.Port(), "from afar", "192.0.2.77");
  FileDescriptor marked(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // The mark set on the sending socket must arrive unchanged; the unmarked datagrams report 0.
  const std::uint32_t mark = 0x4d4f5230;
  ASSERT_EQ(setsockopt(marked.get(), SOL_SOCKET, SO_MARK, &mark, sizeof mark), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(listener.Port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(sendto(marked.get(), "marked", 6, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 6);
  ASSERT_TRUE(received_.WaitFor(3));
  EXPECT_EQ(received_.Datagrams(),
            (std::vector<std::string>{"from loopback", "from afar", "marked"}));
  EXPECT_EQ(received_.Senders(),
            (std::vector<std::string>{"127.0.0.1", "192.0.2.77", "127.0.0.1"}));
  EXPECT_EQ(received_.Marks(), (std::vector<std::uint32_t>{0, 0, mark}));
}

TEST_F(UdpListenerTest, AnErrorOfTheHandlerIsReportedAndTheNextDatagramStillComes) {
  UdpListener listener(
      [this](std::string_view datagram, const sockaddr_in&, std::uint32_t) {
        // A throwing handler must not stop the listener: the error goes to the error handler and
        // "good" is still delivered.
        if (datagram == "bad") throw std::runtime_error("cannot take this");
        received_.Add(datagram);
      },
      [this](std::exception_ptr error) { received_.AddError(error); });
  listener.Activate("127.0.0.1", 0);
  SendDatagram("127.0.0.1", listener.Port(), "bad");
  SendDatagram("127.0.0.1", listener.Port(), "good");
  ASSERT_TRUE(received_.WaitFor(1, 1));
  EXPECT_EQ(received_.Datagrams(), std::vector<std::string>{"good"});
  EXPECT_EQ(received_.Errors(), std::vector<std::string>{"cannot take this"});
}

TEST_F(UdpListenerTest, EachRunOfDatagramsIsFollowedByTheRunEndHandler) {
  std::promise<void> go;
  std::shared_future<void> held = go.get_future().share();
  // Touched only on the listener's thread, so it needs no lock.
  int runs = 0;  // the listener's thread only
  UdpListener listener(
      [&](std::string_view datagram, const sockaddr_in&, std::uint32_t) {
        received_.Add(datagram);
        // While the handler waits here the other three are sent, so they queue behind "first".
        if (datagram == "first") held.wait();  // the rest queue up meanwhile
      },
      [this](std::exception_ptr error) { received_.AddError(error); },
      [&] {
        received_.Add("end");
        // Only the first run's end throws; the error is reported and the next run still ends with
        // "end".
        if (++runs == 1) throw std::runtime_error("cannot end this run");
      });
  listener.Activate("127.0.0.1", 0);
  SendDatagram("127.0.0.1", listener.Port(), "first");
  ASSERT_TRUE(received_.WaitFor(1));
  for (const char* datagram : {"second", "third", "fourth"}) {
    SendDatagram("127.0.0.1", listener.Port(), datagram);
  }
  go.set_value();

  // Expected: "first" alone makes the first run, as the rest were sent after it was taken; the
  // three queued datagrams then make one run.
  ASSERT_TRUE(received_.WaitFor(6, 1));
  EXPECT_EQ(received_.Datagrams(),
            (std::vector<std::string>{"first", "end", "second", "third", "fourth", "end"}));
  EXPECT_EQ(received_.Errors(), std::vector<std::string>{"cannot end this run"});
}

TEST_F(UdpListenerTest, DeactivateTakesEverythingThatHasArrivedThenFreesThePort) {
  std::promise<void> go;
  std::shared_future<void> held = go.get_future().share();
  UdpListener listener(
      [&](std::string_view datagram, const sockaddr_in&, std::uint32_t) {
        // Every handler call waits, so all 2000 datagrams are sent before any is taken.
        held.wait();  // the first datagram holds the listener while the rest queue up
        received_.Add(datagram);
      },
      [this](std::exception_ptr error) { received_.AddError(error); });
  listener.Activate("127.0.0.1", 0);
  const uint16_t port = listener.Port();
  constexpr int kDatagrams = 2000;
  for (int i = 0; i < kDatagrams; ++i) SendDatagram("127.0.0.1", port, "line " + std::to_string(i));
  go.set_value();
  // Deactivate must first hand over every datagram that has arrived, in order, and only then close
  // the socket.
  listener.Deactivate();

  std::vector<std::string> datagrams = received_.Datagrams();
  ASSERT_EQ(datagrams.size(), size_t{kDatagrams});
  for (int i = 0; i < kDatagrams; ++i) EXPECT_EQ(datagrams[i], "line " + std::to_string(i));
  EXPECT_FALSE(listener.Active());

  UdpListener again = MakeListener();
  // The same port binds again at once, so Deactivate really released it.
  EXPECT_NO_THROW(again.Activate("127.0.0.1", port));
}

TEST_F(UdpListenerTest, ActivateFailures) {
  UdpListener holder = MakeListener();
  holder.Activate("127.0.0.1", 0);
  const std::string taken = std::to_string(holder.Port());

  UdpListener listener = MakeListener();
  try {
    listener.Activate("127.0.0.1", holder.Port());
    ADD_FAILURE() << "bound a taken port";
  } catch (const std::system_error& error) {
    // The message names the address and port and ends with the system's error text.
    EXPECT_STREQ(error.what(),
                 ("Could not bind socket 127.0.0.1:" + taken + ": Address already in use").c_str());
  }
  EXPECT_FALSE(listener.Active());
  // Ports outside 0 to 65535 are rejected with invalid_argument before any bind, and the listener
  // stays inactive.
  for (int port : {-1, 65536}) {
    EXPECT_THROW(listener.Activate("127.0.0.1", port), std::invalid_argument) << port;
  }
  EXPECT_FALSE(listener.Active());
}

}  // namespace
}  // namespace platform
