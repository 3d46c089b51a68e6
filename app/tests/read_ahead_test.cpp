/*
 * Checks the two steps that choose which files to read ahead. mapped_files turns the text of a
 * process's memory map into a list of paths, and read_ahead_list takes such a list and orders it
 * by size through a size function. The second test swaps the disk for a table of made-up sizes.
 */
#include "shell/read_ahead.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace velmio::shell {
namespace {

TEST(ReadAhead, TheMappedFilesOnceEach) {
  // The program is mapped twice but must be listed once; the heap, the nameless mapping, the
  // deleted memfd and the vdso have no file to read. The font's path holds a space, so a path runs
  // to the end of its line.
  const std::string maps =
      "55e1ea7f8000-55e1ea7fa000 r--p 00000000 fe:00 247498                     /usr/bin/velmio\n"
      "55e1ea7fa000-55e1ea800000 r-xp 00002000 fe:00 247498                     /usr/bin/velmio\n"
      "55e1eb000000-55e1eb021000 rw-p 00000000 00:00 0                          [heap]\n"
      "7f0000000000-7f0000021000 rw-p 00000000 00:00 0 \n"
      "7f1000000000-7f1000100000 r--p 00000000 fe:00 1234                       /usr/lib/x/libwebkit2gtk-4.1.so.0\n"
      "7f2000000000-7f2000001000 rw-s 00000000 00:01 99                         /memfd:wayland-shm (deleted)\n"
      "7f3000000000-7f3000001000 r--p 00000000 fe:00 77                         /usr/share/fonts/a font.ttf\n"
      "7ffd00000000-7ffd00002000 r-xp 00000000 00:00 0                          [vdso]";
  EXPECT_EQ(mapped_files(maps), (std::vector<std::string>{"/usr/bin/velmio", "/usr/lib/x/libwebkit2gtk-4.1.so.0",
                                                          "/usr/share/fonts/a font.ttf"}));
  EXPECT_TRUE(mapped_files("").empty());
  EXPECT_TRUE(mapped_files("garbage without fields\n").empty());
}

std::map<std::string, std::int64_t>* g_sizes = nullptr;

// Answers -1 for a path not in the table, which stands for a file that is gone.
std::int64_t size_of(const std::string& path) {
  const auto it = g_sizes->find(path);
  return it == g_sizes->end() ? -1 : it->second;
}

TEST(ReadAhead, TheLargeFilesLargestFirstAndTheWebPrograms) {
  std::map<std::string, std::int64_t> sizes = {
      {"/usr/bin/velmio", 27},
      {"/lib/libwebkit2gtk-4.1.so.0", 92},
      {"/lib/libflite_voice.so.1", 4},
      {"/lib/libicudata.so.72", 30},
      {"/lib/webkit2gtk-4.1/WebKitWebProcess", 1},  // small, but the web process runs it
      // no WebKitNetworkProcess beside it: left out
  };
  g_sizes = &sizes;
  // With 8 as the smallest size, the voice library (4) drops out, and so does the missing file
  // (-1).
  const std::vector<std::string> mapped = {"/usr/bin/velmio", "/lib/libflite_voice.so.1", "/lib/libwebkit2gtk-4.1.so.0",
                                           "/lib/libicudata.so.72", "/gone/libx.so"};
  EXPECT_EQ(read_ahead_list(mapped, 8, size_of),
            (std::vector<std::string>{"/lib/libwebkit2gtk-4.1.so.0", "/lib/libicudata.so.72", "/usr/bin/velmio",
                                      "/lib/webkit2gtk-4.1/WebKitWebProcess"}));
  EXPECT_TRUE(read_ahead_list({}, 8, size_of).empty());
}

}  // namespace
}  // namespace velmio::shell
