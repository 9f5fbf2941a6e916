#include "lemonade/adapter/fast_parse.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Strings are scanned sixteen bytes at a time where the processor has SSE2
// (every x86-64 one does).
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#include "base/json.h"
#include "base/utf8.h"

namespace lemonade {
namespace {

using Json = nlohmann::json;

// Builds the document from the reader's events. Only the innermost open
// container changes, so pointers to the outer ones stay valid.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  Json root;
  bool refused = false;  // a string the document type's parser would refuse
  bool tooDeep = false;  // nested deeper than base::kMaxJSONDepth

  bool Null() { return put(nullptr); }
  bool Bool(bool b) { return put(b); }
  // Like the document type's parser: negative integers signed, others
  // unsigned.
  bool Int(int i) { return i < 0 ? put(static_cast<std::int64_t>(i)) : put(static_cast<std::uint64_t>(i)); }
  bool Uint(unsigned u) { return put(static_cast<std::uint64_t>(u)); }
  bool Int64(std::int64_t i) { return i < 0 ? put(i) : put(static_cast<std::uint64_t>(i)); }
  bool Uint64(std::uint64_t u) { return put(u); }
  bool Double(double d) { return put(d); }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (hasSurrogate(s, n)) {
      refused = true;
      return false;
    }
    return put(std::string(s, n));
  }
  bool StartObject() { return open(Json::object()); }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    if (hasSurrogate(s, n)) {
      refused = true;
      return false;
    }
    key_.assign(s, n);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Json::array()); }
  bool EndArray(rapidjson::SizeType) { return close(); }

 private:
  // A UTF-16 surrogate (U+D800 to U+DFFF) encoded as UTF-8 (ED A0..BF):
  // the reader lets a lone \uDC00..\uDFFF escape through this way.
  static bool hasSurrogate(const char* s, std::size_t n) {
    for (const void* at = std::memchr(s, '\xED', n); at != nullptr;) {
      const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(at) - s);
      if (i + 1 < n && static_cast<unsigned char>(s[i + 1]) >= 0xA0) return true;
      at = i + 1 < n ? std::memchr(s + i + 1, '\xED', n - i - 1) : nullptr;
    }
    return false;
  }

  Json* place(Json&& value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& top = *open_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    Json& slot = top[key_];  // a repeated key keeps its last value, as Json::parse does
    slot = std::move(value);
    return &slot;
  }
  template <typename T>
  bool put(T&& value) {
    place(Json(std::forward<T>(value)));
    return true;
  }
  bool open(Json&& container) {
    // Deeper than a document may nest: the parse stops here.
    if (open_.size() >= base::kMaxJSONDepth) {
      tooDeep = true;
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<Json*> open_;
  std::string key_;
};

// The text's encoding is checked once beforehand, faster than the
// reader's check of each character.
constexpr unsigned kFlags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag;

}  // namespace

std::optional<Json> ParseJSONFast(std::string_view text) {
  // Text that is no UTF-8 is no JSON (the document type's parser refuses it too).
  // A NUL byte cannot be in JSON text; the reader's fast stream would
  // take it for the end.
  if (!base::ValidUTF8(text) || text.find('\0') != std::string_view::npos) return std::nullopt;
  // The reader's SSE2 scan loads whole aligned 16-byte blocks, so the one
  // that holds the final NUL may reach past it: the copy has room for that.
  std::string terminated;
  terminated.reserve(text.size() + 16);
  terminated.assign(text);
  Builder builder;
  rapidjson::Reader reader;
  rapidjson::StringStream stream(terminated.c_str());
  if (reader.Parse<kFlags>(stream, builder)) return std::move(builder.root);
  // What the fast reader refuses (a byte-order mark, a number beyond the
  // double range, a lone surrogate escape) the document type's own parser
  // decides, under the same bound on nesting.
  if (builder.tooDeep) return std::nullopt;
  auto doc = base::ParseJSON(text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

}  // namespace lemonade
