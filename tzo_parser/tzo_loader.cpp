// Loading register descriptions from files and texts, includes, parse log.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "kivo_utils/kivo_file.h"
#include "tzo_parser/tzo_parser.h"
#include "tzo_parser/tzo_strings.h"

using std::string;

namespace {

// Reads a register description from a file or a string, hands the text to the expat reader and
// lets the element handlers fill a shared Tzo. Tzo::load opens the log, builds the root parser and
// runs it; an include builds a nested parser that writes into the same Tzo and the same collector.
// Failures travel as exceptions out of parseText, become text in translateFailure and come back as
// false plus _lastError; includeFile turns a nested failure into an exception again, so it climbs
// through each including level. The Tzo holds the search paths and the table of included files
// that all levels share.
string systemError()
{
    return strerror(errno);
}

// Tests by really opening the file, so a path that exists but may not be read counts as not found
// and the search goes on.
bool canOpenForReading(const string& path)
{
    return kivo::File(fopen(path.c_str(), "r")) != nullptr;
}

}  // namespace

// ---- parser construction ----

TzoParser::TzoParser(string fileName, Tzo* tzoCtxt, bool addReserved, TzoProgress* progressObj, bool strict,
                     string includePath, bool enforceExtraChecks, ExceptionHolder* collector)
    : _tzoCtxt(tzoCtxt),
      _xmlParser(nullptr),
      _fileName(fileName),
      _addReserved(addReserved),
      _progressObj(progressObj),
      _strict(strict),
      _includePath(includePath),
      _enforceExtraChecks(enforceExtraChecks),
      _collector(collector)
{
    // Must run before the test for an empty path list below, because a given include path takes
    // the place of the default directory.
    if (!includePath.empty()) {
        appendIncludePaths(includePath);
    }
    _xmlParser = XML_ParserCreate(nullptr);
    if (!_xmlParser) {
        throw TzoException("Out of memory.");
    }
    XML_SetUserData(_xmlParser, this);
    XML_SetElementHandler(_xmlParser, startElement, endElement);
    // An empty list marks the first parser on this Tzo. Nested parsers find it filled and leave
    // both the paths and the root entry alone.
    if (_tzoCtxt->includePaths.empty()) {
        size_t slash = fileName.rfind('/');
        // "regs/main.tzo" gives the search directory "regs"; "main.tzo" has no slash and gives
        // ".".
        _tzoCtxt->includePaths.push_back(slash == string::npos ? string(".") : fileName.substr(0, slash));
        IncludeFileInfo info;
        info.fullPath = fileName;
        info.includedFromFile = "ROOT";
        info.includedFromLine = 0;
        // Entering the root under its base name lets includeFile skip a description that includes
        // its own root file.
        _tzoCtxt->includedFiles[tzo::baseName(fileName)] = info;
    }
}

TzoParser::~TzoParser()
{
    if (_xmlParser) {
        XML_ParserFree(_xmlParser);
    }
}

// ---- one parse ----

void TzoParser::parseText(const char* text, size_t len)
{
    // XML_Parse takes the length as an int, so a longer text is refused before the cast below
    // could cut it.
    if (len > (size_t)INT_MAX) {
        throw TzoException(string("Register description is too large"));
    }
    // The handlers run inside XML_Parse and ask currentLine for positions, which counts line
    // breaks directly in this buffer. The counters start again with each text.
    _text = text;
    _textLen = len;
    _textHasCr = memchr(text, '\r', len) != nullptr;
    _countedTo = 0;
    _linesBefore = 0;
    // Not the final call: an unfinished document gives no XML error.
    XML_Status status = XML_Parse(_xmlParser, text, (int)len, XML_FALSE);
    // The buffer belongs to the caller, so the pointer is dropped once the reader returns;
    // currentLine then falls back to the reader's own count.
    _text = nullptr;
    // The reader's byte index runs on over successive texts, so this start offset has to grow by
    // each text's length.
    _textStart += (long long)len;
    // Tested before the status: a handler that failed has stopped the reader, which then also
    // returns an error, and its generic abort message would hide the real cause.
    if (_handlerFailure) {
        std::exception_ptr failure = _handlerFailure;
        // Cleared before the rethrow because startElement and endElement ignore their events while
        // a failure is pending.
        _handlerFailure = nullptr;
        std::rethrow_exception(failure);
    }
    if (status == XML_STATUS_ERROR) {
        _failureLine = XML_GetCurrentLineNumber(_xmlParser);
        _failureColumn = XML_GetCurrentColumnNumber(_xmlParser);
        throw TzoException(string("XML parsing issues: ") + XML_ErrorString(XML_GetErrorCode(_xmlParser)));
    }
}

// Rethrows the stored exception to sort it by type. The position comes from _failureLine and
// _failureColumn, which were saved when the failure happened.
string TzoParser::translateFailure(std::exception_ptr failure, bool textParse)
{
    string where = " at line: " + std::to_string(_failureLine) + " column: " + std::to_string(_failureColumn);
    string text;
    try {
        std::rethrow_exception(failure);
    } catch (const TzoException& e) {
        text = e.what_s();
        // An error from a nested file already names its file and line, so it keeps that innermost
        // position. One without it, such as an include that could not be opened, gets the position
        // in this file.
        if (text.find("in file:") == string::npos) {
            text += " in file: " + _fileName + where;
        }
        if (textParse) {
            text += string("\nNOTE: this project is configured to work with: \"") +
                    (_tzoCtxt->bigEndianArr ? "Big" : "Little") + " Endian Arrays\"";
        }
    } catch (const std::runtime_error& e) {
        string what = e.what();
        // libstdc++ gives this message when the environment names a locale it cannot create, so
        // the text tells the user what to set instead.
        if (what.find("locale::facet::_S_create_c_locale") != string::npos) {
            text = "Encoding error, please set locale encoding to C using `export LC_ALL=C`.";
        } else {
            text = "runtime_error: " + what;
        }
    } catch (...) {
        text = "An exception raised during the loading of the file: " + _fileName + where;
    }
    return text;
}

bool TzoParser::load()
{
    FILE* raw = fopen(_fileName.c_str(), "r");
    // Writing the log may change errno, so the reason for a failed fopen is saved first and put
    // back before systemError reads it.
    int openErrno = errno;
    _tzoCtxt->_logFile.appendLogFile("Opening " + _fileName + "\n");
    string failure;
    std::vector<char> buffer;
    if (!raw) {
        errno = openErrno;
        failure = "Can't open file (" + _fileName + ") for reading: " + systemError();
    } else {
        // From here the owner closes the handle on each way out, including the throw below.
        kivo::File file(raw);
        long size = -1;
        if (fseek(raw, 0, SEEK_END) != 0) {
            failure = "fseek() failed for file (" + _fileName + "): " + systemError();
        } else if ((size = ftell(raw)) < 0) {
            failure = "ftell() failed for file (" + _fileName + "): " + systemError();
        } else {
            try {
                // One byte more than the file holds, for the terminator that is set after reading.
                buffer.resize((size_t)size + 1);
            } catch (const std::bad_alloc&) {
                throw TzoException("Out of memory.");
            }
            // A short read at the end of the file or an empty file need not set errno; clearing it
            // keeps an older, unrelated error out of the message.
            errno = 0;
            if (fseek(raw, 0, SEEK_SET) != 0 || size == 0 ||
                fread(buffer.data(), 1, (size_t)size, raw) != (size_t)size) {
                failure = "Failed to read file (" + _fileName + "): " + systemError();
            }
        }
    }
    if (!failure.empty()) {
        _lastError = failure;
        if (_collector) {
            _collector->insertNewException(ExceptionHolder::FATAL_EXCEPTION, failure);
        }
        return false;
    }
    // The text is measured with strlen, so parsing ends at the first zero byte in the file, or at
    // this terminator.
    buffer.back() = '\0';
    try {
        parseText(buffer.data(), strlen(buffer.data()));
    } catch (...) {
        _lastError = translateFailure(std::current_exception(), false);
        if (_collector) {
            _collector->insertNewException(ExceptionHolder::FATAL_EXCEPTION, _lastError);
        }
        return false;
    }
    return true;
}

bool TzoParser::loadFromString(const char* text)
{
    // Stands in for a path in the messages and in the fileName of the nodes read from the text.
    _fileName = "\"STRING\"";
    try {
        parseText(text, strlen(text));
    } catch (...) {
        _lastError = translateFailure(std::current_exception(), true);
        return false;
    }
    return true;
}

// ---- includes ----

string TzoParser::findFile(const string& fileName)
{
    // Directories are tried in list order and the first file that opens wins; an empty result
    // means that none did.
    for (const string& dir : _tzoCtxt->includePaths) {
        string candidate = dir + "/" + fileName;
        if (canOpenForReading(candidate)) {
            return candidate;
        }
    }
    return string();
}

void TzoParser::includeFile(TzoParser* tzoParser, string fileName, int lineNumber)
{
    string path;
    // An absolute path that cannot be opened is not an error yet: it still goes through the search
    // directories.
    if (!fileName.empty() && fileName[0] == '/' && canOpenForReading(fileName)) {
        path = fileName;
    } else {
        path = tzoParser->findFile(fileName);
    }
    if (path.empty()) {
        throw TzoException("Can't find the file: " + fileName);
    }
    Tzo* tzo = tzoParser->_tzoCtxt;
    string key = tzo::baseName(path);
    if (tzo->includedFiles.count(key)) {
        return;  // a file of that base name is already in the project
    }
    IncludeFileInfo info;
    info.fullPath = path;
    info.includedFromFile = tzoParser->_fileName;
    info.includedFromLine = lineNumber;
    // Entered before the file is parsed, so a cycle ends: if a.tzo includes b.tzo and b.tzo
    // includes a.tzo, the second request for a.tzo finds its key and returns.
    tzo->includedFiles[key] = info;
    // Each level parses on the stack: a chain of includes deeper than any real
    // description is refused before it can exhaust it.
    if (tzoParser->_includeDepth >= kMaxIncludeDepth) {
        throw TzoException("Include nesting deeper than " + std::to_string(kMaxIncludeDepth) + " levels: file " + path +
                           " included from " + tzoParser->_fileName);
    }
    // The nested parser has its own expat reader and position but adds its nodes to the same
    // model. It runs to its end here, before the including file goes on to its next tag.
    TzoParser nested(path, tzo, tzoParser->_addReserved, tzoParser->_progressObj, tzoParser->_strict,
                     tzoParser->_includePath, tzoParser->_enforceExtraChecks, tzoParser->_collector);
    nested._includeDepth = tzoParser->_includeDepth + 1;
    if (!nested.load()) {
        throw TzoException(nested.getError());
    }
}

void TzoParser::includeAllFilesInDir(TzoParser* tzoParser, string dirPath, int lineNumber)
{
    namespace fs = std::filesystem;
    for (const string& dir : tzo::splitKeepEmpty(dirPath, ';')) {
        std::error_code ec;
        // With an error code this overload does not throw, so an entry that is missing or no
        // directory is passed over silently.
        if (!fs::is_directory(dir, ec)) {
            continue;
        }
        // Throws filesystem_error (a runtime_error) when the directory cannot be listed.
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            string name = entry.path().filename().string();
            // The length test comes first because size() - 4 would wrap around for a shorter name.
            // Subdirectories are not entered.
            if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tzo") == 0 && entry.is_regular_file()) {
                includeFile(tzoParser, dir + "/" + name, lineNumber);
            }
        }
    }
}

// ---- parse log ----

void LogFile::init(const string& logFileName, ExceptionHolder* collector)
{
    if (logFileName.empty()) {
        return;
    }
    _logFile.reset();  // a second load on the project: start a new log
    _logFile.reset(fopen(logFileName.c_str(), "w"));
    if (!_logFile) {
        string text = "Can't open file (" + logFileName + ") for writing: " + strerror(errno);
        if (!collector) {
            throw TzoException(text);
        }
        collector->insertNewException(ExceptionHolder::FATAL_EXCEPTION, text);
    }
}

void LogFile::appendLogFile(const string& text)
{
    if (_logFile) {
        fputs(text.c_str(), _logFile.get());
        // Flushed after each line, so the log still names the last file opened if the process dies
        // while parsing it.
        fflush(_logFile.get());
    }
}

// ---- Tzo loading ----

bool Tzo::load(string fname, bool addReserved, TzoProgress* progressObj, bool strict, string includePath,
               string includeDir, bool enforceExtraChecks, bool allowMultipleExceptions, string logFileStr)
{
    // Set before the parser is built, because its constructor may call appendIncludePaths, which
    // resolves relative paths against this file's directory.
    mainFileName = fname;
    // Collected problems belong to this load alone.
    ExceptionHolder collected;
    // A null collector makes the first reported problem throw; otherwise problems gather here and
    // parsing goes on.
    ExceptionHolder* collector = allowMultipleExceptions ? &collected : nullptr;
    bool result = false;
    try {
        _logFile.init(logFileStr, collector);
        TzoParser parser(fname, this, addReserved, progressObj, strict, includePath, enforceExtraChecks, collector);
        if (!parser.load()) {
            _lastError = parser.getError();
            result = false;
        } else {
            if (!includeDir.empty()) {
                try {
                    // The line number -1 records that no include tag asked for these files. This
                    // runs after the reader has returned, so an exception goes straight to the
                    // catch clauses here.
                    TzoParser::includeAllFilesInDir(&parser, includeDir, -1);
                } catch (const std::filesystem::filesystem_error& e) {
                    throw TzoException("Failed to include the files of directory (" + includeDir + "): " + e.what());
                }
            }
            if (nodesMap.empty()) {
                _lastError = "Empty project, no nodes were found";
                if (allowMultipleExceptions) {
                    insertNewException(ExceptionHolder::FATAL_EXCEPTION, _lastError);
                }
                result = false;
            } else {
                // Instance sizes can be compared only now, when the main file and its includes
                // have delivered their nodes.
                result = strict ? checkInstSizeConsistency(allowMultipleExceptions) : true;
            }
        }
    } catch (const TzoException& e) {
        _lastError = e.what_s();
        if (allowMultipleExceptions) {
            insertNewException(ExceptionHolder::FATAL_EXCEPTION, _lastError);
        }
        result = false;
    } catch (const std::exception& e) {
        _lastError = string("runtime_error: ") + e.what();
        result = false;
    }
    // Problems that were merely collected let the parse reach its end, but they still turn the
    // result into a failure once merged into the project's map.
    if (allowMultipleExceptions && collected.getNumberOfExceptions() > 0) {
        fetchTzoExceptionsMap(collected.getTzoExceptionsMap());
        result = false;
    }
    return result;
}

bool Tzo::loadFromString(const char* tzoContents, bool addReserved, TzoProgress* progressObj, bool strict,
                         bool enforceExtraChecks)
{
    try {
        if (!tzoContents) {
            _lastError = "No register description text";
            return false;
        }
        // There is no collector here, so loading from text stops at the first problem.
        TzoParser parser("", this, addReserved, progressObj, strict, "", enforceExtraChecks, nullptr);
        mainFileName = "/";
        if (!parser.loadFromString(tzoContents)) {
            _lastError = parser.getError();
            return false;
        }
        if (nodesMap.empty()) {
            _lastError = "Empty project, no nodes were found";
            return false;
        }
        return strict ? checkInstSizeConsistency(false) : true;
    } catch (const TzoException& e) {
        _lastError = e.what_s();
    } catch (const std::exception& e) {
        _lastError = string("runtime_error: ") + e.what();
    }
    return false;
}
