// Reads one URL per line from standard input and prints, per line,
// "ok <href>" or "err <description>". Lines are escaped so that any text can
// be given: "\\" is a backslash, "\t", "\n", "\r" are tab and newlines and
// "\xHH" is the byte HH; other backslashes stand for themselves.
#include <iostream>
#include <string>

#include "orvik/url/url.hpp"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      out += line[i];
      continue;
    }
    const char next = line[i + 1];
    if (next == '\\' || next == 't' || next == 'n' || next == 'r') {
      out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
      ++i;
    } else if (next == 'x' && i + 3 < line.size() && hex_value(line[i + 2]) >= 0 &&
               hex_value(line[i + 3]) >= 0) {
      out += static_cast<char>(hex_value(line[i + 2]) * 16 + hex_value(line[i + 3]));
      i += 3;
    } else {
      out += '\\';
    }
  }
  return out;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto result = orvik::url::parse(unescape(line));
    if (result) {
      std::cout << "ok " << result->href() << '\n';
    } else {
      std::cout << "err " << result.error().description() << '\n';
    }
  }
  return 0;
}
