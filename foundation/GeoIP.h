// The country of an IPv4 address, from a legacy binary country database ("ip58.dat"): a
// binary tree over the address bits, 6 bytes a record, whose leaves index the built-in tables
// of two-letter codes and country names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Guarded.h"

namespace morvane {

class TGeoIP {
 public:
  // Index 0 is the unknown country: code "??", empty name.
  static constexpr int kCountryCount = 246;

  TGeoIP() = default;
  TGeoIP(const TGeoIP&) = delete;
  TGeoIP& operator=(const TGeoIP&) = delete;

  // Replaces the open database by the file's search tree. A file that cannot be opened or read
  // throws std::system_error and leaves no database open. Safe while lookups run.
  void OpenDatabase(const std::string& FileName);

  // Whether the bytes can serve as a database: the first record is whole and each of its two
  // links leads to a country of the tables or to a record inside the bytes. A file of other
  // bytes (an error page, a cut-off download) fails already there.
  static bool HasSearchTree(std::string_view Tree);
  // The same of a file's bytes; false when it cannot be read.
  static bool FileHasSearchTree(const std::string& FileName);

  // Code and name of the address's country; an invalid text is looked up as 0.0.0.0. With no
  // database open, or where the tree gives no answer, the unknown country. Thread-safe.
  std::string GetCountryCode(const std::string& Address) const;
  std::string GetCountryName(const std::string& Address) const;

  // The country index found by walking from Record, testing the address bits from Bit (0..31)
  // down to 0: 0 when the walk ends without a leaf, a leaf lies beyond the tables, a record
  // lies past the end of the tree or Bit is out of range. Thread-safe.
  int SeekCountry(uint32_t Record, int Bit, uint32_t Address) const;

  // The address with the first part in the top byte; 0 for a text that is not valid.
  static uint32_t IPToNumber(const std::string& Address);
  // Four "."-separated parts, each trimmed, non-empty, decimal digits only, 0..255; leading
  // zeros allowed.
  static bool IsValidIPAddress(const std::string& Address);

 private:
  // The tree is read whole at open, since a read call per record would cost more than a whole
  // lookup may take. Replaced whole by OpenDatabase; a lookup keeps the tree it started with.
  // Null while no database is open.
  platform::Guarded<std::shared_ptr<const std::vector<uint8_t>>> tree_;
};

}  // namespace morvane
