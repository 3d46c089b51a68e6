// The handlers of the address-book commands: each reads its record, makes one call and answers
// its record. Saving and deleting take the engine's clock for the version that travels.
#include "people/commands.h"

#include "files/files.h"
#include "people/people.h"
#include "services/services.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<PeopleListArg>, 2>& record_fields(PeopleListArg*) {
  static const std::array f{
      field<&PeopleListArg::query>("query", P::Defaulted),
      field<&PeopleListArg::limit>("limit", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<PersonAddressArg>, 1>& record_fields(PersonAddressArg*) {
  static const std::array f{field<&PersonAddressArg::address>("address", P::Required)};
  return f;
}

const std::array<rd::Field<PersonIdArg>, 1>& record_fields(PersonIdArg*) {
  static const std::array f{field<&PersonIdArg::id>("id", P::Required)};
  return f;
}

const std::array<rd::Field<PersonInput>, 6>& record_fields(PersonInput*) {
  static const std::array f{
      field<&PersonInput::id>("id", P::OptionalDefaulted),     field<&PersonInput::name>("name", P::Defaulted),
      field<&PersonInput::emails>("emails", P::Defaulted),     field<&PersonInput::phones>("phones", P::Defaulted),
      field<&PersonInput::company>("company", P::Defaulted),   field<&PersonInput::notes>("notes", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<PersonDeleted>, 1>& record_fields(PersonDeleted*) {
  static const std::array f{field<&PersonDeleted::deleted>("deleted", P::Required)};
  return f;
}

const std::array<rd::Field<Person>, 8>& record_fields(Person*) {
  static const std::array f{
      field<&Person::id>("id", P::Required),           field<&Person::uid>("uid", P::Required),
      field<&Person::name>("name", P::Required),       field<&Person::emails>("emails", P::Required),
      field<&Person::phones>("phones", P::Required),   field<&Person::company>("company", P::Required),
      field<&Person::notes>("notes", P::Required),     field<&Person::updated_at>("updated_at", P::Required),
  };
  return f;
}

const std::array<rd::Field<people::PersonCard>, 5>& people::record_fields(PersonCard*) {
  static const std::array f{
      field<&PersonCard::person>("person", P::Optional),
      field<&PersonCard::name_from_mail>("name_from_mail", P::Required),
      field<&PersonCard::count>("count", P::Required),
      field<&PersonCard::last_at>("last_at", P::Optional),
      field<&PersonCard::first_at>("first_at", P::Optional),
  };
  return f;
}

const std::array<rd::Field<people::PeopleRow>, 7>& people::record_fields(PeopleRow*) {
  static const std::array f{
      field<&PeopleRow::id>("id", P::Optional),           field<&PeopleRow::name>("name", P::Required),
      field<&PeopleRow::emails>("emails", P::Required),   field<&PeopleRow::company>("company", P::Required),
      field<&PeopleRow::saved>("saved", P::Required),     field<&PeopleRow::count>("count", P::Required),
      field<&PeopleRow::last_at>("last_at", P::Optional),
  };
  return f;
}

const std::array<rd::Field<VcardTextArg>, 1>& record_fields(VcardTextArg*) {
  static const std::array f{field<&VcardTextArg::text>("text", P::Required)};
  return f;
}

const std::array<rd::Field<VcardText>, 1>& record_fields(VcardText*) {
  static const std::array f{field<&VcardText::text>("text", P::Required)};
  return f;
}

const std::array<rd::Field<PeopleExported>, 2>& record_fields(PeopleExported*) {
  static const std::array f{
      field<&PeopleExported::path>("path", P::Required),
      field<&PeopleExported::name>("name", P::Required),
  };
  return f;
}

const std::array<rd::Field<people::VcardImported>, 3>& people::record_fields(VcardImported*) {
  static const std::array f{
      field<&VcardImported::added>("added", P::Required),
      field<&VcardImported::updated>("updated", P::Required),
      field<&VcardImported::skipped>("skipped", P::Required),
  };
  return f;
}

namespace people::cmd {

Result<std::vector<PeopleRow>> people_list(const Services& s, PeopleListArg a) {
  return people::people_list(s.store, a.query, a.limit);
}

Result<PersonCard> person_get(const Services& s, PersonAddressArg a) { return people::person_get(s.store, a.address); }

Result<Person> person_save(const Services& s, PersonInput a) { return people::person_save(s, a, s.unix_now()); }

Result<PersonDeleted> person_delete(const Services& s, PersonIdArg a) {
  if (auto done = people::person_delete(s, a.id, s.unix_now()); !done) return fail(done.error());
  return PersonDeleted{};
}

Result<VcardImported> people_import_vcard(const Services& s, VcardTextArg a) {
  return people::people_import_vcard(s, a.text, s.unix_now());
}

Result<PeopleExported> people_export_file(const Services& s) {
  auto text = people::people_vcard(s.store);
  if (!text) return fail(text.error());
  auto saved = files::save_to_downloads(s.saved_files, "Velmio contacts.vcf", *text, nullptr);
  if (!saved) return fail(saved.error());
  return PeopleExported{std::move(saved->path), std::move(saved->name)};
}

Result<VcardText> people_export_vcard(const Services& s) {
  auto text = people::people_vcard(s.store);
  if (!text) return fail(text.error());
  return VcardText{std::move(*text)};
}

}  // namespace people::cmd
}  // namespace velmio
