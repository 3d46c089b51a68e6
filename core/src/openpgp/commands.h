// The commands of OpenPGP keys: each inbox's own key, the correspondents' public keys and whether
// a message can be encrypted. Their argument records, answer records, field tables (commands.cpp)
// and handlers. None is readable while the app is locked.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret_text.h"
#include "model/read.h"
#include "openpgp/keys.h"
#include "openpgp/protect.h"

namespace velmio {

struct Services;

struct PgpAccountArg {
  std::int64_t account_id = 0;
};

struct PgpImportSecretArg {
  std::int64_t account_id = 0;
  SecretText armored;
  std::optional<SecretText> passphrase;  // absent: none given
};

struct PgpCanEncryptArg {
  std::int64_t account_id = 0;
  std::vector<std::string> to;
};

struct PgpArmoredArg {
  std::string armored;
};

struct PgpAddressArg {
  std::string address;
};

// {"removed": true} and {"deleted": true}.
struct PgpRemoved {
  bool removed = true;
};
struct PgpDeleted {
  bool deleted = true;
};

// One row of "pgp_keys_list": the two fingerprints only while a different key waits.
struct PgpKeyEntry {
  std::string address;
  std::string fingerprint;
  std::string source;
  bool changed = false;
  std::optional<std::string> old_fingerprint;
  std::optional<std::string> new_fingerprint;
};

const std::array<rd::Field<PgpAccountArg>, 1>& record_fields(PgpAccountArg*);
const std::array<rd::Field<PgpImportSecretArg>, 3>& record_fields(PgpImportSecretArg*);
const std::array<rd::Field<PgpCanEncryptArg>, 2>& record_fields(PgpCanEncryptArg*);
const std::array<rd::Field<PgpArmoredArg>, 1>& record_fields(PgpArmoredArg*);
const std::array<rd::Field<PgpAddressArg>, 1>& record_fields(PgpAddressArg*);
const std::array<rd::Field<PgpRemoved>, 1>& record_fields(PgpRemoved*);
const std::array<rd::Field<PgpDeleted>, 1>& record_fields(PgpDeleted*);
const std::array<rd::Field<PgpKeyEntry>, 6>& record_fields(PgpKeyEntry*);

inline std::string_view record_name(PgpAccountArg*) { return "PgpAccountArg"; }
inline std::string_view record_name(PgpImportSecretArg*) { return "PgpImportSecretArg"; }
inline std::string_view record_name(PgpCanEncryptArg*) { return "PgpCanEncryptArg"; }
inline std::string_view record_name(PgpArmoredArg*) { return "PgpArmoredArg"; }
inline std::string_view record_name(PgpAddressArg*) { return "PgpAddressArg"; }
inline std::string_view record_name(PgpRemoved*) { return "PgpRemoved"; }
inline std::string_view record_name(PgpDeleted*) { return "PgpDeleted"; }
inline std::string_view record_name(PgpKeyEntry*) { return "PgpKeyEntry"; }

namespace openpgp {
// The answers of keys.h and protect.h, beside their types so the record readers find them.
const std::array<rd::Field<PgpStatus>, 4>& record_fields(PgpStatus*);
const std::array<rd::Field<PgpSaved>, 2>& record_fields(PgpSaved*);
const std::array<rd::Field<PgpCanEncrypt>, 2>& record_fields(PgpCanEncrypt*);
inline std::string_view record_name(PgpStatus*) { return "PgpStatus"; }
inline std::string_view record_name(PgpCanEncrypt*) { return "PgpCanEncrypt"; }
inline std::string_view record_name(PgpSaved*) { return "PgpSaved"; }
}  // namespace openpgp

namespace openpgp::cmd {

Result<PgpStatus> pgp_status(const Services& s, PgpAccountArg a);
Result<PgpStatus> pgp_generate(const Services& s, PgpAccountArg a);
Result<PgpStatus> pgp_import_secret(const Services& s, PgpImportSecretArg a);
Result<PgpRemoved> pgp_remove(const Services& s, PgpAccountArg a);
Result<PgpCanEncrypt> pgp_can_encrypt(const Services& s, PgpCanEncryptArg a);
Result<std::vector<PgpKeyEntry>> pgp_keys_list(const Services& s);
Result<std::vector<PgpSaved>> pgp_key_import(const Services& s, PgpArmoredArg a);
Result<PgpDeleted> pgp_key_delete(const Services& s, PgpAddressArg a);
Result<PgpSaved> pgp_key_accept_change(const Services& s, PgpAddressArg a);

}  // namespace openpgp::cmd
}  // namespace velmio
