// Command handlers of OpenPGP keys: read the record, call the one engine function, answer its
// record.
#include "openpgp/commands.h"

#include "services/services.h"
#include "store/pgp_keys.h"

namespace velmio {

using rd::field;
using P = rd::Presence;
using E = rd::Emit;

const std::array<rd::Field<PgpAccountArg>, 1>& record_fields(PgpAccountArg*) {
  static const std::array f{field<&PgpAccountArg::account_id>("account_id", P::Required)};
  return f;
}

const std::array<rd::Field<PgpImportSecretArg>, 3>& record_fields(PgpImportSecretArg*) {
  static const std::array f{
      field<&PgpImportSecretArg::account_id>("account_id", P::Required),
      field<&PgpImportSecretArg::armored>("armored", P::Required),
      field<&PgpImportSecretArg::passphrase>("passphrase", P::OptionalDefaulted),
  };
  return f;
}

const std::array<rd::Field<PgpCanEncryptArg>, 2>& record_fields(PgpCanEncryptArg*) {
  static const std::array f{
      field<&PgpCanEncryptArg::account_id>("account_id", P::Required),
      field<&PgpCanEncryptArg::to>("to", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<PgpArmoredArg>, 1>& record_fields(PgpArmoredArg*) {
  static const std::array f{field<&PgpArmoredArg::armored>("armored", P::Required)};
  return f;
}

const std::array<rd::Field<PgpAddressArg>, 1>& record_fields(PgpAddressArg*) {
  static const std::array f{field<&PgpAddressArg::address>("address", P::Required)};
  return f;
}

const std::array<rd::Field<PgpRemoved>, 1>& record_fields(PgpRemoved*) {
  static const std::array f{field<&PgpRemoved::removed>("removed", P::Required)};
  return f;
}

const std::array<rd::Field<PgpDeleted>, 1>& record_fields(PgpDeleted*) {
  static const std::array f{field<&PgpDeleted::deleted>("deleted", P::Required)};
  return f;
}

const std::array<rd::Field<PgpKeyEntry>, 6>& record_fields(PgpKeyEntry*) {
  static const std::array f{
      field<&PgpKeyEntry::address>("address", P::Required),
      field<&PgpKeyEntry::fingerprint>("fingerprint", P::Required),
      field<&PgpKeyEntry::source>("source", P::Required),
      field<&PgpKeyEntry::changed>("changed", P::Required),
      field<&PgpKeyEntry::old_fingerprint, E::WhenSet>("old_fingerprint", P::Optional),
      field<&PgpKeyEntry::new_fingerprint, E::WhenSet>("new_fingerprint", P::Optional),
  };
  return f;
}

namespace openpgp {

const std::array<rd::Field<PgpStatus>, 4>& record_fields(PgpStatus*) {
  static const std::array f{
      field<&PgpStatus::has_key>("has_key", P::Required),
      field<&PgpStatus::fingerprint>("fingerprint", P::Optional),
      field<&PgpStatus::created_at>("created_at", P::Optional),
      field<&PgpStatus::public_key>("public_key", P::Optional),
  };
  return f;
}

const std::array<rd::Field<PgpSaved>, 2>& record_fields(PgpSaved*) {
  static const std::array f{
      field<&PgpSaved::address>("address", P::Required),
      field<&PgpSaved::fingerprint>("fingerprint", P::Required),
  };
  return f;
}

const std::array<rd::Field<PgpCanEncrypt>, 2>& record_fields(PgpCanEncrypt*) {
  static const std::array f{
      field<&PgpCanEncrypt::own_key>("own_key", P::Required),
      field<&PgpCanEncrypt::missing>("missing", P::Required),
  };
  return f;
}

}  // namespace openpgp

namespace openpgp::cmd {

Result<PgpStatus> pgp_status(const Services& s, PgpAccountArg a) {
  return openpgp::pgp_status(s.store, s.secrets, a.account_id);
}

Result<PgpStatus> pgp_generate(const Services& s, PgpAccountArg a) {
  return openpgp::pgp_generate(s.store, s.secrets, a.account_id);
}

Result<PgpStatus> pgp_import_secret(const Services& s, PgpImportSecretArg a) {
  return openpgp::pgp_import_secret(s.store, s.secrets, a.account_id, a.armored, a.passphrase);
}

Result<PgpRemoved> pgp_remove(const Services& s, PgpAccountArg a) {
  if (auto done = openpgp::pgp_remove(s.store, s.secrets, a.account_id); !done) return fail(done.error());
  return PgpRemoved{};
}

Result<PgpCanEncrypt> pgp_can_encrypt(const Services& s, PgpCanEncryptArg a) {
  return openpgp::pgp_can_encrypt(s.store, s.secrets, a.account_id, a.to);
}

Result<std::vector<PgpKeyEntry>> pgp_keys_list(const Services& s) {
  auto rows = store::pgp_keys_list(s.store);
  if (!rows) return fail(rows.error());
  std::vector<PgpKeyEntry> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    PgpKeyEntry entry{row.address, row.fingerprint, row.source, row.offered_fingerprint.has_value(), {}, {}};
    if (entry.changed) {
      entry.old_fingerprint = row.fingerprint;
      entry.new_fingerprint = std::move(row.offered_fingerprint);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Result<std::vector<PgpSaved>> pgp_key_import(const Services& s, PgpArmoredArg a) {
  return openpgp::pgp_key_import(s.store, a.armored);
}

Result<PgpDeleted> pgp_key_delete(const Services& s, PgpAddressArg a) {
  if (auto done = openpgp::pgp_key_delete(s.store, a.address); !done) return fail(done.error());
  return PgpDeleted{};
}

Result<PgpSaved> pgp_key_accept_change(const Services& s, PgpAddressArg a) {
  return openpgp::pgp_key_accept_change(s.store, a.address);
}

}  // namespace openpgp::cmd
}  // namespace velmio
