/*
 * Reads bodies as plain mail without consulting any key, and learns nothing from headers.
 */
#include "pgp/pgp.h"

#include "parse/parse.h"

namespace velmio::pgp {

Body read_body(std::string_view raw, const Ring* /*ring*/) { return parse::parse_body(raw); }

Result<void> learn_from_header(const Store& /*store*/, std::string_view /*raw_header*/) { return {}; }

}  // namespace velmio::pgp
