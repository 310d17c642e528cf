#include "filtersvc/web/PageTextSet.h"

#include <algorithm>
#include <cstring>

#include "filtersvc/lists/FilterText.h"

namespace morvane {
namespace {

constexpr size_t kKeySize = sizeof(uint32_t);
constexpr unsigned kFilterBits = 16;

uint32_t Load(const char* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

uint32_t Slot(uint32_t bytes) {
  return (bytes * 0x9E3779B1u) >> (32 - kFilterBits);
}

}  // namespace

PageTextSet::PageTextSet(const std::vector<std::string>& texts)
    : filter_((size_t{1} << kFilterBits) / 64) {
  texts_.reserve(texts.size());
  for (const std::string& entry : texts) {
    Text text;
    text.folded = entry;
    for (char& c : text.folded) c = FoldCase(c);
    for (size_t begin = 0; begin < text.folded.size();) {
      size_t end = text.folded.find('?', begin);
      if (end == std::string::npos) end = text.folded.size();
      if (end - begin > text.anchorSize) {
        text.anchor = begin;
        text.anchorSize = end - begin;
      }
      begin = end + 1;
    }
    const auto index = static_cast<uint32_t>(texts_.size());
    if (text.anchorSize >= kKeySize) {
      const uint32_t bytes = Load(text.folded.data() + text.anchor);
      keys_.push_back({bytes, index});
      filter_[Slot(bytes) / 64] |= uint64_t{1} << (Slot(bytes) % 64);
    } else if (!text.folded.empty()) {
      shortOnes_.push_back(index);
    }
    texts_.push_back(std::move(text));
  }
  std::sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) {
    return a.bytes != b.bytes ? a.bytes < b.bytes : a.text < b.text;
  });
}

bool PageTextSet::FitsAt(const Text& text, std::string_view page, size_t start) {
  if (start > page.size() || text.folded.size() > page.size() - start) return false;
  for (size_t i = 0; i < text.folded.size(); ++i) {
    if (text.folded[i] != '?' && text.folded[i] != page[start + i]) return false;
  }
  return true;
}

std::optional<size_t> PageTextSet::FirstIn(const FoldedPage& page) const {
  const std::string_view folded = page.folded();
  size_t best = texts_.size();
  if (!keys_.empty() && folded.size() >= kKeySize) {
    const char* data = folded.data();
    const size_t last = folded.size() - kKeySize;
    for (size_t at = 0; at <= last && best != 0; ++at) {
      const uint32_t bytes = Load(data + at);
      const uint32_t slot = Slot(bytes);
      if ((filter_[slot / 64] >> (slot % 64) & 1) == 0) continue;
      auto key = std::lower_bound(keys_.begin(), keys_.end(), bytes,
                                  [](const Key& k, uint32_t b) { return k.bytes < b; });
      for (; key != keys_.end() && key->bytes == bytes && key->text < best; ++key) {
        const Text& text = texts_[key->text];
        if (at >= text.anchor && FitsAt(text, folded, at - text.anchor)) best = key->text;
      }
    }
  }
  for (uint32_t index : shortOnes_) {
    if (index >= best) break;
    if (page.ContainsWild(texts_[index].folded)) {
      best = index;
      break;
    }
  }
  if (best == texts_.size()) return std::nullopt;
  return best;
}

}  // namespace morvane
