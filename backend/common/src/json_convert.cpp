/*
 * Wraps the JSON library with one set of rules for reading, writing and converting values. parse
 * and toCompact keep a reader and a writer per thread, and output passes through validUtf8 before
 * it is returned. The member functions look a key up through member() and share their conversions
 * with asString, asInt and asUInt, adding the key to the error text. Failed conversions throw
 * std::runtime_error, whereas parse reports bad text by returning false.
 */
#include "backend/common/src/json_convert.h"

#include <climits>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <json/reader.h>
#include <json/writer.h>

namespace vjson {

namespace {

// A conversion of a request member names it in front of the text, so that a
// front end learns which parameter is wrong and still finds the text it knows.
[[noreturn]] void fail(const char* text, const char* member = nullptr)
{
    // For the key port this gives "port: Type is not convertible to int".
    if (member)
        throw std::runtime_error(std::string(member) + ": " + text);
    throw std::runtime_error(text);
}

const Json::StreamWriterBuilder& compactWriter()
{
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        // One line whatever the value holds: a line comment would swallow
        // the rest of it.
        b["commentStyle"] = "None";
        // Only what JSON requires is escaped; other text is written as it is.
        b["emitUTF8"] = true;
        return b;
    }();
    return builder;
}

}  // namespace

bool parse(const std::string& text, Json::Value& out)
{
    // One reader per thread, made once, like the writer below.
    thread_local const std::unique_ptr<Json::CharReader> reader = [] {
        Json::CharReaderBuilder builder;
        builder["allowComments"] = true;
        // Anything but blanks or comments after the value makes the text invalid, so two values in
        // a row are refused.
        builder["failIfExtra"] = true;
        builder["stackLimit"] = static_cast<int>(kMaxJsonDepth);
        return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    if (!readerTakesWhole(text, kMaxJsonDepth))
        return false;
    // Parsed into a local value first, so out keeps its old content when parsing fails.
    Json::Value value;
    const char* begin = text.data();
    try {
        if (!reader->parse(begin, begin + text.size(), &value, nullptr))
            return false;
    } catch (const std::exception&) {
        return false;  // nested past the reader's limit
    }
    out.swap(value);
    return true;
}

std::string toCompact(const Json::Value& value)
{
    // One writer and one stream per thread, made once: building a writer reads
    // every setting of the builder again.
    struct CompactWriter {
        std::unique_ptr<Json::StreamWriter> writer{compactWriter().newStreamWriter()};
        std::ostringstream out;
    };
    thread_local CompactWriter w;
    // str() drops the previous call's text and clear() resets the stream's error flags; the stream
    // outlives each call.
    w.out.str(std::string());
    w.out.clear();
    w.writer->write(value, &w.out);
    return validUtf8(w.out.str());
}

namespace {

// Length of the well-formed UTF-8 sequence at p (at most `left` bytes), 0 when
// there is none: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8SequenceLength(const unsigned char* p, size_t left)
{
    const unsigned char c = p[0];
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0 and C1 could only start overlong forms, so they fall through to the refusal, as do stray
    // continuation bytes and F5 and above.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // The second byte's range shuts out what the lead byte alone cannot: after E0 and F0
        // overlong forms, after ED the surrogates, after F4 anything above U+10FFFF.
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off at the end of the text is never read past
    // it.
    if (left < len || p[1] < lo || p[1] > hi)
        return 0;
    for (size_t i = 2; i < len; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    return len;
}

}  // namespace

std::string validUtf8(std::string text)
{
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80)
        ++i;
    // Pure ASCII is returned without building a second string.
    if (i == text.size())
        return text;
    std::string out(text, 0, i);
    // Each replacement turns one byte into three; the 8 spare bytes cover four of them, and beyond
    // that the string grows by itself.
    out.reserve(text.size() + 8);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    while (i < text.size()) {
        if (bytes[i] < 0x80) {
            out += text[i++];
            continue;
        }
        const size_t len = utf8SequenceLength(bytes + i, text.size() - i);
        if (len == 0) {
            // Skips one byte only, so valid text right after a bad byte survives: the bytes 61 C3
            // 28 become a, U+FFFD and an opening parenthesis.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text, i, len);
            i += len;
        }
    }
    return out;
}

bool appendPlainString(std::string& out, const std::string& text)
{
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned they fail the second. The whole text is checked before anything is added, so
        // out is unchanged on refusal.
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\')
            return false;
    }
    out += '"';
    out += text;
    out += '"';
    return true;
}

namespace {

std::string toString(const Json::Value& value, const char* member)
{
    switch (value.type()) {
        case Json::nullValue: return std::string();
        case Json::stringValue: return value.asString();
        case Json::booleanValue: return value.asBool() ? "true" : "false";
        // Numbers, arrays and objects are refused rather than turned into text. fail() does not
        // return, so no value is needed here.
        default: fail("Type is not convertible to string", member);
    }
}

struct IntegralTexts {
    const char* wrongType;
    const char* negative;  // null: negative integers count as out of range
    const char* integerRange;
    const char* realRange;
};

// null -> 0, boolean -> 0/1, integers checked against [min, max], reals truncated.
long long checkedIntegral(const Json::Value& value, long long min, long long max, const IntegralTexts& texts,
                          const char* member)
{
    switch (value.type()) {
        case Json::nullValue: return 0;
        case Json::booleanValue: return value.asBool() ? 1 : 0;
        case Json::intValue: {
            Json::Int64 v = value.asInt64();
            // Gives toUInt its own text for -1; toInt leaves it null, and its negatives go on to
            // the range check.
            if (v < 0 && texts.negative)
                fail(texts.negative, member);
            if (v < min || v > max)
                fail(texts.integerRange, member);
            return v;
        }
        case Json::uintValue: {
            Json::UInt64 v = value.asUInt64();
            // Compared as unsigned, since a value above the long long range would turn negative if
            // cast first. This needs max to be non-negative, as it is for both callers.
            if (v > static_cast<Json::UInt64>(max))
                fail(texts.integerRange, member);
            return static_cast<long long>(v);
        }
        case Json::realValue: {
            double v = value.asDouble();
            // The range is checked before truncation: 3.9 becomes 3, but -0.5 is refused by toUInt
            // and 2147483647.5 by toInt.
            if (!(v >= static_cast<double>(min) && v <= static_cast<double>(max)))  // also refuses NaN
                fail(texts.realRange, member);
            return static_cast<long long>(v);
        }
        default: fail(texts.wrongType, member);
    }
}

int toInt(const Json::Value& value, const char* member)
{
    static const IntegralTexts texts = {"Type is not convertible to int", nullptr,
                                        "integer out of signed integer range", "Real out of signed integer range"};
    return static_cast<int>(checkedIntegral(value, INT_MIN, INT_MAX, texts, member));
}

unsigned toUInt(const Json::Value& value, const char* member)
{
    static const IntegralTexts texts = {"Type is not convertible to uint",
                                        "Negative integer can not be converted to unsigned integer",
                                        "integer out of unsigned integer range", "Real out of unsigned integer range"};
    // UINT_MAX exceeds int, which is why the shared check works in long long; the result is
    // already in range, so the cast loses nothing.
    return static_cast<unsigned>(checkedIntegral(value, 0, UINT_MAX, texts, member));
}

}  // namespace

std::string asString(const Json::Value& value)
{
    return toString(value, nullptr);
}

int asInt(const Json::Value& value)
{
    return toInt(value, nullptr);
}

unsigned asUInt(const Json::Value& value)
{
    return toUInt(value, nullptr);
}

bool asBool(const Json::Value& value)
{
    switch (value.type()) {
        case Json::nullValue: return false;
        case Json::booleanValue: return value.asBool();
        case Json::intValue: return value.asInt64() != 0;
        case Json::uintValue: return value.asUInt64() != 0;
        case Json::realValue: return value.asDouble() != 0.0;
        case Json::stringValue: {
            const char* begin = nullptr;
            const char* end = nullptr;
            // Any non-empty string counts as true, including "false" and "0".
            return value.getString(&begin, &end) && begin != end;
        }
        case Json::arrayValue:
        case Json::objectValue: return !value.empty();
    }
    return false;
}

bool isInteger(const Json::Value& value)
{
    // Goes by the stored type, not the value: 5 is an integer, but 5.0 is parsed as a real and is
    // not.
    return value.type() == Json::intValue || value.type() == Json::uintValue;
}

const Json::Value& member(const Json::Value& obj, const char* key)
{
    // A null obj passes as an object without members. A missing key yields a null value, which the
    // converters below turn into "", 0 or 0u instead of an error.
    if (!obj.isObject() && !obj.isNull())
        fail("Value is not a JSON object");
    // The result refers into obj, so obj must outlive its use.
    return obj[key];
}

std::string stringMember(const Json::Value& obj, const char* key)
{
    return toString(member(obj, key), key);
}

int intMember(const Json::Value& obj, const char* key)
{
    return toInt(member(obj, key), key);
}

unsigned uintMember(const Json::Value& obj, const char* key)
{
    return toUInt(member(obj, key), key);
}

std::string escapedText(const std::string& text)
{
    // Lets the JSON writer do the escaping, then takes off the enclosing quotes: a"b is written as
    // "a\"b" and returned as a\"b.
    const std::string quoted = toCompact(Json::Value(text));
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace vjson
