// Reading a support zip back with libzip, as the tests check what QVHelp wrote.
#pragma once

#include <zip.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace morvane::testing {

// Every entry's name and text, decrypted with the password; throws std::runtime_error when the
// archive cannot be opened or an entry cannot be read with that password.
inline std::map<std::string, std::string> ReadZip(const std::string& file,
                                                  const std::string& password) {
  int error = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open(file.c_str(), ZIP_RDONLY, &error),
                                                         &zip_discard);
  if (!archive) throw std::runtime_error("cannot open " + file);
  std::map<std::string, std::string> entries;
  for (zip_int64_t index = 0; index < zip_get_num_entries(archive.get(), 0); ++index) {
    const auto at = static_cast<zip_uint64_t>(index);
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), at, 0, &stat) != 0) throw std::runtime_error("no stat");
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(
        zip_fopen_index_encrypted(archive.get(), at, 0, password.c_str()), &zip_fclose);
    if (!entry) throw std::runtime_error(zip_strerror(archive.get()));
    std::string text(stat.size, '\0');
    if (zip_fread(entry.get(), text.data(), text.size()) != static_cast<zip_int64_t>(stat.size)) {
      throw std::runtime_error(std::string("cannot read ") + stat.name);
    }
    entries[stat.name] = text;
  }
  return entries;
}

// Every entry's Unix mode as its external attributes hold it; 0 for an entry made elsewhere.
inline std::map<std::string, uint32_t> ReadZipModes(const std::string& file) {
  int error = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open(file.c_str(), ZIP_RDONLY, &error),
                                                         &zip_discard);
  if (!archive) throw std::runtime_error("cannot open " + file);
  std::map<std::string, uint32_t> modes;
  for (zip_int64_t index = 0; index < zip_get_num_entries(archive.get(), 0); ++index) {
    const auto at = static_cast<zip_uint64_t>(index);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive.get(), at, 0, &system, &attributes) != 0) {
      throw std::runtime_error("no attributes");
    }
    modes[zip_get_name(archive.get(), at, 0)] = system == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
  }
  return modes;
}

}  // namespace morvane::testing
