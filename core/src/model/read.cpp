// Value readers and the duplicate-aware JSON text parser behind every record reader.
#include "model/read.h"

#include <algorithm>
#include <limits>
#include <variant>
#include <utility>

namespace velmio {
namespace rd {

bool read_value(In in, std::string& out) {
  if (!in->is_string()) return false;
  out = in->get_ref<const std::string&>();
  return true;
}

bool read_value(In in, SecretText& out) {
  if (!in->is_string()) return false;
  out = SecretText(in->get<std::string>());
  return true;
}

bool read_value(In in, bool& out) {
  if (!in->is_boolean()) return false;
  out = in->get<bool>();
  return true;
}

// nlohmann keeps non-negative integers as unsigned and negative ones as signed; fractions, numbers
// with an exponent and integers beyond 64 bits are doubles. Only the first two are integers here.
bool read_value(In in, std::int64_t& out) {
  if (in->is_number_unsigned()) {
    const auto v = in->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(v);
    return true;
  }
  if (in->is_number_integer()) {
    out = in->get<std::int64_t>();
    return true;
  }
  return false;
}

bool read_value(In in, std::uint64_t& out) {
  if (in->is_number_unsigned()) {
    out = in->get<std::uint64_t>();
    return true;
  }
  if (in->is_number_integer()) {
    const auto v = in->get<std::int64_t>();
    if (v < 0) return false;
    out = static_cast<std::uint64_t>(v);
    return true;
  }
  return false;
}

namespace {
template <class T>
bool read_narrow_unsigned(In in, T& out) {
  std::uint64_t v = 0;
  if (!read_value(in, v) || v > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(v);
  return true;
}
}  // namespace

bool read_value(In in, std::uint32_t& out) { return read_narrow_unsigned(in, out); }
bool read_value(In in, std::uint16_t& out) { return read_narrow_unsigned(in, out); }

bool read_value(In in, double& out) {
  if (!in->is_number()) return false;
  out = in->get<double>();
  return true;
}

bool read_value(In in, Json& out) {
  out = *in;
  return true;
}

bool read_value(In in, std::map<std::string, std::string>& out) {
  if (!in->is_object()) return false;
  std::map<std::string, std::string> map;
  for (auto it = in->begin(); it != in->end(); ++it) {
    if (!it.value().is_string()) return false;
    map[it.key()] = it.value().get<std::string>();
  }
  out = std::move(map);
  return true;
}

// Builds the DOM from SAX events like nlohmann's own DOM parser (a repeated key keeps the later
// value) and notes each object that repeated a key. Objects are noted by their path from the root
// and turned into addresses only when the tree is complete: array elements move while the array
// grows, so an address taken during the build would not last.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(StrictDoc& doc) : doc_(doc) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Json& obj = *stack_.back();
    if (obj.contains(k)) {
      if (std::find(repeated_.begin(), repeated_.end(), path_) == repeated_.end()) repeated_.push_back(path_);
      // The earlier value is replaced: nothing inside it may stay noted.
      path_.emplace_back(k);
      std::erase_if(repeated_, [&](const Path& p) {
        return p.size() >= path_.size() && std::equal(path_.begin(), path_.end(), p.begin());
      });
      path_.pop_back();
    }
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  // Resolves the noted paths in the finished tree.
  void finish() {
    for (const Path& p : repeated_) {
      const Json* node = doc_.root_.get();
      for (const Step& step : p) {
        if (const auto* index = std::get_if<std::size_t>(&step)) {
          node = &(*node)[*index];
        } else {
          node = &node->find(std::get<std::string>(step)).value();
        }
      }
      doc_.repeated_.insert(node);
    }
  }

 private:
  using Step = std::variant<std::size_t, std::string>;
  using Path = std::vector<Step>;

  bool put(Json v) { return place(std::move(v)) != nullptr; }

  bool open(Json container) {
    Json* slot = place(std::move(container));
    if (slot == nullptr) return false;
    if (!stack_.empty()) {
      const Json& parent = *stack_.back();
      if (parent.is_array()) {
        path_.emplace_back(parent.size() - 1);
      } else {
        path_.emplace_back(key_);
      }
    }
    stack_.push_back(slot);
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (!stack_.empty()) path_.pop_back();
    return true;
  }

  Json* place(Json v) {
    if (stack_.empty()) {
      if (rooted_) return nullptr;
      rooted_ = true;
      *doc_.root_ = std::move(v);
      return doc_.root_.get();
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }

  StrictDoc& doc_;
  std::vector<Json*> stack_;  // open containers; stable while open (nothing is added beside them)
  Path path_;                 // path of stack_.back() from the root
  std::vector<Path> repeated_;
  std::string key_;
  bool rooted_ = false;
};

OrderedJson enum_kind(std::initializer_list<std::string_view> words) {
  OrderedJson k = kind("enum");
  k["words"] = OrderedJson::array();
  for (std::string_view w : words) k["words"].push_back(w);
  return k;
}

namespace {
std::string_view presence_name(Presence p) {
  switch (p) {
    case Presence::Required: return "required";
    case Presence::Optional: return "optional";
    case Presence::OptionalDefaulted: return "optional_defaulted";
    case Presence::Defaulted: return "defaulted";
  }
  return "required";
}
}  // namespace

OrderedJson Schema::describe_field(std::string_view key, Presence presence, Emit emit, bool written,
                                   OrderedJson (*describe)(Schema&), const std::string& record) {
  OrderedJson d;
  if (describe != nullptr) {
    d = describe(*this);
  } else {
    problems_.push_back(record + "." + std::string(key));
    d = kind("unknown");
  }
  d["presence"] = presence_name(presence);
  d["written"] = !written ? "never" : emit == Emit::WhenSet ? "when_set" : "always";
  return d;
}

OrderedJson Schema::json() const {
  OrderedJson out = OrderedJson::object();
  for (const auto& [name, record] : records_) out[name] = record;
  return out;
}

std::optional<StrictDoc> parse_strict(std::string_view text) {
  StrictDoc doc;
  StrictBuilder builder(doc);
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true)) {
      return std::nullopt;
    }
    builder.finish();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return doc;
}

bool repeats_within(const StrictDoc& doc, const Json& value) {
  if (doc.repeated().empty()) return false;
  if (doc.repeated().contains(&value)) return true;
  if (!value.is_structured()) return false;
  for (const auto& inner : value) {
    if (repeats_within(doc, inner)) return true;
  }
  return false;
}

}  // namespace rd

std::string dump_json(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_json(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velmio
