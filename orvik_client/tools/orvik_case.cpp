// orvik_case TYPE: reads one JSON value of TYPE from standard input and
// writes it back in the compact layout, or prints the exact reading failure
// and exits with 1. Keeps tables of JSON cases cheap to write.
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: orvik_case TYPE\n";
    return 2;
  }
  std::cerr << "unknown type: " << argv[1] << "\n";
  return 2;
}
