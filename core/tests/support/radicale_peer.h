// A throw-away Radicale CalDAV server for tests: Debian's python3-radicale run with Debian's own
// interpreter on 127.0.0.1 at a free port, TLS from a test CA whose leaf names example.test and
// caldav.example.test, plain-password htpasswd users, owner_only rights and storage in a temporary
// folder. Stopped by its pid (and the folder removed) when the object goes.
//
// `client_options()` is what the engine's test HTTP client needs to reach it under those names:
// the CA and a connect-to mapping of both names' port 443 to the server. `send` is a plain
// request as another client of the same user would make it (seeding, changing behind our back).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "net/http.h"
#include "support/peer_process.h"
#include "support/tls_peer.h"

namespace velmio::testing {

class Radicale {
 public:
  // `users`: name and plain password pairs.
  explicit Radicale(const std::vector<std::pair<std::string, std::string>>& users) : ca_("Velmio CalDAV test CA") {
    char tmpl[] = "/tmp/velmio-radicale-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    const TestCert leaf = ca_.issue({"example.test", "caldav.example.test"}, {"127.0.0.1"});
    write("cert.pem", leaf.cert_pem);
    write("key.pem", leaf.key_pem);
    std::string htpasswd;
    for (const auto& [name, password] : users) htpasswd += name + ":" + password + "\n";
    write("users", htpasswd);
    const int probe = listen_on_loopback(port_);
    ::close(probe);
    write("config", "[server]\nhosts = 127.0.0.1:" + std::to_string(port_) + "\nssl = True\ncertificate = " +
                        (dir_ / "cert.pem").string() + "\nkey = " + (dir_ / "key.pem").string() +
                        "\n[auth]\ntype = htpasswd\nhtpasswd_filename = " + (dir_ / "users").string() +
                        "\nhtpasswd_encryption = plain\ndelay = 0\n[rights]\ntype = owner_only\n[storage]\n"
                        "filesystem_folder = " + (dir_ / "collections").string() +
                        "\n[web]\ntype = none\n[logging]\nlevel = warning\n");
    process_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "radicale", "--config", (dir_ / "config").string()});
    auto client = http::Client::make(client_options());
    if (client) client_ = std::make_unique<http::Client>(std::move(*client));
    // Up once it answers over TLS.
    for (int i = 0; i < 200 && client_; ++i) {
      auto r = client_->send(http::Request{.method = "OPTIONS", .url = "https://example.test/"});
      if (r) {
        up_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Radicale() {
    process_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  Radicale(const Radicale&) = delete;
  Radicale& operator=(const Radicale&) = delete;

  bool up() const { return up_; }
  std::uint16_t port() const { return port_; }
  const std::string& ca_pem() const { return ca_.cert_pem(); }

  http::ClientOptions client_options() const {
    http::ClientOptions o;
    o.tls.extra_ca_pem = ca_.cert_pem();
    o.time_limit = std::chrono::seconds(20);
    for (const char* name : {"example.test", "caldav.example.test"}) {
      o.connect_to.push_back(std::string(name) + ":443:127.0.0.1:" + std::to_string(port_));
    }
    return o;
  }

  // One request as `user` at https://example.test + path; the status (0 when it failed), the
  // ETag header and the body.
  struct Answer {
    long status = 0;
    std::string etag;
    std::string body;
  };
  Answer send(const std::string& user, const std::string& password, const std::string& method,
              const std::string& path, const std::string& body = "", http::Headers headers = {}) const {
    http::Request r;
    r.method = method;
    r.url = "https://example.test" + path;
    r.body = body;
    r.headers = std::move(headers);
    r.time_limit = send_limit_;
    r.headers.emplace_back("Authorization", "Basic " + base64::encode(user + ":" + password));
    if (method == "PUT") r.headers.emplace_back("Content-Type", "text/calendar; charset=utf-8");
    Answer out;
    if (!client_) return out;
    auto answer = client_->send(r);
    if (!answer) return out;
    out.status = answer->status;
    if (auto etag = answer->header("etag")) out.etag = std::string(*etag);
    out.body = std::move(answer->body);
    return out;
  }

  // How long one `send` may take (a large upload takes the server a while).
  void set_send_limit(std::chrono::milliseconds limit) { send_limit_ = limit; }

  // A calendar collection at `path` holding `component` ("VEVENT", "VTODO"), with a display name
  // when one is given; the MKCALENDAR status.
  long make_calendar(const std::string& user, const std::string& password, const std::string& path,
                     const std::string& component, const std::string& name = "") const {
    std::string props = "<C:supported-calendar-component-set><C:comp name=\"" + component +
                        "\"/></C:supported-calendar-component-set>";
    if (!name.empty()) props = "<D:displayname>" + name + "</D:displayname>" + props;
    return send(user, password, "MKCALENDAR", path,
                "<?xml version=\"1.0\"?><C:mkcalendar xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">"
                "<D:set><D:prop>" + props + "</D:prop></D:set></C:mkcalendar>")
        .status;
  }

 private:
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  TestCa ca_;
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<PeerProcess> process_;
  std::unique_ptr<http::Client> client_;
  bool up_ = false;
  std::chrono::milliseconds send_limit_{std::chrono::seconds(20)};
};

}  // namespace velmio::testing
