/*
 * Tests a UDP listener that hands each received datagram to one callback and each exception thrown
 * by that callback to another. The fixture's Received collects both under a mutex and lets the
 * test thread block until enough have arrived. Each test activates a listener on loopback, usually
 * with port 0 so the listener picks a free port that Port() then reports. A UdpClient sends to
 * that port. The tests check the order of delivery, the dropping of oversized datagrams, error
 * reporting, that Deactivate drains what has queued, and the failures of Activate.
 */
#include "logsvc/UdpListener.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/UdpClient.h"

namespace morvane::logsvc {
namespace {

using namespace std::chrono_literals;

// What a listener handed over, for the test thread to wait on.
class Received {
 public:
  void Add(std::string_view datagram) {
    std::lock_guard lock(mutex_);
    datagrams_.emplace_back(datagram);
    changed_.notify_all();
  }
  // The exception is rethrown only to read what() of a std::exception into errors_; the tests
  // compare these texts.
  void AddError(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      errors_.push_back(e.what());
    }
    changed_.notify_all();
  }
  // Blocks for up to ten seconds until at least the given counts have arrived, and returns false
  // on timeout, so tests can ASSERT on it instead of hanging.
  bool WaitFor(size_t datagrams, size_t errors = 0) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, 10s, [&] { return datagrams_.size() >= datagrams && errors_.size() >= errors; });
  }
  std::vector<std::string> Datagrams() {
    std::lock_guard lock(mutex_);
    return datagrams_;
  }
  std::vector<std::string> Errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> datagrams_;  // guarded by mutex_
  std::vector<std::string> errors_;     // guarded by mutex_
};

class UdpListenerTest : public ::testing::Test {
 protected:
  // Both callbacks capture this and write into received_, so the listener must be destroyed before
  // the fixture, as each test's local listener is.
  UdpListener MakeListener() {
    return UdpListener([this](std::string_view datagram) { received_.Add(datagram); },
                       [this](std::exception_ptr error) { received_.AddError(error); });
  }

  Received received_;
};

TEST_F(UdpListenerTest, HandsOverDatagramsInOrderAndDropsThoseLongerThanTheBuffer) {
  UdpListener listener = MakeListener();
  listener.Activate("127.0.0.1", 0);
  ASSERT_NE(listener.Port(), 0);
  UdpClient sender("127.0.0.1", listener.Port());
  // Each datagram is filled with 'a' + size % 26, so 100 bytes are all 'w' (100 % 26 = 22). The
  // sizes kMaxDatagramSize + 1 and 60000 exceed the buffer and are expected to be dropped, leaving
  // four of the six.
  const std::vector<size_t> sizes = {0, 1, kMaxDatagramSize, kMaxDatagramSize + 1, 60000, 100};
  for (size_t size : sizes) sender.Send(std::string(size, static_cast<char>('a' + size % 26)));

  ASSERT_TRUE(received_.WaitFor(4));
  std::vector<std::string> expected;
  for (size_t size : {size_t{0}, size_t{1}, kMaxDatagramSize, size_t{100}}) {
    expected.emplace_back(size, static_cast<char>('a' + size % 26));
  }
  EXPECT_EQ(received_.Datagrams(), expected);
  EXPECT_EQ(received_.Errors(), std::vector<std::string>{});
}

TEST_F(UdpListenerTest, AnErrorOfTheHandlerIsReportedAndTheNextDatagramStillComes) {
  UdpListener listener(
      [this](std::string_view datagram) {
        // Throwing for "bad" shows the exception going to the error callback while the following
        // "good" is still delivered.
        if (datagram == "bad") throw std::runtime_error("cannot take this");
        received_.Add(datagram);
      },
      [this](std::exception_ptr error) { received_.AddError(error); });
  listener.Activate("127.0.0.1", 0);
  UdpClient sender("127.0.0.1", listener.Port());
  sender.Send("bad");
  sender.Send("good");
  ASSERT_TRUE(received_.WaitFor(1, 1));
  EXPECT_EQ(received_.Datagrams(), std::vector<std::string>{"good"});
  EXPECT_EQ(received_.Errors(), std::vector<std::string>{"cannot take this"});
}

TEST_F(UdpListenerTest, DeactivateTakesEverythingThatHasArrivedThenFreesThePort) {
  std::promise<void> go;
  // The future is shared so the handler can wait on it once per datagram; after set_value every
  // wait returns at once.
  std::shared_future<void> held = go.get_future().share();
  UdpListener listener(
      [&](std::string_view datagram) {
        held.wait();  // the first datagram holds the listener while the rest queue up
        received_.Add(datagram);
      },
      [this](std::exception_ptr error) { received_.AddError(error); });
  listener.Activate("127.0.0.1", 0);
  const uint16_t port = listener.Port();
  UdpClient sender("127.0.0.1", port);
  constexpr int kDatagrams = 2000;
  // While the handler is stuck on the first datagram, the other 1999 wait in the socket's receive
  // queue.
  for (int i = 0; i < kDatagrams; ++i) sender.Send("line " + std::to_string(i));
  go.set_value();
  // Deactivate follows the release with no wait, yet all 2000 datagrams must have been handed
  // over, in order, when it returns.
  listener.Deactivate();

  std::vector<std::string> datagrams = received_.Datagrams();
  ASSERT_EQ(datagrams.size(), size_t{kDatagrams});
  for (int i = 0; i < kDatagrams; ++i) EXPECT_EQ(datagrams[i], "line " + std::to_string(i));
  EXPECT_FALSE(listener.Active());

  UdpListener again = MakeListener();
  // Binding the same port again succeeds only if Deactivate closed the socket.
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
    EXPECT_STREQ(error.what(),
                 ("Could not bind socket 127.0.0.1:" + taken + ": Address already in use").c_str());
  }
  EXPECT_FALSE(listener.Active());
  // Both values lie just outside the port range 0 to 65535, and each must be refused with
  // invalid_argument.
  for (int port : {-1, 65536}) {
    EXPECT_THROW(listener.Activate("127.0.0.1", port), std::invalid_argument) << port;
  }
  EXPECT_FALSE(listener.Active());
}

}  // namespace
}  // namespace morvane::logsvc
