// Small OpenPGP packet tools for the key tests: splitting binary keys into packets so a test can
// break or splice one, and writing ASCII armour around the result (with its CRC-24 line), so the
// broken key reaches the code as a user would paste it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"

namespace velmio::testing {

struct Packet {
  int tag = 0;
  std::size_t header = 0;  // bytes before the body
  std::string bytes;       // the whole packet
};

// The packets of binary OpenPGP data (old and new headers, no partial lengths: keys have none).
inline std::vector<Packet> packets_of(std::string_view data) {
  std::vector<Packet> out;
  std::size_t at = 0;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
  while (at < data.size()) {
    const std::uint8_t ctb = byte(at);
    Packet p;
    std::size_t len = 0, head = 1;
    if (ctb & 0x40) {
      p.tag = ctb & 0x3F;
      const std::uint8_t o1 = byte(at + 1);
      if (o1 < 192) {
        len = o1;
        head = 2;
      } else if (o1 < 224) {
        len = ((o1 - 192) << 8) + byte(at + 2) + 192;
        head = 3;
      } else {
        len = (std::size_t(byte(at + 2)) << 24) | (byte(at + 3) << 16) | (byte(at + 4) << 8) | byte(at + 5);
        head = 6;
      }
    } else {
      p.tag = (ctb >> 2) & 0x0F;
      const int type = ctb & 3;
      const int n = type == 0 ? 1 : type == 1 ? 2 : 4;
      for (int i = 0; i < n; ++i) len = (len << 8) | byte(at + 1 + i);
      head = 1 + n;
    }
    p.header = head;
    p.bytes = std::string(data.substr(at, head + len));
    out.push_back(std::move(p));
    at += head + len;
  }
  return out;
}

inline std::string joined(const std::vector<Packet>& packets) {
  std::string out;
  for (const auto& p : packets) out += p.bytes;
  return out;
}

inline std::uint32_t crc24(std::string_view data) {
  std::uint32_t crc = 0xB704CE;
  for (unsigned char c : data) {
    crc ^= std::uint32_t(c) << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

// "PUBLIC KEY BLOCK" or "PRIVATE KEY BLOCK" armour around binary data.
inline std::string armored(std::string_view data, std::string_view kind) {
  const std::string b64 = base64::encode(data);
  std::string out = "-----BEGIN PGP " + std::string(kind) + "-----\n\n";
  for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  const std::uint32_t crc = crc24(data);
  const std::string crc_bytes{char(crc >> 16), char((crc >> 8) & 0xFF), char(crc & 0xFF)};
  out += "=" + base64::encode(crc_bytes) + "\n-----END PGP " + std::string(kind) + "-----\n";
  return out;
}

// Changes one letter of the first user id's text (same length, so the packet stays well formed
// and only its self-signature stops matching).
inline std::string with_tampered_user_id(std::string_view key) {
  auto packets = packets_of(key);
  for (auto& p : packets) {
    if (p.tag != 13) continue;
    for (std::size_t i = p.header; i < p.bytes.size(); ++i)
      if (p.bytes[i] >= 'a' && p.bytes[i] <= 'y') {
        ++p.bytes[i];
        break;
      }
    break;
  }
  return joined(packets);
}

}  // namespace velmio::testing
