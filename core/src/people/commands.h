// The address-book commands: their argument and answer records, the field tables
// (commands.cpp) and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/people.h"
#include "model/read.h"
#include "people/people.h"

namespace velmio {

struct Services;

struct PeopleListArg {
  std::string query;
  std::int64_t limit = 200;
};

struct PersonAddressArg {
  std::string address;
};

struct PersonIdArg {
  std::int64_t id = 0;
};

struct VcardTextArg {
  std::string text;
};

// The answer of "people_export_vcard".
struct VcardText {
  std::string text;
};

// The answer of "people_export_file": where the file was written.
struct PeopleExported {
  std::string path;
  std::string name;
};

// The answer of "person_delete": {"deleted": true}.
struct PersonDeleted {
  bool deleted = true;
};

const std::array<rd::Field<PeopleListArg>, 2>& record_fields(PeopleListArg*);
const std::array<rd::Field<PersonAddressArg>, 1>& record_fields(PersonAddressArg*);
const std::array<rd::Field<PersonIdArg>, 1>& record_fields(PersonIdArg*);
const std::array<rd::Field<PersonInput>, 6>& record_fields(PersonInput*);
const std::array<rd::Field<PersonDeleted>, 1>& record_fields(PersonDeleted*);
const std::array<rd::Field<VcardTextArg>, 1>& record_fields(VcardTextArg*);
const std::array<rd::Field<VcardText>, 1>& record_fields(VcardText*);
const std::array<rd::Field<PeopleExported>, 2>& record_fields(PeopleExported*);
// A person as the commands answer it; `deleted` is never written (only live people are answered).
const std::array<rd::Field<Person>, 8>& record_fields(Person*);

inline std::string_view record_name(PeopleListArg*) { return "PeopleListArg"; }
inline std::string_view record_name(PersonAddressArg*) { return "PersonAddressArg"; }
inline std::string_view record_name(PersonIdArg*) { return "PersonIdArg"; }
inline std::string_view record_name(PersonInput*) { return "PersonInput"; }
inline std::string_view record_name(PersonDeleted*) { return "PersonDeleted"; }
inline std::string_view record_name(Person*) { return "Person"; }
inline std::string_view record_name(VcardTextArg*) { return "VcardTextArg"; }
inline std::string_view record_name(VcardText*) { return "VcardText"; }
inline std::string_view record_name(PeopleExported*) { return "PeopleExported"; }

namespace people {
const std::array<rd::Field<PersonCard>, 5>& record_fields(PersonCard*);
const std::array<rd::Field<PeopleRow>, 7>& record_fields(PeopleRow*);
const std::array<rd::Field<VcardImported>, 3>& record_fields(VcardImported*);
inline std::string_view record_name(VcardImported*) { return "VcardImported"; }
inline std::string_view record_name(PersonCard*) { return "PersonCard"; }
inline std::string_view record_name(PeopleRow*) { return "PeopleRow"; }
}  // namespace people

namespace people::cmd {

Result<std::vector<PeopleRow>> people_list(const Services& s, PeopleListArg a);
Result<PersonCard> person_get(const Services& s, PersonAddressArg a);
Result<Person> person_save(const Services& s, PersonInput a);
Result<PersonDeleted> person_delete(const Services& s, PersonIdArg a);
Result<VcardImported> people_import_vcard(const Services& s, VcardTextArg a);
Result<PeopleExported> people_export_file(const Services& s);
Result<VcardText> people_export_vcard(const Services& s);

}  // namespace people::cmd
}  // namespace velmio
