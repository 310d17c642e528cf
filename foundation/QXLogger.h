// The ad blocker's daily file log: lines wait in memory and are appended ten at a time to
// "yy-mm-dd.txt" in the ad blocker's log folder; the rest is written when the program ends.
// Safe from any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace morvane {

class EInOutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The ad blocker's log folder (ending in "/"), created with its parents on every call and
// kept to its owner.
std::string GetQXLogDir();
// "yy-mm-dd.txt" of now.
std::string QXLogFileName();

// Adds "hh:nn:ss.zzz - " + the trimmed text and flushes once ten lines wait. Raises
// EInOutError when that flush fails; the lines then wait for the next try.
void QXLogAdd(std::string_view text);
// Appends the waiting lines to the day's file in one write and forgets them. Raises
// EInOutError when the file cannot be opened or written; the lines are kept.
void QXLogFlush();

// Module start: makes the folder and arranges the flush at program exit.
void StartQXLogger();
// Flushes what waits (errors swallowed); at program exit.
void StopQXLogger();

}  // namespace morvane
