// Files as the programs test and replace them. A replaced file changes in one step: the new
// one is written beside it and renamed over it, so a reader finds the old file or the new one,
// never part of one. Each replacement returns 0 or the errno that stopped it; on failure the old
// file stays and nothing is left beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Whether a file, not a folder, stands at the path (links followed).
bool FileExists(const std::string& path);

// The file's bytes, none when there is no file. False with the reason in error when it cannot
// be read or holds more than `limit` bytes.
bool ReadWholeFile(const std::string& path, std::uintmax_t limit, std::optional<std::string>& bytes,
                   std::string& error);

// The file at `path` replaced by one that holds the bytes, with the replaced file's permissions.
int ReplaceFileContents(const std::string& path, std::string_view bytes);
// The same with the given permissions, which the new file has from its creation on: a secret
// written 0600 is never readable by another account, not even for a moment.
int ReplaceFileContents(const std::string& path, std::string_view bytes, unsigned permissions);
// `target` replaced by a copy of `source`.
int CopyFileOver(const std::string& source, const std::string& target);
// `source` put in the place of `target` and gone from its own: renamed, or across file systems
// copied over `target` and then removed.
int MoveFileOver(const std::string& source, const std::string& target);

// Makes the folder (0700, parents as needed) when it is missing and says whether what a program
// of root finds in it can be trusted: "" when it is a folder of this program's account that no
// other account can write, else why not (another owner, writable by group or others, a link, not
// a folder, cannot be made). A folder refused is left as it is.
std::string MakePrivateFolder(const std::string& folder);

// Takes the group's and others' rights from an open file (one an older install made readable
// by all); false when they stay.
bool KeepToOwner(int fd);
// Makes the folder (parents as needed) when it is missing and takes the group's and others'
// rights from it, from one that was there too, so that none of them opens what it holds.
void MakeOwnersFolder(const std::string& folder);

}  // namespace platform
