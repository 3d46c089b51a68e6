/*
 * Checks the shell's embedded front end, the rule for which addresses count as its own pages, and
 * the script that carries the bridge token. The asset tests compress their content with brotli,
 * load the result as an AssetTable and ask it for paths, so they cover both what load refuses at
 * once and what shows up when an entry is unpacked. One test runs on the table built into the
 * program, and the address rules are tried in release and dev mode.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "shell/assets.h"
#include "shell/bridge_script.h"
#include "shell/our_page.h"
#include "shell/policy.h"

namespace velmio::shell {
namespace {

// Packs entries the way the build does, keeping the bytes alive for the table.
struct Packed {
  std::vector<std::vector<std::uint8_t>> bytes;
  std::vector<PackedAsset> table;

  // The recorded size is passed apart from the content so that a test can record a wrong one. A
  // failed assertion in here leaves this function and not the calling test.
  void add(const char* path, const char* mime, const std::string& content, std::size_t recorded_size) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    std::size_t n = out.size();
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                      reinterpret_cast<const std::uint8_t*>(content.data()), &n, out.data()));
    out.resize(n);
    bytes.push_back(std::move(out));
    // The data pointer stays null until span() sets it, so a table is taken through span() and not
    // read directly.
    table.push_back({path, mime, nullptr, n, recorded_size});
  }
  void add(const char* path, const char* mime, const std::string& content) { add(path, mime, content, content.size()); }
  // Entry i of the table belongs to buffer i. The result points into this object, which has to
  // outlive what is loaded from it, because entries are unpacked on request.
  std::span<const PackedAsset> span() {
    for (std::size_t i = 0; i < table.size(); ++i) table[i].packed = bytes[i].data();
    return table;
  }
};

TEST(Assets, ExactPathLookup) {
  Packed p;
  p.add("/index.html", "text/html", "<!doctype html><p>hi</p>");
  p.add("/assets/index-1a2b.js", "text/javascript", std::string(100000, 'x'));
  p.add("/empty.txt", "text/plain", "");
  auto loaded = AssetTable::load(p.span());
  // The message is evaluated only when the check fails, and then the variant holds the error text.
  ASSERT_TRUE(std::holds_alternative<AssetTable>(loaded)) << std::get<std::string>(loaded);
  const auto& table = std::get<AssetTable>(loaded);

  struct Case {
    const char* path;
    const char* mime;  // nullptr: not found
  };
  // The query and the fragment are cut off before the lookup, and "/" stands for the index page,
  // so "/?panel" finds /index.html. The rest is compared exactly: letter case counts, ".." is not
  // resolved and the leading slash is required.
  const Case cases[] = {
      {"/", "text/html"},
      {"/index.html", "text/html"},
      {"/?panel", "text/html"},
      {"/index.html?panel#top", "text/html"},
      {"/assets/index-1a2b.js", "text/javascript"},
      {"/empty.txt", "text/plain"},
      {"/assets/index-1a2b.JS", nullptr},
      {"/assets/", nullptr},
      {"/assets/../index.html", nullptr},
      {"index.html", nullptr},
      {"/missing.css", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto a = table.find(c.path);
    if (c.mime == nullptr) {
      EXPECT_FALSE(a.has_value()) << c.path;
      EXPECT_EQ(table.entry(c.path), nullptr) << c.path;
    } else {
      ASSERT_TRUE(a.has_value()) << c.path;
      EXPECT_EQ(a->mime, c.mime) << c.path;
    }
  }
  EXPECT_EQ(table.find("/assets/index-1a2b.js")->bytes, std::string(100000, 'x'));
  // An empty file is found with empty bytes, which differs from not being found.
  EXPECT_EQ(table.find("/empty.txt")->bytes, "");
}

TEST(Assets, DamagedTablesAreRefused) {
  {
    Packed p;
    // The text has 12 bytes. A size that is off in either direction is refused, and the error
    // names the entry.
    p.add("/index.html", "text/html", "<p>hello</p>", 11);  // unpacks one byte longer
    auto r = AssetTable::load(p.span());
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_NE(std::get<std::string>(r).find("/index.html"), std::string::npos);
  }
  {
    Packed p;
    p.add("/index.html", "text/html", "<p>hello</p>", 13);  // one byte short
    EXPECT_TRUE(std::holds_alternative<std::string>(AssetTable::load(p.span())));
  }
  {
    Packed p;
    p.add("/index.html", "text/html", "<p>hello</p>");
    // The recorded size is right here, so the refusal has to come from the changed bytes.
    p.bytes[0][p.bytes[0].size() / 2] ^= 0x5a;  // damaged brotli stream
    p.bytes[0].back() ^= 0xff;
    EXPECT_TRUE(std::holds_alternative<std::string>(AssetTable::load(p.span())));
  }
  {
    // Both entries unpack, but one path may appear only once, or a lookup would have two answers.
    Packed p;
    p.add("/index.html", "text/html", "a");
    p.add("/index.html", "text/html", "b");
    EXPECT_TRUE(std::holds_alternative<std::string>(AssetTable::load(p.span())));
  }
  {
    Packed p;
    p.add("/app.js", "text/javascript", "a");
    EXPECT_TRUE(std::holds_alternative<std::string>(AssetTable::load(p.span())));  // no index.html
  }
}

// Only the first page is unpacked at start; another damaged entry loads, and is refused each time
// it is asked for while its neighbours still unpack.
TEST(Assets, AnEntryIsUnpackedWhenAskedFor) {
  Packed p;
  p.add("/index.html", "text/html", "<p>hello</p>");
  p.add("/assets/late.js", "text/javascript", "late()", 7);  // one byte short
  p.add("/assets/index-1a2b.js", "text/javascript", std::string(5000, 'y'));
  auto loaded = AssetTable::load(p.span());
  ASSERT_TRUE(std::holds_alternative<AssetTable>(loaded)) << std::get<std::string>(loaded);
  const auto& table = std::get<AssetTable>(loaded);
  EXPECT_EQ(table.size(), 3u);
  const PackedAsset* late = table.entry("/assets/late.js");
  ASSERT_NE(late, nullptr);
  // The same damage shows through the direct unpack and through find, while entry() above still
  // returns the row.
  EXPECT_FALSE(AssetTable::unpack(*late).has_value());
  EXPECT_FALSE(table.find("/assets/late.js").has_value());
  EXPECT_EQ(damaged_entry(*late), "the embedded front end is damaged: /assets/late.js does not unpack to its size");
  // Asked twice, after the damaged neighbour was refused, to show that neither an earlier request
  // nor a failure spoils a later one.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(table.find("/assets/index-1a2b.js")->bytes, std::string(5000, 'y'));
}

TEST(Assets, TheBuiltTableUnpacksWithThePolicyInItsPage) {
  auto loaded = AssetTable::load(packed_assets());
  ASSERT_TRUE(std::holds_alternative<AssetTable>(loaded)) << std::get<std::string>(loaded);
  const auto& table = std::get<AssetTable>(loaded);
  const auto page = table.find("/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->mime, "text/html");
  // A policy given in a meta element does not cover what comes before it, so the search includes
  // the head tag to prove that the policy stands first.
  EXPECT_NE(page->bytes.find("<head><meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(kReleasePolicy) + "\">"),
            std::string::npos)
      << page->bytes;
  ASSERT_TRUE(table.find("/assets/start.js").has_value());
  EXPECT_EQ(table.find("/assets/start.js")->mime, "text/javascript");
  EXPECT_EQ(table.find("/assets/page.css")->mime, "text/css");
}

TEST(OurPage, Rules) {
  struct Case {
    const char* url;
    bool release;
    bool dev;
  };
  // Scheme and host match in any letter case. One "blob:" is taken off and the address inside is
  // judged again, but a second one is refused, and so is about:blank inside a blob. Dev mode adds
  // a single origin, where scheme, host and port must all match: port 5178, https and the name
  // localhost fail.
  const Case cases[] = {
      {"zibbo://localhost/", true, true},
      {"zibbo://localhost/index.html?panel", true, true},
      {"ZIBBO://LOCALHOST/x", true, true},
      {"zibbo://otherhost/", false, false},
      {"zibbo:///index.html", false, false},
      {"blob:zibbo://localhost/6f1c7a2e-1111-2222-3333-444455556666", true, true},
      {"blob:blob:zibbo://localhost/abc", false, false},
      {"blob:https://example.com/abc", false, false},
      {"blob:not a url", false, false},
      {"about:blank", true, true},
      {"about:srcdoc", true, true},
      {"about:config", false, false},
      {"blob:about:blank", false, false},
      {"http://127.0.0.1:5177/", false, true},
      {"http://127.0.0.1:5177/src/main.tsx", false, true},
      {"https://127.0.0.1:5177/", false, false},
      {"http://127.0.0.1:5178/", false, false},
      {"http://localhost:5177/", false, false},
      {"blob:http://127.0.0.1:5177/abc", false, true},
      {"http://127.0.0.1/x", false, false},
      {"https://example.com/", false, false},
      {"file:///etc/passwd", false, false},
      {"data:text/html,<p>x</p>", false, false},
      {"javascript:alert(1)", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(our_page(c.url, false), c.release) << c.url << " (release)";
    EXPECT_EQ(our_page(c.url, true), c.dev) << c.url << " (dev)";
  }
}

TEST(BridgeScript, TheTokenSitsOnlyInTheTopLevelOfTheScript) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string script = bridge_script("main", token);
  // Once, in its declaration; every function reads the variable, so no function's text (which a
  // page can read through toString) holds it.
  const auto first = script.find(token);
  ASSERT_NE(first, std::string::npos);
  // Searching from one past the first hit finds a second copy anywhere later in the script.
  EXPECT_EQ(script.find(token, first + 1), std::string::npos);
  EXPECT_NE(script.find("const token = \"" + token + "\";"), std::string::npos);
  EXPECT_NE(script.find("const label = \"main\";"), std::string::npos);
}

}  // namespace
}  // namespace velmio::shell
