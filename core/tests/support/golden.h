// Golden files of the tests: a text compared with a file under core/tests/data, or written there
// when VELMIO_UPDATE_GOLDEN is set (then review the diff before committing it).
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace velmio::golden {

inline std::string data_path(const std::string& name) { return std::string(VELMIO_TEST_DATA) + "/" + name; }

// The bytes of a file under core/tests/data; a missing file fails the test.
inline std::string data_text(const std::string& name) {
  std::ifstream in(data_path(name), std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Compares `text` with the file, or rewrites the file when asked to.
inline void expect_file(const std::string& name, const std::string& text) {
  const std::string path = data_path(name);
  if (std::getenv("VELMIO_UPDATE_GOLDEN") != nullptr) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out) << path;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << path << " (VELMIO_UPDATE_GOLDEN=1 writes it)";
  std::stringstream buffer;
  buffer << in.rdbuf();
  EXPECT_EQ(buffer.str(), text) << name;
}

// The golden files hold the indented form so a diff reads line by line; it differs from the
// compact form the host sends only by white space, and keys, escapes and numbers are the same.
template <class J>
std::string pretty(const J& j) {
  return j.dump(2, ' ', false, J::error_handler_t::replace) + "\n";
}

}  // namespace velmio::golden
