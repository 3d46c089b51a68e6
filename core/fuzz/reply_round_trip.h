// The check the fuzz targets make of an account-server reply record: text that reads as the
// record writes back as text that reads equal.
#pragma once

#include <string_view>

#include "cloud/cloud.h"
#include "model/read.h"
#include "require.h"

template <class T>
void require_reply_round_trip(std::string_view text) {
  const auto doc = velmio::rd::parse_strict(text);
  if (!doc) return;
  const auto reply = velmio::cloud::decode<T>(*doc);
  if (!reply) return;
  const auto again = velmio::rd::parse_strict(velmio::rd::write<velmio::Json>(*reply).dump());
  require(again.has_value());
  require(velmio::cloud::decode<T>(*again) == reply);
}
