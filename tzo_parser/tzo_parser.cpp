// Element handlers of the register-description parser.
#include "tzo_parser/tzo_parser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <boost/regex.hpp>

#include "tzo_parser/tzo_strings.h"

using std::string;

// Turns the reader's start and end events into configs, enums, nodes and fields of the shared Tzo.
// An event goes through startElement or endElement to onStart or onEnd, which look the tag up in
// kTagTable and call its handler. A start handler builds the object in _currentConfig,
// _currentNode or _currentField; the matching end handler finishes it and passes ownership to the
// model. Problems go through report, which throws without a collector and otherwise records and
// returns, so handlers must cope with going on after an error.
const char* const TzoParser::TAG_NODES_DEFINITION = "NodesDefinition";
const char* const TzoParser::TAG_RCS_HEADERS = "RCSheaders";
const char* const TzoParser::TAG_CONFIG = "config";
const char* const TzoParser::TAG_ENUM = "enum";
const char* const TzoParser::TAG_INCLUDE = "include";
const char* const TzoParser::TAG_INFO = "info";
const char* const TzoParser::TAG_NODE = "node";
const char* const TzoParser::TAG_FIELD = "field";
const char* const TzoParser::TAG_INSTANCE_OPS = "instance_ops";
const char* const TzoParser::TAG_INSTANCE_OP_ATTR_REPLACE = "attr_replace";
const char* const TzoParser::TAG_ATTR_ENUM = "enum";
const char* const TzoParser::TAG_ATTR_BIG_ENDIAN = "big_endian_arr";
const char* const TzoParser::TAG_ATTR_SINGLE_ENTRY_ARR = "single_entry_arr";
const char* const TzoParser::TAG_ATTR_INCLUDE_PATH = "include_path";

namespace {

// A number the parser cannot read ("attr_is_union", array bounds): it ends
// the parse with the general failure text.
struct UnreadableNumber {};

const char* const FATAL = ExceptionHolder::FATAL_EXCEPTION;
const char* const ERROR = ExceptionHolder::ERROR_EXCEPTION;
const char* const WARNING = ExceptionHolder::WARN_EXCEPTION;

}  // namespace

// ---- attribute access ----

int TzoParser::attrCount(const char** atts)
{
    int n = 0;
    // The reader passes names and values in turn, ended by a null: entry i has its name at 2 * i
    // and its value at 2 * i + 1.
    while (atts && atts[2 * n]) {
        n++;
    }
    return n;
}

string TzoParser::attrName(const char** atts, int i)
{
    return atts[2 * i];
}

string TzoParser::attrValue(const char** atts, int i)
{
    return atts[2 * i + 1];
}

string TzoParser::attrValue(const char** atts, const string& name)
{
    return attrValue(atts, name.c_str());
}

string TzoParser::attrValue(const char** atts, const char* name)
{
    for (int i = 0; atts && atts[2 * i]; i++) {
        if (strcmp(name, atts[2 * i]) == 0) {
            return atts[2 * i + 1];
        }
    }
    // A missing attribute and an empty one both come back as an empty string, so callers cannot
    // tell them apart.
    return string();
}

// ---- notation and checks ----

namespace {

// bytes x 8 + bits, saturating at the largest 64-bit value; with an empty bytes
// part the bits alone.
u_int64_t combineBits(u_int64_t bytes, const u_int64_t* bits, bool bytesEmpty)
{
    const u_int64_t kMax = ~(u_int64_t)0;
    const u_int64_t extra = bits ? *bits : 0;
    if (bits && bytesEmpty) {
        return extra;
    }
    // Both tests avoid the overflow they look for: the first guards the product, the second
    // compares against what is left after the extra bits instead of adding them.
    if (bytes > kMax / 8 || bytes * 8 > kMax - extra) {
        return kMax;
    }
    // "0x10.5" arrives as 16 bytes and 5 bits and gives 16 * 8 + 5 = 133.
    return bytes * 8 + extra;
}

}  // namespace

// "<bytes>.<bits>" or "<bytes>"; a bytes part "0x" stands for 0.
u32 TzoParser::addr2int(string& s)
{
    // Keeps the low 32 bits only; bitsOf goes through the 64-bit form where a larger value has to
    // be noticed.
    return (u32)addr2int64(s);
}

// The notation in full: bytes x 8 + bits, saturating at the largest 64-bit value.
u_int64_t TzoParser::addr2int64(string& s)
{
    // Lowers the caller's own string, so callers that still need the original text pass a copy.
    // "0X" becomes "0x" here, which the comparison below relies on.
    for (char& c : s) {
        // Only capitals and bytes above ASCII have a lower case, in any locale.
        if ((c >= 'A' && c <= 'Z') || (unsigned char)c >= 0x80) {
            c = (char)tolower((unsigned char)c);
        }
    }
    const char* const invalid = "Failed to retrieve integer from string: Invalid size: ";
    char text[64];
    // The limit leaves room for the terminator. A text with a zero byte inside would look shorter
    // to the C string functions, so it takes the longer way below.
    if (s.size() < sizeof text && s.find('\0') == string::npos) {
        // The common short text is split on a copy on the stack.
        memcpy(text, s.c_str(), s.size() + 1);
        char* bits = strchr(text, '.');
        if (bits) {
            *bits++ = '\0';
            if (strchr(bits, '.')) {
                throw TzoException(string(invalid) + s);
            }
        }
        u_int64_t values[2] = {0, 0};
        // "0x.4" has the bytes part "0x", which counts as 0, and gives 4 bits.
        const bool bytesOk = strcmp(text, "0x") == 0 || tzo::parseWholeUnsigned(text, values[0]);
        if (!bytesOk || (bits && !tzo::parseWholeUnsigned(bits, values[1]))) {
            throw TzoException(string("Failed to retrieve integer from string: "));
        }
        return combineBits(values[0], bits ? &values[1] : nullptr, text[0] == '\0');
    }
    // The same rules for long texts, on split pieces. A change to the notation has to be made in
    // both branches, or the result would depend on the length of the text.
    StringVector pieces = tzo::splitKeepEmpty(s, '.');
    if (pieces.size() > 2) {
        throw TzoException(string(invalid) + s);
    }
    if (pieces[0] == "0x") {
        pieces[0] = "0";
    }
    u_int64_t values[2] = {0, 0};
    for (size_t i = 0; i < pieces.size(); i++) {
        if (!tzo::parseWholeUnsigned(pieces[i], values[i])) {
            throw TzoException(string("Failed to retrieve integer from string: "));
        }
    }
    return combineBits(values[0], pieces.size() == 2 ? &values[1] : nullptr, pieces[0].empty());
}

// A size or offset of a node or field: a value above 32 bits is an error naming
// its owner, never silently cut.
u32 TzoParser::bitsOf(const string& text, const char* what, const string& owner)
{
    string lowered = text;
    // Read in 64 bits so that the excess can be seen: "0x20000000" is 536870912 bytes, or
    // 4294967296 bits, one more than 32 bits can hold.
    const u_int64_t bits = addr2int64(lowered);
    if (bits > 0xffffffffu) {
        report(what + (" \"" + owner) + "\" does not fit in 32 bits: " + lowered, FATAL);
    }
    // After a report that was only collected, parsing goes on with the low 32 bits.
    return (u32)bits;
}

string TzoParser::descXmlToNative(const string& desc)
{
    if (desc.find('\\') == string::npos) {
        return desc;
    }
    string out;
    out.reserve(desc.size());
    for (size_t i = 0; i < desc.size(); i++) {
        // Backslash and semicolon together stand for one line break; a backslash before anything
        // else is kept as it is. The extra step skips the semicolon.
        if (desc[i] == '\\' && i + 1 < desc.size() && desc[i + 1] == ';') {
            out += '\n';
            i++;
        } else {
            out += desc[i];
        }
    }
    return out;
}

string TzoParser::descNativeToXml(const string& desc)
{
    string out;
    out.reserve(desc.size());
    for (char c : desc) {
        if (c == '\n') {
            out += "\\;";
        } else {
            out += c;
        }
    }
    return out;
}

bool TzoParser::checkSpecialChars(const string& tagName)
{
    // The patterns are static, so they are compiled on the first call and then reused for each
    // name.
    static const boost::regex badChar("[^\\w\\[\\]]", boost::regex::perl);
    static const boost::regex bracket("[\\[\\]]", boost::regex::perl);
    static const boost::regex arrayName("[_A-Za-z][\\w]*\\[[\\d]+\\]$", boost::regex::perl);
    static const boost::regex plainName("[_A-Za-z][\\w]*$", boost::regex::perl);
    if (boost::regex_search(tagName, badChar)) {
        return false;
    }
    // A name with any bracket must end in a complete index: "lane[4]" passes, "lane[]" and
    // "lane[x]" do not. A name without brackets, even an empty one, falls to the plain pattern,
    // which wants at least one character.
    if (boost::regex_search(tagName, bracket)) {
        return boost::regex_search(tagName, arrayName);
    }
    return boost::regex_search(tagName, plainName);
}

bool TzoParser::checkHEXFormat(const string& addr)
{
    static const boost::regex hexFormat("(0x)?[0-9A-Fa-f]+?(.0)?$", boost::regex::perl);
    return boost::regex_search(addr, hexFormat);
}

bool TzoParser::checkBigger32(const string& num)
{
    size_t dot = num.find('.');
    // Without a dot, or with nothing after it, there is no bits part to judge.
    if (dot == string::npos || dot + 1 >= num.size()) {
        return false;
    }
    size_t next = num.find('.', dot + 1);
    // Stops at a second dot, so addr2int sees a single number here.
    string bits = num.substr(dot + 1, next == string::npos ? string::npos : next - dot - 1);
    // The bits part is read as if it were bytes, which multiplies it by 8; the limit of 32 bits
    // therefore shows up as 256. "0x4.31" gives 248 and passes, "0x4.32" gives 256 and is
    // reported.
    return addr2int(bits) >= 256;
}

void TzoParser::addReserved(std::vector<std::unique_ptr<TzoField> >& reserveds, u32 offset, u32 size)
{
    // An empty gap makes no field, and the end - 1 below would fall before the start.
    if (size == 0) {
        return;
    }
    u_int64_t start = offset;
    u_int64_t end = start + size;
    // Number of 32-bit words the gap touches. The gap is cut so that a part that fills no whole
    // word stays inside one word, since mirrorOffset moves a field within its word.
    u_int64_t n = (end - 1) / 32 - start / 32 + 1;
    std::vector<std::pair<u_int64_t, u_int64_t> > pieces;
    u_int64_t nextWord = (start / 32 + 1) * 32;
    u_int64_t head = 32 - start % 32;
    // A gap inside one word, or one with both ends on word boundaries, stays in one piece.
    if (n == 1 || (start % 32 == 0 && end % 32 == 0)) {
        pieces.push_back({start, size});
    } else if (n == 2) {
        // Two words, at least one of them partly covered: offset 40 with size 40 gives 40..63 and
        // 64..79.
        pieces.push_back({start, head});
        pieces.push_back({nextWord, end - nextWord});
    } else if (end % 32 == 0) {
        // The end is aligned, so a partial first word is followed by whole words.
        pieces.push_back({start, head});
        pieces.push_back({nextWord, (n - 1) * 32});
    } else if (start % 32 == 0) {
        // The start is aligned, so the whole words come first and the partial word last.
        pieces.push_back({start, (n - 1) * 32});
        pieces.push_back({start + (n - 1) * 32, size - (n - 1) * 32});
    } else {
        // Neither end is aligned. Offset 40 with size 100 ends at 140 and touches 4 words: 24 bits
        // at 40, then 2 * 32 = 64 bits at 64, then 12 bits at 128.
        pieces.push_back({start, head});
        pieces.push_back({nextWord, (n - 2) * 32});
        pieces.push_back({nextWord + (n - 2) * 32, end - (nextWord + (n - 2) * 32)});
    }
    for (const auto& p : pieces) {
        // The caller's list owns the new fields until endNodeElement moves them into the node.
        auto f = std::make_unique<TzoField>();
        f->name = "reserved";
        f->isReserved = true;
        f->offset = (u32)p.first;
        f->size = (u32)p.second;
        reserveds.push_back(std::move(f));
    }
}

u32 TzoParser::mirrorOffset(u32 offset, u32 elementSize, u32 nodeSize)
{
    // A node shorter than one word is mirrored within its own size, not within 32 bits.
    u32 l = nodeSize <= 32 ? nodeSize : 32;
    // Keeps the word and reverses the position inside it. The subtraction may wrap, and the mask
    // makes that harmless. In a 64-bit node, offset 40 with size 8 gives 32 + ((32 - 48) & 31) =
    // 48, and the same call on 48 gives 40 again: the function is its own inverse for equal sizes.
    return (offset & ~31u) + ((l - (offset + elementSize)) & 31u);
}

// ---- reporting ----

string TzoParser::locationSuffix()
{
    return ", in file: \"" + _fileName + "\" line: " + std::to_string(tagLine());
}

void TzoParser::setAllowMultipleExceptionsTrue()
{
    // A collector passed in from outside keeps its place; the parser's own one fills in when there
    // is none.
    if (!_collector)
        _collector = &_ownCollector;
}

bool TzoParser::raiseException(const string& exceptionTxt, const string& addedMsg, const char* expType)
{
    if (!_collector) {
        // The added location is left out here because translateFailure appends file, line and
        // column to a message that lacks them.
        throw TzoException(exceptionTxt);
    }
    _collector->insertNewException(expType, exceptionTxt + addedMsg);
    // The problem is recorded and control returns to the handler, which has to repair its state or
    // leave by itself.
    return false;
}

bool TzoParser::report(const string& exceptionTxt, const char* expType)
{
    return raiseException(exceptionTxt, locationSuffix(), expType);
}

// ---- dispatch ----

namespace {

// Line breaks in [from, to) as the XML reader counts them: "\n", "\r\n" and a
// lone "\r" each end a line.
int countLineBreaks(const char* from, const char* to, bool mayHoldCr)
{
    int n = 0;
    if (!mayHoldCr) {
        // memchr returns null when no break is left, and that ends the loop. This quicker way is
        // right only for texts without "\r".
        while (from < to && (from = static_cast<const char*>(memchr(from, '\n', (size_t)(to - from))))) {
            n++;
            from++;
        }
        return n;
    }
    for (; from < to; from++) {
        if (*from == '\n') {
            n++;
        } else if (*from == '\r') {
            n++;
            // "\r\n" is one line end, so the "\n" is stepped over after the "\r" has been counted.
            if (from + 1 < to && from[1] == '\n') {
                from++;
            }
        }
    }
    return n;
}

}  // namespace

int TzoParser::currentLine()
{
    // The reader counts bytes over all the texts it was given; subtracting the start gives the
    // position in the present one.
    const long long at = (long long)XML_GetCurrentByteIndex(_xmlParser) - _textStart;
    // Outside a parse there is no text, and a position before the part already counted cannot be
    // reached by counting forward, so the reader's own line is used.
    if (!_text || at < (long long)_countedTo || at > (long long)_textLen) {
        return (int)XML_GetCurrentLineNumber(_xmlParser);
    }
    // Counts just the stretch since the last question. Over a whole file each byte is looked at
    // once at most, however many tags ask for their line.
    _linesBefore += countLineBreaks(_text + _countedTo, _text + at, _textHasCr);
    _countedTo = (size_t)at;
    return _linesBefore + 1;
}

void TzoParser::stopOnFailure()
{
    // Called inside a catch: keep the exception for after the reader has
    // returned, so that it never unwinds through the reader's C frames.
    _handlerFailure = std::current_exception();
    // Saved while the reader still stands at the failing tag; translateFailure uses the position
    // after the parse has returned.
    _failureLine = XML_GetCurrentLineNumber(_xmlParser);
    _failureColumn = XML_GetCurrentColumnNumber(_xmlParser);
    // Makes the stop final: the reader cannot be resumed, and XML_Parse returns an error to
    // parseText.
    XML_StopParser(_xmlParser, XML_FALSE);
}

void TzoParser::startElement(void* userData, const char* name, const char** atts)
{
    TzoParser* p = static_cast<TzoParser*>(userData);
    // The reader may still deliver an event after being stopped, such as the end of an empty
    // element. Ignoring it keeps the first failure from being overwritten.
    if (p->_handlerFailure) {
        return;
    }
    try {
        p->onStart(name, atts);
    } catch (...) {
        p->stopOnFailure();
    }
}

void TzoParser::endElement(void* userData, const char* name)
{
    TzoParser* p = static_cast<TzoParser*>(userData);
    if (p->_handlerFailure) {
        return;
    }
    try {
        p->onEnd(name);
    } catch (...) {
        p->stopOnFailure();
    }
}

// What the parser does at the start and at the end of one tag; a null
// handler means nothing to do there.
struct TzoParser::TagHandlers {
    const char* const& tag;
    void (TzoParser::*start)(const char** atts);
    void (TzoParser::*end)();
};

// The tags a register description may hold, the most frequent first.
const TzoParser::TagHandlers TzoParser::kTagTable[] = {
    {TAG_FIELD, &TzoParser::startFieldElement, &TzoParser::endFieldElement},
    {TAG_NODE, &TzoParser::startNodeElement, &TzoParser::endNodeElement},
    {TAG_ENUM, &TzoParser::startEnumElement, nullptr},
    {TAG_CONFIG, &TzoParser::startConfigElement, &TzoParser::endConfigElement},
    {TAG_INSTANCE_OP_ATTR_REPLACE, &TzoParser::startInstOpAttrReplaceElement, nullptr},
    {TAG_INCLUDE, &TzoParser::startIncludeElement, nullptr},
    {TAG_INSTANCE_OPS, &TzoParser::startInstanceOpsElement, &TzoParser::endInstanceOpsElement},
    {TAG_NODES_DEFINITION, &TzoParser::startNodesDefElement, nullptr},
    {TAG_INFO, &TzoParser::startInfoElement, nullptr},
    {TAG_RCS_HEADERS, nullptr, nullptr},  // a container only
};

const TzoParser::TagHandlers* TzoParser::findTag(const char* name)
{
    // Compares in table order, so the order of the rows affects speed but not the result.
    for (const TagHandlers& entry : kTagTable) {
        if (strcmp(entry.tag, name) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

int TzoParser::tagLine()
{
    // Counting lines costs time and most tags need no line, so it is worked out on first request
    // and kept until onStart or onEnd clears the flag for the next event.
    if (!_tagLineKnown) {
        _tagLine = currentLine();
        _tagLineKnown = true;
    }
    return _tagLine;
}

void TzoParser::onStart(const char* name, const char** atts)
{
    _tagLineKnown = false;
    _currentTagValue.clear();
    const TagHandlers* entry = findTag(name);
    if (!entry) {
        // When the report is collected, the unknown tag itself is skipped, but its child elements
        // still arrive and are handled as usual.
        report("Unsupported tag: " + string(name), FATAL);
        return;
    }
    if (entry->start) {
        (this->*entry->start)(atts);
    }
}

void TzoParser::onEnd(const char* name)
{
    _tagLineKnown = false;
    const TagHandlers* entry = findTag(name);
    // An unknown tag was reported at its start, so its end passes in silence.
    if (entry && entry->end) {
        (this->*entry->end)();
    }
}

// ---- elements ----

void TzoParser::startNodesDefElement(const char** atts)
{
    if (!_tzoCtxt->version.empty()) {
        return;  // only the first one counts (included files have their own)
    }
    int n = attrCount(atts);
    if (n == 0) {
        _tzoCtxt->version = "1";
        return;
    }
    if (n == 1 && attrName(atts, 0) == "version") {
        string v = attrValue(atts, 0);
        // "1.0" is stored as "1", so later code meets a single spelling of that version.
        if (v == "1" || v == "1.0") {
            _tzoCtxt->version = "1";
        } else if (v == "2") {
            _tzoCtxt->version = "2";
        } else {
            // Thrown directly instead of reported: a version outside the list ends the parse even
            // when problems are being collected.
            throw TzoException("Requested Tzo Version (%s) is not supported. Supporting only version 1 or 2",
                               v.c_str());
        }
        return;
    }
    throw TzoException(string("\"NodesDefinition\" tag can only have \"version\" attribute and only once"));
}

void TzoParser::startInfoElement(const char** atts)
{
    // Each info tag overwrites both values, so the last one read counts, included files among
    // them.
    _tzoCtxt->srcDocName = attrValue(atts, "source_doc_name");
    _tzoCtxt->srcDocVer = attrValue(atts, "source_doc_version");
}

void TzoParser::appendIncludePaths(const string& paths)
{
    StringVector& list = _tzoCtxt->includePaths;
    for (const string& p : tzo::splitKeepEmpty(paths, ';')) {
        tzo::appendUnique(list, p);
    }
    // Relative entries are kept as written and also added under the main file's directory, so the
    // spelling relative to the working directory is tried first. For a main file in "/p", "inc"
    // also adds "/p/inc".
    string base = tzo::dirPart(_tzoCtxt->mainFileName);
    size_t count = list.size();  // entries appended below are not visited again
    for (size_t i = 0; i < count; i++) {
        if (list[i].empty() || list[i][0] != '/') {
            tzo::appendUnique(list, base + "/" + list[i]);
        }
    }
}

void TzoParser::startConfigElement(const char** atts)
{
    if (_currentConfig) {
        report("config tag can't appear within other config", FATAL);
    }
    // After a collected report of nesting, this frees the outer config, and its pending enums are
    // cleared with it.
    _currentConfig = std::make_unique<TzoConfig>();
    _pendingEnums.clear();
    for (int i = 0; atts && atts[2 * i]; i++) {
        string name = attrName(atts, i);
        string value = attrValue(atts, i);
        if (name == TAG_ATTR_BIG_ENDIAN || name == TAG_ATTR_SINGLE_ENTRY_ARR) {
            int v;
            // Any nonzero number switches the option on. The flag belongs to the whole project, so
            // it also holds for included files, from this tag onward.
            if (tzo::parseDecimalInt(value, v)) {
                (name == TAG_ATTR_BIG_ENDIAN ? _tzoCtxt->bigEndianArr : _tzoCtxt->singleEntryArrSupp) = v != 0;
            } else {
                report("Filed to parse the \"" + name + "\" attribute value: \"" + value + "\"", ERROR);
            }
        } else if (name == TAG_ATTR_INCLUDE_PATH) {
            // Takes effect for include tags that come after this config.
            appendIncludePaths(value);
        }
    }
    // All attributes are kept because later handlers look them up: "type" when an enum starts,
    // "define" when a conditional field ends.
    _currentConfig->attrs.assignFromList(atts, [](const char*, const char*) { return true; });
}

void TzoParser::endConfigElement()
{
    if (_currentConfig) {
        _currentConfig->enums.assign(std::move(_pendingEnums), false);  // the first of a name counts
        _pendingEnums.clear();
        // Stored before it is released: should push_back throw, the config still has its owner.
        _tzoCtxt->configs.push_back(_currentConfig.get());
        _currentConfig.release();
    }
}

void TzoParser::startInstanceOpsElement(const char**)
{
    _instanceOps = true;
}

void TzoParser::endInstanceOpsElement()
{
    _instanceOps = false;
}

void TzoParser::startEnumElement(const char** atts)
{
    AttrsMap::const_iterator type;
    // The lookup is assigned inside the condition, and the tests run from left to right, so type
    // is read only when a config is open and has that attribute.
    if (!_currentConfig || (type = _currentConfig->attrs.find("type")) == _currentConfig->attrs.end() ||
        type->second != "enum") {
        report("\"enum\" tag must be inside relevant \"config\" tag", ERROR);
    }
    string name = attrValue(atts, "name");
    string value = attrValue(atts, "value");
    if (_enforceExtraChecks && !checkSpecialChars(name)) {
        report("Invalid character in enum name, in enum: \"" + name + "\"", WARNING);
    }
    if (name.empty() || value.empty()) {
        report("Both \"name\" and \"value\" attributes must be specified", ERROR);
    }
    // After a collected report, an enum outside any config is dropped, while one in a config of
    // another type is still added.
    if (_currentConfig) {
        _pendingEnums.emplace_back(name, value);
    }
}

void TzoParser::startIncludeElement(const char** atts)
{
    // Just the first attribute decides the kind of include; further ones are not looked at.
    string kind = attrCount(atts) > 0 ? tzo::trim(attrName(atts, 0)) : string();
    if (kind != "file" && kind != "dir") {
        report("Include is called without file or dir attribute.", ERROR);
        return;
    }
    string value = tzo::trim(attrValue(atts, kind));
    if (kind == "file") {
        if (value.empty()) {
            report("File attribute isn't given within include tag", FATAL);
            return;  // nothing to include after a collected report
        }
        // The included file is parsed completely inside this handler, so its nodes and configs are
        // in place before the next tag of this file is read.
        includeFile(this, value, tagLine());
    } else {
        if (value.empty()) {
            report("Directory to include isn't given within include tag", FATAL);
            return;
        }
        includeAllFilesInDir(this, value, tagLine());
    }
}

void TzoParser::startInstOpAttrReplaceElement(const char** atts)
{
    if (!_instanceOps) {
        report("Operation attr_replace must be defined within <instance_ops> element only.", FATAL);
    }
    string path = attrValue(atts, "path");
    if (path.empty()) {
        report("path attribute is missing in attr_replace operation", ERROR);
    }
    // The path is the key of the entry, so it is filtered out of the attributes to be replaced.
    _tzoCtxt->instAttrs[path].assignFromList(atts,
                                             [](const char* name, const char*) { return strcmp(name, "path") != 0; });
}

void TzoParser::startNodeElement(const char** atts)
{
    if (_currentNode) {
        report("Nested nodes are not allowed", FATAL);
        // The outer node is dropped and the inner one takes its place. Once that ends, the
        // remaining fields of the outer node are reported as being outside a node.
        _currentNode.reset();
    }
    string name = tzo::trim(attrValue(atts, "name"));
    string sizeText = attrValue(atts, "size");
    if (_enforceExtraChecks) {
        if (!checkSpecialChars(name)) {
            report("Invalid character in node name, in Node: \"" + name + "\"", WARNING);
        }
        if (checkBigger32(sizeText)) {
            report("Invalid size format, valid format 0x0.0 not allowed to be more than 0x0.31", WARNING);
        }
        // addr2int lowers its argument, so it works on a copy and sizeText keeps its spelling.
        string copy = sizeText;
        if (addr2int(copy) == 0) {
            report("Node Size is not allowed to be 0, in Node: \"" + name + "\"", ERROR);
        }
    }
    string desc = descXmlToNative(attrValue(atts, "descr"));
    if (name.empty()) {
        report("Missing node name", FATAL);
    }
    if (sizeText.empty()) {
        report("Missing node size", FATAL);
    }
    // The map spans all files of the project, so a name defined in an included file clashes too.
    // With a collector, the second definition is still read and checked, then discarded by
    // endNodeElement.
    NodesMap::const_iterator prev = _tzoCtxt->nodesMap.find(name);
    if (prev != _tzoCtxt->nodesMap.end()) {
        report("node \"" + name + "\" is already defined in file: \"" + prev->second->fileName +
                   "\" line: " + std::to_string(prev->second->lineNumber),
               FATAL);
    }
    string unionText = attrValue(atts, "attr_is_union");
    int isUnion = 0;
    if (!unionText.empty() && !tzo::parseDecimalInt(unionText, isUnion)) {
        // Not a report but a plain throw, so even a collecting load ends here, with the general
        // failure text from translateFailure.
        throw UnreadableNumber();
    }
    u32 size = bitsOf(sizeText, "Size of node", name);
    auto node = std::make_unique<TzoNode>();
    node->name = name;
    node->size = size;
    node->desc = desc;
    node->isUnion = isUnion != 0;
    node->fileName = _fileName;
    node->lineNumber = tagLine();
    // Attributes with an empty value are left out for nodes; fields keep theirs.
    node->attrs.assignFromList(atts, [](const char*, const char* value) { return value[0] != '\0'; });
    _currentNode = std::move(node);
}

void TzoParser::startFieldElement(const char** atts)
{
    TzoNode* node = _currentNode.get();
    if (!node) {
        report("Field definition outside of node", FATAL);
        // _currentField stays empty, which makes endFieldElement ignore the matching end tag.
        return;
    }
    if (_currentField) {
        report("Nested fields are not allowed", FATAL);
        // The outer field is dropped for the inner one; its own end tag later finds no open field
        // and does nothing.
        _currentField.reset();
    }
    // The attributes this element's handlers read, found in one pass (the
    // first of a name counts); the last three only tell the end handler
    // whether it has to look.
    enum { kName, kOffset, kSize, kDescr, kLow, kHigh, kSubnode, kIfdef, kIf, kCondition, kPickCount };
    static const char* const kPicked[kPickCount] = {"name",       "offset",  "size",       "descr",   "low_bound",
                                                    "high_bound", "subnode", "inst_ifdef", "inst_if", "condition"};
    const char* picked[kPickCount] = {};
    for (int i = 0; atts && atts[2 * i]; i++) {
        const char* attr = atts[2 * i];
        for (int k = 0; k < kPickCount; k++) {
            // The first letters are compared before strcmp, which rules out most names without a
            // call.
            if (!picked[k] && attr[0] == kPicked[k][0] && strcmp(attr, kPicked[k]) == 0) {
                picked[k] = atts[2 * i + 1];
                break;
            }
        }
    }
    _fieldIsConditional = picked[kIfdef] || picked[kIf];
    _fieldHasCondition = picked[kCondition] != nullptr;
    auto value = [&picked](int k) { return picked[k] ? string(picked[k]) : string(); };
    string name = tzo::trim(value(kName));
    string offsetText = value(kOffset);
    string sizeText = value(kSize);
    // Read even when the extra checks are off, since the array checks and the field itself use the
    // value.
    u32 sizeValue = bitsOf(sizeText, "Size of field", name);
    if (_enforceExtraChecks) {
        string offsetCopy = offsetText;
        u32 offsetValue = addr2int(offsetCopy);
        if (sizeValue % 32 == 0 && !checkHEXFormat(sizeText)) {
            report("Invalid size format", WARNING);
        }
        if (!checkHEXFormat(offsetText)) {
            report("Invalid offset format", WARNING);
        }
        if (!checkSpecialChars(name)) {
            report("Invalid character in field name, in Field: \"" + name + "\"", WARNING);
        }
        if (node->isUnion && offsetValue != 0) {
            report("Offset must be 0x0.0 in Union fields", WARNING);
        }
        if (checkBigger32(sizeText)) {
            report("Invalid size format, valid format 0x0.0 not allowed to be more than 0x0.31", WARNING);
        }
        if (checkBigger32(offsetText)) {
            report("Invalid offset format, valid format 0x0.0 not allowed to be more than 0x0.31", WARNING);
        }
        if (sizeValue == 0) {
            report("Field Size is not allowed to be 0, in Field: \"" + name + "\"", WARNING);
        }
    }
    string desc = descXmlToNative(value(kDescr));
    string lowText = value(kLow);
    string highText = value(kHigh);
    string subNode = value(kSubnode);
    bool variable = highText == "VARIABLE";

    // Element-size check. A bound pair whose element count is 0 (such as
    // 1..VARIABLE) has no element size to check.
    if (!lowText.empty() && !highText.empty()) {
        int low = tzo::leadingInt(lowText);
        int high = variable ? 0 : tzo::leadingInt(highText);
        // Worked out in 64 bits so that the difference of two extreme bounds cannot overflow an
        // int before it is cut.
        int count = (int)(u32)((long long)high - low + 1);
        if (count != 0) {
            long long e = (long long)(int)sizeValue / count;
            // Entries above one byte must be whole bytes: 48 bits over 0..3 gives 12 and is
            // reported, 64 bits gives 16 and passes.
            if (e % 8 != 0 && e > 8) {
                report("Invalid size of array entries", ERROR);
            }
            // Entries of 3 bits over 0..7 take 24 bits and pass; over 0..31 they take 96 bits and
            // are reported. An array of variable length has no final size, so such an entry is
            // refused whatever the size.
            if (e < 8 && e != 1 && e != 2 && e != 4 && ((sizeValue > 32 && !variable) || variable)) {
                report("Array with entry size 3, 5, 6 or 7 bits and array size is larger than 32bit", ERROR);
            }
        }
    }
    if (name.empty()) {
        report("Missing field name", FATAL);
    }
    if (sizeText.empty()) {
        report("Missing field size", FATAL);
    }
    _currentField = std::make_unique<TzoField>();
    TzoField* field = _currentField.get();
    field->name = name;
    field->desc = std::move(desc);
    field->size = sizeValue;
    if (_tzoCtxt->singleEntryArrSupp) {
        // A missing bound becomes -1, so the test below needs a low bound that is present. 0..0
        // marks a single-entry array, and so does 0..VARIABLE, whose high bound counts as 0.
        int low = lowText.empty() ? -1 : tzo::leadingInt(lowText);
        int high = highText.empty() ? -1 : (variable ? 0 : tzo::leadingInt(highText));
        field->definedAsArr = low >= 0 && low == high;
    }
    if (!lowText.empty() && !tzo::parseDecimalU32(lowText, field->lowBound)) {
        throw UnreadableNumber();
    }
    if (variable) {
        // The high bound is a placeholder here; unlimitedArr carries the meaning and also exempts
        // the field from the division test below.
        field->highBound = 0;
        field->unlimitedArr = true;
    } else if (!highText.empty() && !tzo::parseDecimalU32(highText, field->highBound)) {
        throw UnreadableNumber();
    }
    field->subNode = std::move(subNode);
    // Comes before the size test because that one divides by arrayLen().
    if (field->hasInvalidBounds()) {
        report("In field \"" + name + "\" the array bounds " + std::to_string(field->lowBound) + ".." +
                   std::to_string(field->highBound) + " are invalid",
               FATAL);
    } else if (field->isArray() && !field->unlimitedArr && field->size % field->arrayLen() != 0) {
        // This message carries file and line itself, so nothing is added to it, and
        // translateFailure leaves it alone. 100 bits over 3 entries would show 33.33. A very long
        // name is cut at the end of the buffer.
        char buf[1000];
        snprintf(buf, sizeof(buf), "In field \"%s\" invalid array element size\"%0.2f\" in file: \"%s\" line: %d",
                 name.c_str(), (double)field->size / field->arrayLen(), _fileName.c_str(), tagLine());
        raiseException(buf, "", FATAL);
    }
    if (!offsetText.empty()) {
        field->offset = bitsOf(offsetText, "Offset of field", name);
    } else if (node->fields.empty()) {
        // Without an offset, the first field starts the node and a later one follows the field
        // kept before it in the text. Fields dropped by a condition are not in this list and take
        // up no room.
        field->offset = 0;
    } else {
        const TzoField* last = node->fields.back();
        field->offset = last->offset + last->size;
    }
    if (_tzoCtxt->bigEndianArr) {
        // Mirrored here and mirrored back by endNodeElement with the same element and node sizes,
        // which restores the offset. In between, sorting and the overlap and gap checks work on
        // mirrored values.
        field->offset = mirrorOffset(field->offset, field->eSize(), node->size);
    }
    if (_strict && node->isUnion) {
        if (field->isLeaf()) {
            report("Fields are not allowed in unions (only subnodes)", FATAL);
        }
        if (field->size % 32 != 0) {
            report("Union is allowed to contains only dword aligned subnodes", FATAL);
        }
    }
    // Union members all share the node's space, so each is compared with the whole node by itself.
    // This holds in non-strict loads too.
    if (node->isUnion && node->size < field->size) {
        report("Field size is greater than the parent node size", FATAL);
    }
    if (_strict && !field->isArray() && field->isLeaf() && field->size > 32) {
        report("Leaf fields can't be > 32 bits", FATAL);
    }
    // endFieldElement looks up "inst_ifdef", "inst_if" and "condition" in these attributes, so
    // none may be filtered out.
    field->attrs.assignFromList(atts, [](const char*, const char*) { return true; });
}

void TzoParser::endFieldElement()
{
    TzoField* field = _currentField.get();
    TzoNode* node = _currentNode.get();
    // The start handler refused this field, or a nested field has already used up the slot.
    if (!field) {
        return;
    }
    if (!node) {
        _currentField.reset();
        return;
    }
    if (node->name == "root") {
        // The subnode of a field in the node "root" names the root of the project; with several
        // fields, the last one counts.
        _tzoCtxt->rootNode = field->subNode;
    }
    bool keep = true;
    const AttrsMap::const_iterator none = field->attrs.end();
    AttrsMap::const_iterator it = _fieldIsConditional ? field->attrs.find("inst_ifdef") : none;
    AttrsMap::const_iterator cond = _fieldIsConditional ? field->attrs.find("inst_if") : none;
    if (it != none || cond != none) {
        // Defines of the configs read so far; a later define of a name wins.
        AttrsMap defines;
        for (const TzoConfig* c : _tzoCtxt->configs) {
            AttrsMap::const_iterator d = c->attrs.find("define");
            if (d == c->attrs.end()) {
                continue;
            }
            StringVector parts = tzo::splitKeepEmpty(d->second, '=');
            // "WIDTH=8" defines WIDTH as "8"; a bare "WIDTH" gets "0", so it exists for inst_ifdef
            // but is zero in an inst_if expression.
            defines[parts[0]] = parts.size() > 1 ? parts[1] : "0";
        }
        if (it != field->attrs.end()) {
            // Only the existence of the define matters here, not its value.
            keep = defines.count(it->second) != 0;
        }
        // A field needs both conditions when both are given, and the expression is not evaluated
        // once inst_ifdef has failed.
        if (keep && cond != field->attrs.end()) {
            // The evaluator takes a pointer to a writable char pointer, so it gets a terminated
            // copy and the stored attribute stays untouched.
            std::vector<char> work(cond->second.begin(), cond->second.end());
            work.push_back('\0');
            TzoExpr evaluator;
            evaluator.setVars(&defines);
            char* p = work.data();
            u_int64_t value = 0;
            int rc = evaluator.expr(&p, &value);
            if (rc < 0) {
                report("Error evaluating expression \"" + cond->second + "\" : " + TzoExpr::statusStr(rc), ERROR);
                // An expression that cannot be evaluated drops the field, as a false one does.
                keep = false;
            } else {
                keep = value != 0;
            }
        }
    }
    if (!keep) {
        // The node still owns a dropped field, but it takes no part in the layout, the name check
        // or the offset of the next field.
        node->condFields.push_back(field);
        _currentField.release();
        return;
    }
    if (_strict) {
        for (const TzoField* f : node->fields) {
            if (f->name == field->name) {
                // After a collected report the second field is still added below, so the layout
                // checks see it as well.
                report("The field \"" + field->name + "\" isn't unique in node", ERROR);
                break;
            }
        }
    }
    AttrsMap::const_iterator c = _fieldHasCondition ? field->attrs.find("condition") : field->attrs.end();
    if (c != field->attrs.end()) {
        // Stored as text and not evaluated here; unlike inst_if, it does not decide whether the
        // field is kept.
        field->condition = c->second;
    }
    node->fields.push_back(field);
    _currentField.release();
}

void TzoParser::endNodeElement()
{
    TzoNode* node = _currentNode.get();
    if (!node) {
        return;
    }
    FieldsList& fields = node->fields;
    if (!node->isUnion) {
        // The pass below compares each field with the one before it, which works only in offset
        // order. Union members lie over each other, so they are neither sorted nor checked.
        sortByOffset(fields);
    }
    std::vector<std::unique_ptr<TzoField> > reserveds;
    string prevName;
    u_int64_t prevOffset = 0, prevSize = 0;
    if (!node->isUnion) {
        for (TzoField* f : fields) {
            u_int64_t end = prevOffset + prevSize;  // 64 bits: a field near 2^32 must not wrap
            // Signed, so one value tells the cases apart: with the previous field ending at 32, a
            // field at 40 gives a gap of 8 and one at 24 an overlap of -8.
            long long d = (long long)f->offset - (long long)end;
            if (d < 0) {
                report("Field: " + f->name + " " + formatAddr(f->offset, f->size) +
                           " overlaps with Field: " + prevName + " " + formatAddr((u32)prevOffset, (u32)prevSize),
                       ERROR);
            } else if (d > 0 && _addReserved) {
                // Collected in a separate list, because adding to fields during this loop would
                // invalidate its iterators.
                addReserved(reserveds, (u32)end, (u32)d);
            }
            prevName = f->name;
            prevOffset = f->offset;
            prevSize = f->size;
        }
    }
    if (_addReserved) {
        if (node->isUnion) {
            // Union members leave no gaps between them to fill, so the reserved space covers the
            // whole node.
            addReserved(reserveds, 0, node->size);
        } else {
            // The room after the last field: in a 64-bit node whose last field ends at 48, 16 bits
            // remain. A node without fields has both values at 0 and is reserved as a whole.
            long long rest = (long long)node->size - (long long)(prevOffset + prevSize);
            if (rest > 0) {
                addReserved(reserveds, (u32)(prevOffset + prevSize), (u32)rest);
            }
        }
        // With the room reserved, push_back below cannot fail for lack of memory after release()
        // has given up ownership.
        fields.reserve(fields.size() + reserveds.size());
        for (std::unique_ptr<TzoField>& r : reserveds) {
            fields.push_back(r.release());
        }
    }
    if (_tzoCtxt->bigEndianArr) {
        for (TzoField* f : fields) {
            // The second mirroring, which undoes the one in startFieldElement. It has to follow
            // the gap filling, since the reserved fields were placed by mirrored offsets and need
            // the same step.
            f->offset = mirrorOffset(f->offset, f->eSize(), node->size);
        }
    }
    if (!node->isUnion) {
        // Sorted again because the reserved fields stand at the end and mirroring has changed the
        // order inside the words.
        sortByOffset(fields);
    }
    // Ownership passes to the map only if the insert took place; the destructor of Tzo then frees
    // the node.
    if (_tzoCtxt->nodesMap.insert(std::make_pair(node->name, node)).second) {
        _currentNode.release();
    } else {
        _currentNode.reset();  // a duplicate: reported at its start, the first definition stays
    }
    if (_progressObj) {
        // Reports on the first node and then once per hundred, to keep the callback cheap.
        if (_progressCnt % 100 == 0) {
            _progressObj->progress(0, 0);
        }
        _progressCnt++;
    }
}
