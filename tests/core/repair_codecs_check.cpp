// Reads what make_codecs.py --list says of Python's codecs, a line a
// sequence ("D CODEC BYTES POINTS": the bytes decode to the code points;
// "E CODEC POINTS BYTES": the text encodes to the bytes), and checks each
// against the repair's codecs, but "?" and U+FFFD, which encode as holes.
// Exits 1 on the first twenty that differ.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/repair/codecs.h"

namespace {

std::vector<repair::unit> bytes_of(const std::string& hex) {
  std::vector<repair::unit> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<repair::unit>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::u32string points_of(const std::string& list) {
  std::u32string out;
  std::stringstream in(list);
  std::string point;
  while (std::getline(in, point, ','))
    out.push_back(static_cast<char32_t>(std::stoul(point, nullptr, 16)));
  return out;
}

bool codec_of(const std::string& name, repair::codec& out) {
  for (int n = 0; n < repair::codecs; ++n) {
    if (repair::codec_name(static_cast<repair::codec>(n)) == name) {
      out = static_cast<repair::codec>(n);
      return true;
    }
  }
  return false;
}

}  // namespace

int main() {
  std::string line;
  long checked = 0;
  int differ = 0;
  repair::encoded encoded;
  repair::decoded decoded;
  while (std::getline(std::cin, line) && differ < 20) {
    std::stringstream fields(line);
    std::string kind, name, from, to;
    fields >> kind >> name >> from >> to;
    repair::codec codec{};
    if (!codec_of(name, codec)) {
      std::cerr << "no codec " << name << "\n";
      return 1;
    }
    bool same = false;
    if (kind == "D") {
      const std::vector<repair::unit> units = bytes_of(from);
      same = repair::decode_as(codec, units, decoded) &&
             std::u32string(decoded.text.begin(), decoded.text.end()) == points_of(to);
    } else {
      const std::u32string text = points_of(from);
      // "?" and U+FFFD encode as the holes they may stand for.
      if (text == U"?" || text == U"\uFFFD") continue;
      same = repair::encode_as(codec, text, encoded) &&
             std::vector<repair::unit>(encoded.units.begin(), encoded.units.end()) == bytes_of(to);
    }
    ++checked;
    if (!same) {
      ++differ;
      std::cerr << "differs: " << line << "\n";
    }
  }
  std::cout << checked << " sequences checked, " << differ << " differ\n";
  return differ == 0 && checked > 0 ? 0 : 1;
}
