// The line grammar of the filter list files: which list each line fills, decided by the kind
// at its start and by the file's name; and the control lines meant for one machine.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "filtersvc/lists/FilterLists.h"
#include "filtersvc/lists/ListControls.h"

namespace morvane {

class DataFileLines;

// What a list file's path decides.
struct FilterListFileKind {
  std::string name;            // file name without folder and extension
  std::string categorySuffix;  // GetCategorySuffix of the name; empty for no category file
  bool allowList = false;      // the path, lower-cased, contains "qvallow.dat"
  bool blockList = false;      // ... "qvblock.dat"

  static FilterListFileKind FromPath(std::string_view path);
};

// Files every line of a list file's decoded text into the lists, in file order; control lines
// for this machine are recorded in `controls`, not applied. Raises on a fault while filing;
// the lines filed before it stay.
void FileFilterListText(std::string_view path, std::string_view text, TFilterListsBuilder& lists,
                        TListControls& controls);
// The same for a list file read from disk a chunk at a time, checked whole when it was opened.
// Raises as FileFilterListText, and EDataFileError when the file no longer reads as it did.
void FileFilterListFile(std::string_view path, const DataFileLines& file,
                        TFilterListsBuilder& lists, TListControls& controls);
// Opens a list file, checking it whole, and files its lines into `counter` (a
// TFilterListsBuilder::Counter()) as the check reads them. Raises EDataFileError as opening does.
std::unique_ptr<DataFileLines> OpenFilterListFile(const std::string& path,
                                                  TFilterListsBuilder& counter);

}  // namespace morvane
