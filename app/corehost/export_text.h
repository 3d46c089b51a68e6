// The write-out the build's JSON exporters share: the text to the file named by the first
// argument, or to standard output without one. Exit status 0 when written, 1 when the file failed.
#pragma once

#include <fstream>
#include <iostream>
#include <string>

namespace velmio::corehost {

inline int export_text(int argc, char** argv, const std::string& text) {
  if (argc < 2) {
    std::cout << text;
    return 0;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << text;
  return file ? 0 : 1;
}

}  // namespace velmio::corehost
