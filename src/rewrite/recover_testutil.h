#pragma once

// What the recovery's unit tests share: lines as the reader splits them,
// and the expected lines given to a walk.

#include <string>
#include <string_view>
#include <vector>

#include "rewrite/recover.h"

namespace recovertest {

class VecSource : public rewrite::LineSource {
 public:
  explicit VecSource(const std::vector<std::string>& lines, size_t from = 0)
      : lines_(lines), i_(from) {}
  bool Next(std::string_view& line) override {
    if (i_ >= lines_.size()) return false;
    line = lines_[i_++];
    return true;
  }

 private:
  const std::vector<std::string>& lines_;
  size_t i_;
};

struct RawLine {
  std::string Text;
  size_t Eol;
};

// Lines as the reader splits them: at CR LF, a lone CR or a lone LF.
inline std::vector<RawLine> SplitLines(const std::string& bytes) {
  std::vector<RawLine> out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t e = bytes.find_first_of("\r\n", pos);
    if (e == std::string::npos) {
      out.push_back({bytes.substr(pos), 0});
      break;
    }
    size_t n = bytes[e] == '\r' && e + 1 < bytes.size() && bytes[e + 1] == '\n' ? 2 : 1;
    out.push_back({bytes.substr(pos, e - pos), n});
    pos = e + n;
  }
  return out;
}

inline std::vector<std::string> Texts(const std::string& bytes) {
  std::vector<std::string> t;
  for (const RawLine& l : SplitLines(bytes)) t.push_back(l.Text);
  return t;
}

inline std::string Join(const std::vector<std::string>& lines, const char* eol = "\r\n") {
  std::string s;
  for (const std::string& l : lines) s += l + eol;
  return s;
}

}  // namespace recovertest
