// OpenPGP as the sync needs it: reading a downloaded message into its Body, and learning
// correspondents' keys from their headers. This is the smallest working form: bodies are read
// by the MIME reader with no OpenPGP parts opened yet, and no key is learned yet.
#pragma once

#include <string_view>

#include "base/error.h"
#include "model/model.h"

namespace velmio {

class Store;

namespace pgp {

// An account's OpenPGP keys, handed to the body reader. Holds nothing until keys are kept.
struct Ring {};

// The Body of a raw message. Always built by parse::parse_body so the stored text, HTML and
// attachments are the MIME reader's; never fails.
Body read_body(std::string_view raw, const Ring* ring);

// Learns a correspondent's key from an Autocrypt header of the raw header section.
[[nodiscard]] Result<void> learn_from_header(const Store& store, std::string_view raw_header);

}  // namespace pgp
}  // namespace velmio
