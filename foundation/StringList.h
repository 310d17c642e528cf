// The string list the programs load texts into: lines of single-byte text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane {

using TStringList = std::vector<std::string>;

// Splits a text into lines: CR LF, LF or CR ends a line, a zero byte ends the text, and a
// last line without an ending still counts.
void SetListText(TStringList& list, std::string_view text);
// The lines, each followed by CR LF.
std::string ListText(const TStringList& list);

// The first CR or LF in [from, to), or `to`.
const char* FindLineEnd(const char* from, const char* to);

// The lines SetListText gives, from a text handed over in pieces of any size, so that a long
// text never has to stand whole in memory. A line cut by the end of a piece is carried to the
// next, and so is a CR whose LF may begin it. Each line goes to `visit` as a view that lasts
// for the call.
class LineSplitter {
 public:
  template <class Visit>
  void Feed(std::string_view piece, Visit&& visit);
  // After the last piece: the last line, when it has no line end.
  template <class Visit>
  void Finish(Visit&& visit);

 private:
  std::string partial_;   // the start of a line that the last piece cut
  bool afterCR_ = false;  // the last piece ended in CR: an LF opening the next one ends no line
  bool ended_ = false;    // a zero byte ended the text
};

template <class Visit>
void LineSplitter::Feed(std::string_view piece, Visit&& visit) {
  if (ended_) return;
  if (size_t zero = piece.find('\0'); zero != std::string_view::npos) {
    piece = piece.substr(0, zero);
    ended_ = true;
  }
  if (afterCR_ && !piece.empty()) {
    if (piece.front() == '\n') piece.remove_prefix(1);
    afterCR_ = false;
  }
  while (!piece.empty()) {
    const size_t end =
        static_cast<size_t>(FindLineEnd(piece.data(), piece.data() + piece.size()) - piece.data());
    if (end == piece.size()) {
      partial_.append(piece);
      return;
    }
    if (partial_.empty()) {
      visit(piece.substr(0, end));
    } else {
      partial_.append(piece.substr(0, end));
      visit(std::string_view(partial_));
      partial_.clear();
    }
    size_t next = end + 1;
    if (piece[end] == '\r') {
      if (next == piece.size()) {
        afterCR_ = true;
      } else if (piece[next] == '\n') {
        ++next;
      }
    }
    piece.remove_prefix(next);
  }
}

template <class Visit>
void LineSplitter::Finish(Visit&& visit) {
  if (!partial_.empty()) visit(std::string_view(partial_));
  partial_.clear();
  afterCR_ = false;
  ended_ = true;
}

}  // namespace morvane
