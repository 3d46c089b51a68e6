// velmio-corehost: the real core behind the front end's end-to-end tests, driven over JSON lines
// on standard input and output (line_host.h). Test-only: it is never installed or shipped.
//
//   velmio-corehost [--data-dir DIR] [--ca-file PEM] [--connect-to HOST:PORT:HOST:PORT]...
//                   [--person-pictures URL] [--site-icons URL] [--pictures-ca PEM]
//                   [--one-click-ca PEM] [--inbox EMAIL,IMAP-HOST,USERNAME,PASSWORD]...
//                   [--account-server URL] [--account-server-ca PEM] [--account-server-sender ADDRESS]
//                   [--mcp-home DIR] [--mcp-send-wait MS]
//
// It runs inside its own D-Bus session with an unlocked, throw-away gnome-keyring, so the store
// key is kept in a real Secret Service that vanishes with the run. Without DIR the data folder is
// a new temporary folder, removed at the end. The run ends when standard input closes.
//
// --ca-file and --connect-to point the engine's plain HTTP client (CalDAV's requests) at a test
// peer: one more trusted root, and connections for a name and port sent to another address with
// the Host header and the certificate's name check kept. Only this test program takes them.
//
// The sender pictures' two services sit by default at an address the public-address check refuses
// before any connection, so a run never reaches the real services and every sender shows
// initials. --person-pictures and --site-icons point them at a test's loopback fake instead,
// --pictures-ca adds its trusted root; with either base given, 127.0.0.1 alone counts as public
// for the pictures, and every other private address is still refused.
//
// --one-click-ca trusts a test's root for mailing lists' one-click requests, and lets those go to
// 127.0.0.1 (a list's loopback endpoint); every other private address is still refused.
// --account-server points the engine at a fake account server (velmio-fake-account-server) in
// place of the build's, and --account-server-ca adds the fake's CA for it. Without them the host
// has the build's account server (none in a test build). --account-server-sender is the address
// the fake's code mails come from: without it no code mail is trusted, so the sign-in screen's
// search of the user's own inbox never finds one.
// --mcp-home starts the app's MCP server, as the app does at start, at the socket of the home
// folder DIR (this host's own HOME is the keyring session's): a `velmio --mcp` started with
// HOME=DIR reaches this core. --mcp-send-wait shortens the wait of "mcp_send_next" with nothing
// waiting (60 s in the app), so a page's test need not wait it out.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>
#include <system_error>

#include "classify/alerts.h"
#include "net/net.h"
#include "engine/seams.h"
#include "host/engine_host.h"
#include "line_host.h"
#include "mcp/sends.h"
#include "net/http.h"
#include "secrets/secrets.h"
#include "services/sign_in_service.h"
#include "synonym_embedder.h"
#include "store/store.h"
#include "support/keyring_session.h"

namespace {

// The whole text of a file; empty when it can't be read.
std::string read_text(const char* path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kMarker = "VELMIO_COREHOST_KEYRING_HOME";
  if (!velmio::testing::enter_keyring_session(argc, argv, kMarker, "velmio-corehost")) return 2;

  std::filesystem::path data_dir;
  bool own_dir = false;
  std::string ca_pem;
  std::vector<std::string> connect_to;
  std::string person_pictures;
  std::string site_icons;
  std::string pictures_ca_pem;
  std::string one_click_ca_pem;
  std::vector<std::vector<std::string>> inboxes;
  std::string account_server;
  std::string account_server_ca;
  std::string account_server_sender;
  std::filesystem::path mcp_home;
  long mcp_send_wait = -1;
  bool usage = false;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc || *argv[i + 1] == '\0') {
      usage = true;
    } else if (std::strcmp(argv[i], "--data-dir") == 0) {
      data_dir = argv[i + 1];
    } else if (std::strcmp(argv[i], "--ca-file") == 0) {
      ca_pem = read_text(argv[i + 1]);
      usage = usage || ca_pem.empty();
    } else if (std::strcmp(argv[i], "--connect-to") == 0) {
      connect_to.emplace_back(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--person-pictures") == 0) {
      person_pictures = argv[i + 1];
    } else if (std::strcmp(argv[i], "--site-icons") == 0) {
      site_icons = argv[i + 1];
    } else if (std::strcmp(argv[i], "--inbox") == 0) {
      std::vector<std::string> fields;
      std::stringstream given(argv[i + 1]);
      for (std::string field; std::getline(given, field, ',');) fields.push_back(field);
      usage = usage || fields.size() != 4;
      inboxes.push_back(std::move(fields));
    } else if (std::strcmp(argv[i], "--account-server") == 0) {
      account_server = argv[i + 1];
    } else if (std::strcmp(argv[i], "--account-server-ca") == 0) {
      account_server_ca = read_text(argv[i + 1]);
      usage = usage || account_server_ca.empty();
    } else if (std::strcmp(argv[i], "--account-server-sender") == 0) {
      account_server_sender = argv[i + 1];
    } else if (std::strcmp(argv[i], "--pictures-ca") == 0) {
      pictures_ca_pem = read_text(argv[i + 1]);
      usage = usage || pictures_ca_pem.empty();
    } else if (std::strcmp(argv[i], "--mcp-home") == 0) {
      mcp_home = argv[i + 1];
    } else if (std::strcmp(argv[i], "--mcp-send-wait") == 0) {
      char* end = nullptr;
      mcp_send_wait = std::strtol(argv[i + 1], &end, 10);
      usage = usage || *end != '\0' || mcp_send_wait < 0;
    } else if (std::strcmp(argv[i], "--one-click-ca") == 0) {
      one_click_ca_pem = read_text(argv[i + 1]);
      usage = usage || one_click_ca_pem.empty();
    } else {
      usage = true;
    }
  }
  if (usage) {
    std::fprintf(stderr,
                 "usage: velmio-corehost [--data-dir DIR] [--ca-file PEM] [--connect-to HOST:PORT:HOST:PORT]...\n"
                 "                       [--person-pictures URL] [--site-icons URL] [--pictures-ca PEM]\n"
                 "                       [--one-click-ca PEM] [--inbox EMAIL,IMAP-HOST,USERNAME,PASSWORD]...\n"
                 "                       [--account-server URL] [--account-server-ca PEM] [--account-server-sender ADDRESS]\n"
                 "                       [--mcp-home DIR] [--mcp-send-wait MS]\n");
    return 2;
  }
  if (data_dir.empty()) {
    char tmpl[] = "/tmp/velmio-corehost-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      std::perror("mkdtemp");
      return 2;
    }
    data_dir = tmpl;
    own_dir = true;
  }

  velmio::corehost::LineOut out([](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });
  velmio::host::HostOptions options;
  options.data_dir = data_dir;
  options.saved_files_dir = data_dir / "saved";
  options.events = out.event_sink();
  // Each alert as an "alert" event line, for the browser tests that check what would be shown;
  // the fixture server keeps these lines from the pages.
  options.alert_sender = [events = out.event_sink()](velmio::Engine&, const velmio::Alert& alert) {
    velmio::Json opens = nullptr;
    if (alert.opens) opens = {{"account_id", alert.opens->account_id}, {"thread_id", alert.opens->thread_id}};
    events("alert", {{"title", alert.title}, {"subtitle", alert.subtitle}, {"body", alert.body}, {"opens", opens},
                     {"sound", alert.sound}});
  };
  // The sender pictures' services at an address the public-address check refuses before any
  // connection (see the top of this file), unless a run names its own fake.
  options.avatars.person_base = person_pictures.empty() ? "https://127.0.0.1:9/avatar" : person_pictures;
  options.avatars.logo_base = site_icons.empty() ? "https://127.0.0.1:9/ip3" : site_icons;
  options.avatars.tls.extra_ca_pem = pictures_ca_pem;
  if (!person_pictures.empty() || !site_icons.empty()) {
    options.avatars.is_private = [](const velmio::net::IpAddress& ip) {
      return ip != velmio::net::IpAddress::v4_of(127, 0, 0, 1) && velmio::net::private_address(ip);
    };
  }
  // Search by meaning over a small fixed table of synonyms, so the front end's runs can show a
  // meaning match (this system has no sentence embedder of its own).
  options.embedder = velmio::corehost::synonym_embedding;
  options.embedder_identity = std::string(velmio::corehost::kSynonymEmbedderIdentity);
  if (!account_server.empty()) options.account_server_for_testing = velmio::host::TestAccountServer{account_server, account_server_ca, account_server_sender};
  auto host = velmio::host::EngineHost::start(std::move(options));
  if (!host) {
    std::fprintf(stderr, "velmio-corehost: %s\n", host.error().message().c_str());
    return 1;
  }
  if ((*host)->cant_start()) std::fprintf(stderr, "velmio-corehost: store not opened: %s\n", (*host)->cant_start()->c_str());
  {
    // A test server that stalls a search is named as unreached after seconds, not after the
    // minute a real server is given.
    velmio::Seams seams = (*host)->engine().seams();
    seams.server_search_budget = std::chrono::milliseconds(4000);
    // This host is built in a folder of its own, not beside the app's signature checker.
    seams.signature_program = VELMIO_SIGNATURE_PROGRAM;
    if (!one_click_ca_pem.empty()) {
      seams.one_click.tls.extra_ca_pem = one_click_ca_pem;
      seams.one_click.is_private = [](const velmio::net::IpAddress& ip) {
        return ip != velmio::net::IpAddress::v4_of(127, 0, 0, 1) && velmio::net::private_address(ip);
      };
    }
    (*host)->engine().with_seams_for_testing(std::move(seams));
  }
  for (const auto& inbox : inboxes) {
    velmio::Engine& engine = (*host)->engine();
    auto db = engine.store().db();
    auto added = db->execute(
        "INSERT INTO accounts (email, display_name, imap_host, imap_port, security, username, sync_id) "
        "VALUES (?1, ?1, ?2, 993, 'tls', ?3, lower(hex(randomblob(16))))",
        inbox[0], inbox[1], inbox[2]);
    const std::int64_t id = db->last_insert_rowid();
    if (!added || !engine.secrets().set(velmio::secrets::account_secret(id), inbox[3])) {
      std::fprintf(stderr, "velmio-corehost: --inbox %s not stored\n", inbox[0].c_str());
      return 1;
    }
  }
  if (mcp_send_wait >= 0) {
    (*host)->engine().mcp_sends().set_longest_wait_for_testing(std::chrono::milliseconds(mcp_send_wait));
  }
  if (!mcp_home.empty() && !(*host)->serve_mcp(velmio::host::mcp_socket_path(mcp_home))) return 1;
  if (!ca_pem.empty() || !connect_to.empty()) {
    velmio::http::ClientOptions http;
    http.tls.extra_ca_pem = ca_pem;
    http.connect_to = connect_to;
    (*host)->engine().sign_in().with_plain_http_for_testing(std::move(http));
  }

  {
    velmio::corehost::LineHost lines(**host, out);
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty()) lines.handle(line);
    }
    // Input closed: the run is over. Commands may still be holding a worker (a mail wait lasts
    // minutes), and their answers have no reader any more, so the process ends without waiting
    // for them, after removing what it made.
    std::fflush(stdout);
    std::error_code ignored;
    if (own_dir) std::filesystem::remove_all(data_dir, ignored);
    velmio::testing::leave_keyring_session(kMarker);
    std::_Exit(0);
  }
}
