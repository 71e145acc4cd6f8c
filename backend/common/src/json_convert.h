// JSON helpers shared by the host, this library and the plugins.
//
// The JSON library of this platform (jsoncpp 1.9.5) differs from the rules the
// system's requests and reports follow: its conversions throw Json::LogicError
// with other texts, asString() turns numbers into text, asBool() refuses text,
// and isInt() accepts integral reals. Read request members through these
// helpers instead of the Json::Value::as...() members:
//
//   Json::Value root;
//   if (!vjson::parse(in, root)) throw ...;                  // comments allowed
//   std::string dev = vjson::stringMember(root, "devUid");
//   if (root.isMember("runMode")) mode = vjson::intMember(root, "runMode");
//   out = vjson::toCompact(result);                           // no trailing newline
//
// Conversion failures throw std::runtime_error with these texts; the member
// readers (stringMember, intMember, uintMember) put the member's name in front
// of a conversion's text: "devUid: Type is not convertible to string".
//   asString: number, array or object      "Type is not convertible to string"
//   asInt:    text, array or object        "Type is not convertible to int"
//             integer outside int32        "integer out of signed integer range"
//             real outside int32           "Real out of signed integer range"
//   asUInt:   text, array or object        "Type is not convertible to uint"
//             negative integer             "Negative integer can not be converted to unsigned integer"
//             integer above uint32         "integer out of unsigned integer range"
//             real outside uint32          "Real out of unsigned integer range"
//   member:   value neither object nor null "Value is not a JSON object"
// The request loop answers them with code 4095 and the text.
#pragma once

#include <cstddef>
#include <string>

#include <json/value.h>

namespace vjson {

// Parses the whole text (comments allowed) into out; false when it is not
// one JSON value (the empty text is not, nor a value with more text after
// it, a NUL byte included, nor one nested deeper than kMaxJsonDepth).
bool parse(const std::string& text, Json::Value& out);
// Most values nested in one another that the reader takes, the outermost
// counting one: 999 arrays around a number, or 1000 around nothing.
constexpr size_t kMaxJsonDepth = 1000;
// True when the reader would read every byte of the text and nest no value
// deeper than maxDepth (counted as for kMaxJsonDepth): no NUL byte outside
// strings and comments, which the reader would take for the end of the text,
// dropping what follows. Whether the text is JSON at all is parse's to say;
// the empty text passes.
bool readerTakesWhole(const std::string& text, size_t maxDepth);
// True when the whole text is one JSON value as the JSON grammar has it: no
// comments, no lax numbers ("1.", "01"), at most maxDepth values deep (counted
// as for kMaxJsonDepth), and blanks, tabs and line breaks only between tokens.
// Such a text can be put into a response as it is.
bool isJsonText(const std::string& text, size_t maxDepth = kMaxJsonDepth);
// Compact form: no blanks, no comments, members sorted by key, no trailing newline; always
// valid UTF-8 (see validUtf8).
std::string toCompact(const Json::Value& value);
// The text with every byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD; valid text comes back unchanged.
std::string validUtf8(std::string text);
// Appends text as a JSON string, quotes included, when it is printable ASCII
// that needs no escape (then exactly as toCompact writes it); otherwise
// appends nothing and returns false. For lines built without a Json::Value.
bool appendPlainString(std::string& out, const std::string& text);

// null -> "", text -> itself, boolean -> "true"/"false".
std::string asString(const Json::Value& value);
// null -> 0, boolean -> 0/1, reals truncated toward zero.
int asInt(const Json::Value& value);
unsigned asUInt(const Json::Value& value);
// null, false, 0, "", [] and {} are false; everything else is true.
bool asBool(const Json::Value& value);
// True only for values written as integers (not for 2.0).
bool isInteger(const Json::Value& value);

// The member key of obj, or null when absent; obj must be an object or null.
const Json::Value& member(const Json::Value& obj, const char* key);

// A request parameter: member(obj, key) converted as above (absent reads as
// null); a failed conversion's text names the member, "<key>: <text>". Read
// every parameter of a request through these.
std::string stringMember(const Json::Value& obj, const char* key);
int intMember(const Json::Value& obj, const char* key);
unsigned uintMember(const Json::Value& obj, const char* key);

// The text as it stands inside a JSON string, without the quotes: control
// characters (NUL included), '"' and '\\' escaped, invalid UTF-8 replaced. For
// outside text in a log line, which must stay one whole line and name the
// text whole.
std::string escapedText(const std::string& text);

}  // namespace vjson
