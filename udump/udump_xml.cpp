/*
 * Keeps a dump document in memory, writes it as XML text and reads such text back through expat.
 * addData files bytes under a section and a data key; emitText later walks the sections and hands
 * the text piece by piece to a sink that counts, appends to a string or writes to a descriptor.
 * Loading runs the other way: UDumpXmlParser turns expat's events into entries of the same maps.
 * The data key ties dataMap to orderedData and to lookups, so inputs must be sorted before a key
 * is built from them.
 */
#include "udump/udump_xml.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <expat.h>

#include "kivo_utils/kivo_file.h"
#include "kivo_utils/kivo_write_whole.h"
#include "pelk/pelk_ul/pelk_diag.h"
#include "udump/prefault.h"
#include "udump/udump_exception.h"

namespace udump {

namespace {

const char HEX_DIGITS[] = "0123456789abcdef";

// Bytes per data line: the widest of 16, 8 and 4 that divides the size, else 1.
size_t bytesPerLine(size_t n)
{
    // A size of 24 gives 8 (three lines), 20 gives 4 (five lines) and 6 gives 1. Since the width
    // divides the size, no line is ever partly filled, which lineSize and putDataLines depend on.
    // Size 0 gives 16, but then there are no lines to write.
    if (n % 16 == 0)
        return 16;
    if (n % 8 == 0)
        return 8;
    if (n % 4 == 0)
        return 4;
    return 1;
}

// Characters of a data line of w bytes: two tabs, two digits a byte, a blank
// between groups of four bytes and the line feed.
size_t lineSize(size_t w)
{
    // The test keeps w = 1 from wrapping below zero in unsigned arithmetic. For w = 16 there are 3
    // blanks and 2 + 32 + 3 + 1 = 38 characters; for w = 1 there are 5. Any change to the layout
    // in putDataLines must be mirrored here, because buffers are sized from this result.
    const size_t blanks = w >= 4 ? w / 4 - 1 : 0;
    return 2 + 2 * w + blanks + 1;
}

// The two lower-case hexadecimal digits of every byte value.
struct HexPairs {
    // Byte 0xa7 holds 'a' and '7'. The pairs have no terminating null, so they are copied by
    // length.
    char pair[256][2];
    HexPairs()
    {
        for (int b = 0; b < 256; ++b) {
            pair[b][0] = HEX_DIGITS[b >> 4];
            pair[b][1] = HEX_DIGITS[b & 0xf];
        }
    }
};
// Filled during static initialisation, so no dump text may be produced from another unit's static
// initialiser, which could run earlier.
const HexPairs HEX_PAIRS;

char* putGroup(char* out, const uint8_t* bytes)
{
    // Consumes exactly four bytes and writes eight characters, so it suits only line widths that
    // are multiples of four.
    for (int i = 0; i < 4; ++i, out += 2) {
        std::memcpy(out, HEX_PAIRS.pair[bytes[i]], 2);
    }
    return out;
}

// Writes n bytes (a multiple of w) as lines of w bytes at `out`, which has
// room for them; returns the end.
char* putDataLines(char* out, const uint8_t* data, size_t n, size_t w)
{
    for (size_t line = 0; line < n; line += w) {
        *out++ = '\t';
        *out++ = '\t';
        // Width 1 needs its own branch, as putGroup would read three bytes past the one that
        // belongs to the line.
        if (w == 1) {
            std::memcpy(out, HEX_PAIRS.pair[data[line]], 2);
            out += 2;
        } else {
            for (size_t i = 0; i < w; i += 4) {
                if (i != 0) {
                    *out++ = ' ';
                }
                out = putGroup(out, data + line + i);
            }
        }
        *out++ = '\n';
    }
    return out;
}

void writeAll(int fd, const char* p, size_t left)
{
    // A non-zero result is an error number, which strerror turns into the message.
    if (const int error = kivo_write_whole(fd, p, left)) {
        throw UDumpException(std::string("Failed to write to file: ") + strerror(error));
    }
}

// "MAJ.MIN", both decimal digits only.
bool parseVersion(const std::string& text, int& major, int& minor)
{
    // Accepts "1.0" but not ".5", "3." or "1.2.3"; in the last, the part after the first dot still
    // contains a dot. On failure major and minor stay untouched.
    size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) {
        return false;
    }
    auto digits = [](const std::string& s) {
        // At most nine digits, so the largest part is 999999999 and atoi cannot overflow a 32-bit
        // int.
        return !s.empty() && s.size() < 10 &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string a = text.substr(0, dot);
    const std::string b = text.substr(dot + 1);
    if (!digits(a) || !digits(b)) {
        return false;
    }
    major = atoi(a.c_str());
    minor = atoi(b.c_str());
    return true;
}

bool isSpace(char c)
{
    // Spelled out rather than left to isspace, so the result does not vary with the locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

// ---- writing ----

UDumpXml::UDumpXml() : _devID(DeviceUnknown) {}
UDumpXml::~UDumpXml() {}

std::string UDumpXml::xmlParamName(const std::string& paramName)
{
    // "Port Num" becomes "port_num", since an XML attribute name cannot contain a blank. Applying
    // it to its own result changes nothing, so names read back from a file yield the same key
    // parts as the names first added.
    std::string out(paramName);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (c == ' ') {
            c = '_';
        }
    }
    return out;
}

void UDumpXml::sortInputs(InputStrings& inputs)
{
    // Stable, so inputs with equal names keep their given order and the key built from them is
    // predictable.
    std::stable_sort(
        inputs.begin(), inputs.end(),
        [](const InputStrings::value_type& a, const InputStrings::value_type& b) { return a.first < b.first; });
}

std::string UDumpXml::dataKey(const InputStrings& sortedInputs)
{
    // Inputs ("Port Num", "3") and ("slot", "1") give "port_num=3,slot=1,". Only names are
    // normalised; values enter as they are, so they must match exactly. With no inputs the key is
    // empty, which still works as a map key.
    std::string key;
    for (const auto& in : sortedInputs) {
        key += xmlParamName(in.first) + "=" + in.second + ",";
    }
    return key;
}

UDumpData& UDumpXml::placeData(const std::string& udumpName, int verMajor, int verMinor, InputStrings& inputs,
                               bool forceUniq)
{
    // Creates the section on first use. The version belongs to the section, not the block, so the
    // latest call sets it for all blocks in it.
    UdumpSection& section = _udumps.udumpMap[udumpName];
    section.verMajor = verMajor;
    section.verMinor = verMinor;
    sortInputs(inputs);
    const std::string key = dataKey(inputs);
    // The old listing goes first; otherwise the push_back below would list the key twice and
    // emitText would write the block twice. The linear search runs only when the map already knows
    // the key.
    if (forceUniq && section.dataMap.count(key)) {
        auto it = std::find(section.orderedData.begin(), section.orderedData.end(), key);
        if (it != section.orderedData.end()) {
            section.orderedData.erase(it);
        }
    }
    section.orderedData.push_back(key);
    UDumpData& entry = section.dataMap[key];
    // The reference returned stays valid while other entries are added, because std::map does not
    // move its elements.
    entry.inputs = inputs;
    return entry;
}

void UDumpXml::addData(const std::string& udumpName, int verMajor, int verMinor, InputStrings& inputs,
                       const std::vector<uint8_t>& data, bool forceUniq)
{
    UDumpData& entry = placeData(udumpName, verMajor, verMinor, inputs, forceUniq);
    // A replaced entry whose buffer is large enough keeps it. Otherwise the swap frees the old
    // buffer before the new one is reserved, so the two are not held together and no old bytes are
    // copied over.
    if (entry.rawData.capacity() < data.size()) {
        std::vector<uint8_t>().swap(entry.rawData);
        entry.rawData.reserve(data.size());
        prefaultForWrite(entry.rawData.data(), data.size());
    }
    // Fits the capacity arranged above, so the copy lands in the memory that was passed to
    // prefaultForWrite.
    entry.rawData = data;
}

void UDumpXml::addData(const std::string& udumpName, int verMajor, int verMinor, InputStrings& inputs,
                       std::vector<uint8_t>&& data, bool forceUniq)
{
    UDumpData& entry = placeData(udumpName, verMajor, verMinor, inputs, forceUniq);
    entry.rawData = std::move(data);
    // A moved-from vector is in general only valid but unspecified; clearing it makes the promised
    // empty state certain.
    data.clear();
}

namespace {

// The file text in pieces: the markup lines whole, the data lines in slices of
// at most kDataSlice bytes, so a writer needs no copy of the whole text.
const size_t kDataSlice = 4096;

// The single description of the file format. All sinks receive the same sequence of pieces, which
// is why a count taken in one pass fits the text produced by the next, as long as the document is
// unchanged in between.
template <typename Sink>
void emitText(const UdumpContainer& udumps, dm_dev_id_t devID, Sink& sink)
{
    std::string line = "<VrqaDump device=\"";
    line += dm_dev_type2str(devID);
    line += "\" version=\"1.0\">\n";
    sink.text(line);
    for (const auto& s : udumps.udumpMap) {
        const UdumpSection& section = s.second;
        line = "\t<udump name=\"" + s.first + "\" version=\"" + std::to_string(section.verMajor) + "." +
               std::to_string(section.verMinor) + "\">\n";
        sink.text(line);
        for (const std::string& key : section.orderedData) {
            // Relies on every listed key having an entry in dataMap; at() throws if that is
            // broken, where operator[] would not compile on a const map.
            const UDumpData& entry = section.dataMap.at(key);
            line = "\t\t<data";
            for (const auto& in : entry.inputs) {
                line += "  " + UDumpXml::xmlParamName(in.first) + "=\"" + in.second + "\"";
            }
            line += ">\n";
            sink.text(line);
            // Slices hold whole lines: kDataSlice is a multiple of every line width.
            const std::vector<uint8_t>& data = entry.rawData;
            // Chosen from the whole size, not per slice: 4100 bytes use width 4 throughout, in
            // slices of 4096 and 4. Judged alone, the first slice would get 16 and the block would
            // change layout midway.
            const size_t w = bytesPerLine(data.size());
            for (size_t at = 0; at < data.size(); at += kDataSlice) {
                const size_t n = std::min(kDataSlice, data.size() - at);
                sink.data(data.data() + at, n, w);
            }
            sink.text("\t\t</data>\n");
        }
        sink.text("\t</udump>\n");
    }
    sink.text("</VrqaDump>\n");
}

// Counts the characters.
struct SizeSink {
    size_t size = 0;
    void text(const std::string& t) { size += t.size(); }
    // The division is exact, because each slice is a multiple of w: 32 bytes at width 16 count as
    // 2 * 38 = 76 characters.
    void data(const uint8_t*, size_t n, size_t w) { size += n / w * lineSize(w); }
};

// Appends to a string that was reserved at the exact size.
struct StringSink {
    std::string& out;
    void text(const std::string& t) { out += t; }
    void data(const uint8_t* bytes, size_t n, size_t w)
    {
        const size_t at = out.size();
        // putDataLines writes through a raw pointer, so the characters must exist first. The
        // earlier reserve keeps this resize from reallocating.
        out.resize(at + n / w * lineSize(w));
        putDataLines(&out[at], bytes, n, w);
    }
};

// Writes through one buffer of fixed size.
struct FdSink {
    int fd;
    // 65536 characters. The largest data piece, 4096 bytes at width 1, takes 4096 * 5 = 20480, so
    // only a very long markup line can make the buffer grow.
    std::vector<char> buf = std::vector<char>(size_t(64) << 10);
    size_t used = 0;
    void flush()
    {
        writeAll(fd, buf.data(), used);
        used = 0;
    }
    void room(size_t n)
    {
        // A piece larger than the buffer also meets this condition, so pending text has gone out,
        // in order, before the buffer is resized below.
        if (used + n > buf.size()) {
            flush();
        }
        if (n > buf.size()) {
            buf.resize(n);
        }
    }
    void text(const std::string& t)
    {
        room(t.size());
        std::memcpy(buf.data() + used, t.data(), t.size());
        used += t.size();
    }
    void data(const uint8_t* bytes, size_t n, size_t w)
    {
        const size_t chars = n / w * lineSize(w);
        room(chars);
        putDataLines(buf.data() + used, bytes, n, w);
        used += chars;
    }
};

}  // namespace

std::string UDumpXml::toString(dm_dev_id_t devID) const
{
    // The first pass only measures. The second fills a string reserved at that size, so the text
    // is built without regrowing and stays in the memory prefaulted here.
    SizeSink size;
    emitText(_udumps, devID, size);
    std::string out;
    out.reserve(size.size);
    prefaultForWrite(&out[0], size.size);
    StringSink sink{out};
    emitText(_udumps, devID, sink);
    return out;
}

void UDumpXml::writeTo(int fd, dm_dev_id_t devID) const
{
    FdSink sink{fd};
    emitText(_udumps, devID, sink);
    // FdSink has no destructor that flushes, so without this call the tail of the text would be
    // lost.
    sink.flush();
}

void UDumpXml::save(const std::string& fileName, dm_dev_id_t devID) const
{
    // Built before the file is opened, because O_TRUNC empties an existing file at once; a failure
    // while building the text leaves the old content alone.
    const std::string text = toString(devID);
    int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        throw UDumpException("Failed to open file \"" + fileName + "\" for writing: " + strerror(errno));
    }
    try {
        writeAll(fd, text.data(), text.size());
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Some write errors surface only at close, so its result counts as part of the save. It stands
    // outside the try block so that a failure here does not close the descriptor a second time.
    if (::close(fd) != 0) {
        throw UDumpException(std::string("Failed to write to file: ") + strerror(errno));
    }
}

// ---- reading back ----

std::vector<std::map<std::string, std::string>> UDumpXml::getValidInputs(const std::string& udumpName) const
{
    // An unknown dumper gives an empty list, not an error. Blocks come in key order, which may
    // differ from the order written, and names appear as stored, without xmlParamName.
    std::vector<std::map<std::string, std::string>> result;
    auto s = _udumps.udumpMap.find(udumpName);
    if (s == _udumps.udumpMap.end()) {
        return result;
    }
    for (const auto& d : s->second.dataMap) {
        std::map<std::string, std::string> m;
        for (const auto& in : d.second.inputs) {
            // If a name occurs twice in one block, the later value wins.
            m[in.first] = in.second;
        }
        result.push_back(m);
    }
    return result;
}

std::vector<uint8_t> UDumpXml::getData(const std::string& udumpName, InputStrings& inputs) const
{
    // Reorders the caller's list, as dataKey needs sorted input. Names are normalised in the key,
    // so "Port Num" also finds a block stored under "port_num".
    sortInputs(inputs);
    auto s = _udumps.udumpMap.find(udumpName);
    if (s == _udumps.udumpMap.end()) {
        throw UDumpException("Can't find udump (" + udumpName + ")");
    }
    const std::string key = dataKey(inputs);
    auto d = s->second.dataMap.find(key);
    if (d == s->second.dataMap.end()) {
        throw UDumpException("Can't find data section for the given inputs: " + key);
    }
    return d->second.rawData;
}

void UDumpXml::removeUDump(const std::string& udumpName)
{
    // Removes all blocks and the version with the section; an unknown name is a no-op.
    _udumps.udumpMap.erase(udumpName);
}

std::pair<int, int> UDumpXml::getUDumpVersion(const std::string& udumpName) const
{
    auto s = _udumps.udumpMap.find(udumpName);
    if (s == _udumps.udumpMap.end()) {
        // The same 1.0 that a new UdumpSection starts with.
        return std::make_pair(1, 0);
    }
    return std::make_pair(s->second.verMajor, s->second.verMinor);
}

void UDumpXml::print() const
{
    // Walks the maps, so output follows names and keys rather than orderedData. Six bytes print as
    // a row of four and a row of two.
    for (const auto& s : _udumps.udumpMap) {
        pelk_diag(stderr, "Udump: %s\n", s.first.c_str());
        for (const auto& d : s.second.dataMap) {
            pelk_diag(stderr, "\t input(%s)\n", d.first.c_str());
            const std::vector<uint8_t>& b = d.second.rawData;
            // Each row of up to four bytes goes out as one whole line.
            for (size_t i = 0; i < b.size(); i += 4) {
                // Sized by a model row: 2 tabs, 11 characters for four pairs and 3 blanks, a line
                // feed and the null make 15. The row itself leaves the line feed to pelk_diag's
                // format.
                char row[sizeof("\t\txx xx xx xx\n")];
                int used = snprintf(row, sizeof row, "\t\t%02x", b[i]);
                for (size_t j = i + 1; j < i + 4 && j < b.size(); ++j) {
                    used += snprintf(row + used, sizeof row - (size_t)used, " %02x", b[j]);
                }
                pelk_diag(stderr, "%s\n", row);
            }
            pelk_diag(stderr, "\n");
        }
    }
}

// Event-driven reader of a dump file into a document. Errors raised inside the
// expat callbacks are kept and the parse is stopped, so no exception crosses C code.
class UDumpXmlParser {
public:
    static const char* const TAG_VRQA_DUMP;
    static const char* const TAG_UDUMP;
    static const char* const TAG_DATA;

    // Keeps a bare pointer to the document, which must outlive the parser.
    explicit UDumpXmlParser(UDumpXml* doc) : _udumpXmlObj(doc)
    {
        _xmlParser = XML_ParserCreate(nullptr);
        if (!_xmlParser) {
            throw UDumpException("XML parsing issues: out of memory");
        }
        // Expat hands this address back to the static callbacks, so the object must stay where it
        // is; copying is deleted for that reason too.
        XML_SetUserData(_xmlParser, this);
        XML_SetElementHandler(_xmlParser, &UDumpXmlParser::onStart, &UDumpXmlParser::onEnd);
        XML_SetCharacterDataHandler(_xmlParser, &UDumpXmlParser::onText);
    }
    ~UDumpXmlParser() { XML_ParserFree(_xmlParser); }
    UDumpXmlParser(const UDumpXmlParser&) = delete;
    UDumpXmlParser& operator=(const UDumpXmlParser&) = delete;

    // Hands one piece to the parser; throws the first error with its position.
    void feed(const char* data, size_t len, bool isFinal)
    {
        if (XML_Parse(_xmlParser, data, static_cast<int>(len), isFinal) != XML_STATUS_ERROR) {
            return;
        }
        // A failure kept by guard takes precedence, since expat itself would report only that
        // parsing was aborted.
        std::string msg =
            _failed ? _lastError : std::string("XML parsing issues: ") + XML_ErrorString(XML_GetErrorCode(_xmlParser));
        // Expat still holds the position where it stopped, so the message ends like " at line: 3
        // column: 2".
        if (msg.find("in file:") == std::string::npos) {
            msg += " at line: " + std::to_string(XML_GetCurrentLineNumber(_xmlParser)) +
                   " column: " + std::to_string(XML_GetCurrentColumnNumber(_xmlParser));
        }
        throw UDumpException(msg);
    }

private:
    static void onStart(void* self, const XML_Char* name, const XML_Char** attrs)
    {
        static_cast<UDumpXmlParser*>(self)->guard([&](UDumpXmlParser& p) { p.start(name, attrs); });
    }
    static void onEnd(void* self, const XML_Char* name)
    {
        static_cast<UDumpXmlParser*>(self)->guard([&](UDumpXmlParser& p) { p.end(name); });
    }
    static void onText(void* self, const XML_Char* s, int len)
    {
        // Expat may split one run of text over several calls, so the pieces are appended and
        // decoded only at the end tag. Text outside a data element, such as indentation, is
        // dropped.
        UDumpXmlParser* p = static_cast<UDumpXmlParser*>(self);
        if (p->_withinDataElem) {
            p->_currentXmlData.append(s, static_cast<size_t>(len));
        }
    }

    template <class F>
    void guard(F f)
    {
        // Expat can still deliver some callbacks after being told to stop; ignoring them preserves
        // the first error.
        if (_failed) {
            return;
        }
        try {
            f(*this);
        } catch (const UDumpException& e) {
            _failed = true;
            _lastError = e.what();
            // XML_FALSE makes the stop final, so XML_Parse returns an error and feed throws the
            // stored message.
            XML_StopParser(_xmlParser, XML_FALSE);
        }
    }

    static const char* attr(const XML_Char** attrs, const char* name)
    {
        // Expat passes names and values alternately and ends the array with a null. The returned
        // pointer belongs to expat and is good only during the callback.
        for (int i = 0; attrs[i]; i += 2) {
            if (strcmp(attrs[i], name) == 0) {
                return attrs[i + 1];
            }
        }
        return nullptr;
    }

    void start(const char* name, const XML_Char** attrs)
    {
        if (strcmp(name, TAG_VRQA_DUMP) == 0) {
            startRoot(attrs);
        } else if (strcmp(name, TAG_UDUMP) == 0) {
            startUdump(attrs);
        } else if (strcmp(name, TAG_DATA) == 0) {
            startData(attrs);
        } else {
            throw UDumpException(std::string("Unsupported tag: \"") + name + "\"");
        }
    }

    void startRoot(const XML_Char** attrs)
    {
        _withinVrqaDumpElem = true;
        const char* dev = attr(attrs, "device");
        if (!dev || !*dev) {
            throw UDumpException("Missing device type attribute in VrqaDump tag");
        }
        char* end = nullptr;
        errno = 0;
        // Base 0 takes decimal, hexadecimal and octal: "16", "0x10" and "020" all give 16. errno
        // is cleared first because strtoul sets it on overflow but does not reset it on success.
        unsigned long n = strtoul(dev, &end, 0);
        // strtoul would also take a sign or leading blanks; requiring a digit first sends such
        // text to the name lookup instead.
        if (*dev >= '0' && *dev <= '9' && *end == '\0' && errno == 0) {
            _udumpXmlObj->_devID = static_cast<dm_dev_id_t>(n);
        } else {
            dm_dev_id_t id = dm_dev_str2type(dev);
            // DeviceUnknown is also the lookup's answer for a name it does not know. Comparing
            // with that type's own name still lets a file written for DeviceUnknown be read.
            if (id == DeviceUnknown && strcmp(dev, dm_dev_type2str(DeviceUnknown)) != 0) {
                throw UDumpException(std::string("Failed to parse device id: ") + dev);
            }
            _udumpXmlObj->_devID = id;
        }
        const char* ver = attr(attrs, "version");
        if (ver && *ver) {
            int major = 0, minor = 0;
            if (!parseVersion(ver, major, minor)) {
                throw UDumpException(std::string("Bad UDump Version: ") + ver);
            }
            // A missing version is accepted, and the minor number is not compared: "1.7" passes,
            // "2.0" does not.
            if (major != 1) {
                throw UDumpException(std::string("Unsupported file version \"") + ver + "\"");
            }
        }
    }

    void startUdump(const XML_Char** attrs)
    {
        if (!_withinVrqaDumpElem) {
            throw UDumpException("udump element must be sub element of VrqaDump");
        }
        _withinDumpElem = true;
        const char* name = attr(attrs, "name");
        if (!name || !*name) {
            throw UDumpException("Missing udump name attribute");
        }
        auto& sections = _udumpXmlObj->_udumps.udumpMap;
        // Also catches a section the document held before the load, since parsing adds to the same
        // map.
        if (sections.count(name)) {
            throw UDumpException(std::string("Udump: ") + name + " appears twice in dump file");
        }
        UdumpSection section;
        const char* ver = attr(attrs, "version");
        // Without a version attribute the section keeps its default of 1.0.
        if (ver && *ver && !parseVersion(ver, section.verMajor, section.verMinor)) {
            throw UDumpException(std::string("Bad UDumpSection Version: ") + ver);
        }
        sections[name] = section;
        _currentDumpName = name;
    }

    void startData(const XML_Char** attrs)
    {
        if (!_withinDumpElem) {
            throw UDumpException("data element must be sub element of udump");
        }
        _withinDataElem = true;
        _currentXmlData.clear();
        InputStrings inputs;
        for (int i = 0; attrs[i]; i += 2) {
            inputs.emplace_back(attrs[i], attrs[i + 1]);
        }
        // Only the copy is sorted, for the key; the entry keeps the attribute order of the file.
        // Two blocks whose attributes differ just in the order of their distinct names therefore
        // collide below.
        InputStrings sorted(inputs);
        UDumpXml::sortInputs(sorted);
        _currentDataInputs = UDumpXml::dataKey(sorted);
        UdumpSection& section = _udumpXmlObj->_udumps.udumpMap[_currentDumpName];
        if (section.dataMap.count(_currentDataInputs)) {
            throw UDumpException("The same inputs are given twice");
        }
        // The entry exists from the start tag on; end() finds it again by _currentDumpName and
        // _currentDataInputs and fills in the bytes.
        section.dataMap[_currentDataInputs].inputs = inputs;
        // Listed too, so a document read back can be written again.
        section.orderedData.push_back(_currentDataInputs);
    }

    void end(const char* name)
    {
        if (strcmp(name, TAG_DATA) == 0) {
            std::string hex;
            hex.reserve(_currentXmlData.size());
            // Tabs, blanks and line feeds are layout only, so any line width decodes alike: "0a
            // 1f" becomes "0a1f" and then the bytes 0x0a and 0x1f.
            for (char c : _currentXmlData) {
                if (!isSpace(c)) {
                    hex += c;
                }
            }
            if (hex.size() % 2 != 0) {
                throw UDumpException("Bad data length, must be even, data: " + hex);
            }
            std::vector<uint8_t> bytes;
            bytes.reserve(hex.size() / 2);
            for (size_t i = 0; i < hex.size(); i += 2) {
                const std::string pair = hex.substr(i, 2);
                // Both characters are checked because strtoul alone would accept pairs such as
                // "+5" or "0x".
                if (!isxdigit(static_cast<unsigned char>(pair[0])) || !isxdigit(static_cast<unsigned char>(pair[1]))) {
                    throw UDumpException("Bad data, can't be converted to integer: (" + pair + ")");
                }
                bytes.push_back(static_cast<uint8_t>(strtoul(pair.c_str(), nullptr, 16)));
            }
            _udumpXmlObj->_udumps.udumpMap[_currentDumpName].dataMap[_currentDataInputs].rawData = bytes;
            _withinDataElem = false;
            _currentDataInputs.clear();
            _currentXmlData.clear();
        } else if (strcmp(name, TAG_UDUMP) == 0) {
            // The name is still set here, as the nested data end tags clear only the data key and
            // text.
            if (_udumpXmlObj->_udumps.udumpMap[_currentDumpName].dataMap.empty()) {
                throw UDumpException("Empty udump element, missing data section");
            }
            _withinDumpElem = false;
            _currentDumpName.clear();
        } else if (strcmp(name, TAG_VRQA_DUMP) == 0) {
            _withinVrqaDumpElem = false;
        } else {
            throw UDumpException(std::string("Unsupported tag: \"") + name + "\"");
        }
    }

    XML_Parser _xmlParser = nullptr;
    UDumpXml* _udumpXmlObj;
    bool _withinVrqaDumpElem = false;
    bool _withinDumpElem = false;
    bool _withinDataElem = false;
    std::string _currentDumpName;
    std::string _currentDataInputs;
    std::string _currentXmlData;
    bool _failed = false;
    std::string _lastError;  // the callback's failure, thrown once expat has returned
};

const char* const UDumpXmlParser::TAG_VRQA_DUMP = "VrqaDump";
const char* const UDumpXmlParser::TAG_UDUMP = "udump";
const char* const UDumpXmlParser::TAG_DATA = "data";

void UDumpXml::load(const std::string& fileName)
{
    // The "e" asks the C library for close-on-exec, matching O_CLOEXEC in save.
    kivo::File f(fopen(fileName.c_str(), "re"));
    if (!f) {
        throw UDumpException("Can't open file (" + fileName + ") for reading: " + strerror(errno));
    }
    // Nothing is cleared beforehand: the file's sections join those already held, and after a
    // throw the ones read so far remain.
    UDumpXmlParser parser(this);
    char buf[1024];
    // A line longer than 1023 characters arrives in several pieces, which expat accepts even when
    // a tag is cut in two.
    while (fgets(buf, sizeof(buf), f.get())) {
        parser.feed(buf, strlen(buf), false);
    }
    // Marks the end of the input, so that an empty file or an element left open is reported as an
    // error.
    parser.feed("", 0, true);
}

void UDumpXml::loadFromString(const std::string& text)
{
    UDumpXmlParser parser(this);
    // The text is complete, so this one call is also the final one.
    parser.feed(text.data(), text.size(), true);
}

}  // namespace udump
