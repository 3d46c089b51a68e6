// A throw-away GnuPG home for tests that prove keys against the real peer: gpg runs in batch
// mode with its own --homedir under /tmp (short, for the agent's socket path), and the daemons it
// started are stopped and the folder removed when the home goes.
//
// Every argument is the test's own text, single-quoted for the shell.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmio::testing {

class GpgHome {
 public:
  GpgHome() {
    char dir[] = "/tmp/vgpg-XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    dir_ = dir;
  }
  ~GpgHome() {
    (void)std::system(("gpgconf --homedir " + quote(dir_.string()) + " --kill all >/dev/null 2>&1").c_str());
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  GpgHome(const GpgHome&) = delete;
  GpgHome& operator=(const GpgHome&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  struct Run {
    int status = -1;
    std::string out;
    std::string err;
  };

  // gpg with the home's options, then `args`; `input` on standard input.
  Run gpg(const std::vector<std::string>& args, std::string_view input = {}) const {
    const auto in = dir_ / "in", out = dir_ / "out", err = dir_ / "err";
    {
      std::ofstream f(in, std::ios::binary | std::ios::trunc);
      f << input;
    }
    std::string cmd = "gpg --homedir " + quote(dir_.string()) + " --batch --no-tty --pinentry-mode loopback";
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " <" + quote(in.string()) + " >" + quote(out.string()) + " 2>" + quote(err.string());
    Run r;
    r.status = std::system(cmd.c_str());
    r.out = read(out);
    r.err = read(err);
    return r;
  }

  // gpg that must succeed; its standard output.
  std::string ok(const std::vector<std::string>& args, std::string_view input = {}) const {
    Run r = gpg(args, input);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  // Makes a key (the passphrase protects it when not empty); its fingerprint. `extra` goes before
  // the command, such as {"--faked-system-time", "20200101T000000!"} or digest options.
  std::string make(const std::string& user_id, const std::string& algo, const std::string& usage,
                   const std::string& expire = "never", const std::string& passphrase = "",
                   std::vector<std::string> extra = {}) const {
    extra.insert(extra.end(), {"--passphrase", passphrase, "--quick-gen-key", user_id, algo, usage, expire});
    ok(extra);
    return last_fingerprint(user_id);
  }

  void add_subkey(const std::string& fpr, const std::string& algo, const std::string& usage,
                  const std::string& expire = "never", const std::string& passphrase = "",
                  std::vector<std::string> extra = {}) const {
    extra.insert(extra.end(), {"--passphrase", passphrase, "--quick-add-key", fpr, algo, usage, expire});
    ok(extra);
  }

  std::string fingerprint_of(const std::string& user_id) const { return last_fingerprint(user_id); }

  // The fingerprint of the first key part of `fpr` (the primary or a subkey) whose usage field
  // holds `usage` ('s' sign, 'e' encrypt, 'c' certify); empty when none does.
  std::string part_fingerprint(const std::string& fpr, char usage) const {
    std::istringstream lines(ok({"--with-colons", "--fingerprint", "--fingerprint", "--list-keys", fpr}));
    bool wanted = false;
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> f;
      std::istringstream cols(line);
      for (std::string c; std::getline(cols, c, ':');) f.push_back(c);
      if (f.empty()) continue;
      if (f[0] == "pub" || f[0] == "sub") wanted = f.size() > 11 && f[11].find(usage) != std::string::npos;
      else if (f[0] == "fpr" && wanted && f.size() > 9) return f[9];
    }
    return {};
  }

  // The status lines (--status-fd) in `text` that start with `word`, without "[GNUPG:] ".
  static std::vector<std::string> status(const std::string& text, std::string_view word) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("[GNUPG:] ") && std::string_view(line).substr(9).starts_with(word)) out.push_back(line.substr(9));
    return out;
  }

  std::string public_armor(const std::string& fpr) const { return ok({"--armor", "--export", fpr}); }
  std::string public_binary(const std::string& fpr) const { return ok({"--export", fpr}); }
  std::string secret_armor(const std::string& fpr, const std::string& passphrase = "") const {
    return ok({"--passphrase", passphrase, "--armor", "--export-secret-keys", fpr});
  }
  std::string secret_binary(const std::string& fpr, const std::string& passphrase = "") const {
    return ok({"--passphrase", passphrase, "--export-secret-keys", fpr});
  }
  // The revocation certificate gpg made with the key, importable as it stands.
  std::string revocation(const std::string& fpr) const {
    std::string text = read(dir_ / "openpgp-revocs.d" / (fpr + ".rev"));
    const auto at = text.find(":-----BEGIN PGP PUBLIC KEY BLOCK-----");
    if (at != std::string::npos) text.erase(at, 1);
    return text;
  }

  // A revocation certificate made now with `gpg --gen-revoke`, answering its questions (reason 0,
  // "no longer used"); gpg asks them only outside batch mode.
  std::string gen_revoke(const std::string& fpr) const {
    const auto answers = dir_ / "answers", out = dir_ / "revoke.asc", err = dir_ / "err";
    std::filesystem::remove(out);
    std::ofstream(answers, std::ios::binary | std::ios::trunc) << "y\n0\nno longer used\n\ny\n";
    const std::string cmd = "gpg --homedir " + quote(dir_.string()) +
                            " --no-tty --pinentry-mode loopback --passphrase '' --command-fd 0 --armor --output " +
                            quote(out.string()) + " --gen-revoke " + quote(fpr) + " <" + quote(answers.string()) +
                            " 2>" + quote(err.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read(err);
    return read(out);
  }

  // What one decryption's status lines (--status-fd) tell.
  struct Decryption {
    std::vector<std::string> to;  // long key ids of the session-key packets, sorted
    std::string cipher;           // MDC method and cipher, and the AEAD one when not 0: "2 9" is MDC with AES-256
    std::string signer;           // the fingerprint of the key part of the one good signature, or empty
    std::string literal;          // the literal's format (hex) and its file name when it has one: "62" is binary
  };
  static Decryption decryption(const std::string& text) {
    auto words = [](const std::string& line) {
      std::vector<std::string> out;
      std::istringstream in(line);
      for (std::string w; in >> w;) out.push_back(w);
      return out;
    };
    Decryption d;
    for (const auto& line : status(text, "ENC_TO ")) d.to.push_back(words(line).at(1));
    std::sort(d.to.begin(), d.to.end());
    for (const auto& line : status(text, "DECRYPTION_INFO ")) {
      const auto w = words(line);
      d.cipher = w.at(1) + " " + w.at(2);
      if (w.size() > 3 && w[3] != "0") d.cipher += " " + w[3];
    }
    const auto valid = status(text, "VALIDSIG ");
    if (status(text, "GOODSIG ").size() == 1 && valid.size() == 1) d.signer = words(valid[0]).at(1);
    for (const auto& line : status(text, "PLAINTEXT ")) {
      const auto w = words(line);
      d.literal = w.at(1);
      if (w.size() > 3) d.literal += " " + w[3];
    }
    return d;
  }

  // Writes a file into the home (for gpg's file arguments); its path.
  std::string file(const std::string& name, std::string_view bytes) const {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  static std::string read(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }

  static std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

 private:
  // The primary fingerprint of the newest key whose user id is exactly `user_id`.
  std::string last_fingerprint(const std::string& user_id) const {
    const std::string listing = ok({"--with-colons", "--list-keys", "=" + user_id});
    std::istringstream lines(listing);
    std::string line, found;
    bool after_pub = false;
    while (std::getline(lines, line)) {
      if (line.starts_with("pub:")) after_pub = true;
      else if (line.starts_with("fpr:") && after_pub) {
        found = line.substr(0, line.size() - 1);
        found = found.substr(found.rfind(':') + 1);
        after_pub = false;
      } else if (line.starts_with("sub:")) {
        after_pub = false;
      }
    }
    return found;
  }

  std::filesystem::path dir_;
};

}  // namespace velmio::testing
