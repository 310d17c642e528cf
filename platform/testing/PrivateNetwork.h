// A network of one test's own, inside tools/isolated: tests that change the machine's nftables
// rules or listen on fixed addresses must not see each other while ctest runs them at once.
#pragma once

#include <string>
#include <vector>

namespace platform::testing {

// Moves the calling thread, and every thread and process it starts afterwards, into a new
// network namespace with loopback up and the addresses (such as "10.250.0.80/32") on it, until
// the test ends: the next test of the same program starts in the network the program started
// in. Call it from the test's own thread before the test starts any thread. False with the
// reason in error.
bool EnterPrivateNetwork(const std::vector<std::string>& addresses, std::string& error);

// In that network, an adapter as tools/isolated makes one: "eth0" with the address (such as
// "10.250.0.2/24") and its veth peer "eth0peer", both up. False with the reason in error.
bool AddAdapter(const std::string& address, std::string& error);

}  // namespace platform::testing
