// Event-driven parser that turns one register-description XML document into
// definitions of a Tzo project. One parser per document; includes get a
// nested parser of their own.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <expat.h>

#include "tzo_parser/tzo.h"

// Deepest chain of nested includes a load accepts.
constexpr int kMaxIncludeDepth = 64;

class TzoParser {
public:
    static const char* const TAG_NODES_DEFINITION;
    static const char* const TAG_RCS_HEADERS;
    static const char* const TAG_CONFIG;
    static const char* const TAG_ENUM;
    static const char* const TAG_INCLUDE;
    static const char* const TAG_INFO;
    static const char* const TAG_NODE;
    static const char* const TAG_FIELD;
    static const char* const TAG_INSTANCE_OPS;
    static const char* const TAG_INSTANCE_OP_ATTR_REPLACE;
    static const char* const TAG_ATTR_ENUM;
    static const char* const TAG_ATTR_BIG_ENDIAN;
    static const char* const TAG_ATTR_SINGLE_ENTRY_ARR;
    static const char* const TAG_ATTR_INCLUDE_PATH;

    // collector: when not null, problems are collected there (several errors
    // allowed) instead of ending the parse at the first one.
    TzoParser(std::string fileName, Tzo* tzoCtxt, bool addReserved, TzoProgress* progressObj, bool strict,
              std::string includePath, bool enforceExtraChecks, ExceptionHolder* collector = nullptr);
    ~TzoParser();
    TzoParser(const TzoParser&) = delete;
    TzoParser& operator=(const TzoParser&) = delete;

    bool load();
    bool loadFromString(const char* text);
    // Makes this parser's next loads collect their problems instead of ending
    // at the first one: into the collector given at construction, or else into
    // collected(). Collection stays with this parser and its includes.
    void setAllowMultipleExceptionsTrue();
    const ExceptionHolder& collected() const { return _ownCollector; }
    std::string getError() const { return _lastError; }

    static void startElement(void* userData, const char* name, const char** atts);
    static void endElement(void* userData, const char* name);

    static u32 addr2int(std::string& s);
    static u_int64_t addr2int64(std::string& s);
    static u32 dword(u32 x) { return x / 32 * 4; }
    static u32 startBit(u32 x) { return x % 32; }
    static std::string descXmlToNative(const std::string& desc);
    static std::string descNativeToXml(const std::string& desc);
    static bool checkSpecialChars(const std::string& tagName);
    static bool checkHEXFormat(const std::string& addr);
    static bool checkBigger32(const std::string& num);
    static void addReserved(std::vector<std::unique_ptr<TzoField> >& reserveds, u32 offset, u32 size);
    // Word mirror of an offset inside its 32-bit word (big-endian arrays).
    static u32 mirrorOffset(u32 offset, u32 elementSize, u32 nodeSize);

    static void includeFile(TzoParser* tzoParser, std::string fileName, int lineNumber);
    static void includeAllFilesInDir(TzoParser* tzoParser, std::string dirPath, int lineNumber);
    std::string findFile(const std::string& fileName);

    static int attrCount(const char** atts);
    static std::string attrName(const char** atts, int i);
    static std::string attrValue(const char** atts, int i);
    static std::string attrValue(const char** atts, const std::string& name);
    static std::string attrValue(const char** atts, const char* name);

private:
    struct TagHandlers;
    static const TagHandlers kTagTable[];
    static const TagHandlers* findTag(const char* name);

    // Reporting step: throws when not collecting, else records and returns false.
    bool raiseException(const std::string& exceptionTxt, const std::string& addedMsg, const char* expType);
    bool report(const std::string& exceptionTxt, const char* expType);
    // what: "Size of node" and the like, owner: the name it belongs to.
    u32 bitsOf(const std::string& text, const char* what, const std::string& owner);
    std::string locationSuffix();

    // Element handlers, one pair per tag of the table in the parser's source.
    // Every start handler takes the attributes; tagLine() is the tag's line.
    void startNodesDefElement(const char** atts);
    void startInfoElement(const char** atts);
    void startConfigElement(const char** atts);
    void startEnumElement(const char** atts);
    void startIncludeElement(const char** atts);
    void startInstanceOpsElement(const char** atts);
    void startInstOpAttrReplaceElement(const char** atts);
    void startNodeElement(const char** atts);
    void startFieldElement(const char** atts);
    void endConfigElement();
    void endInstanceOpsElement();
    void endFieldElement();
    void endNodeElement();
    void appendIncludePaths(const std::string& paths);

    // Line of the current event, as the XML reader counts them, kept up to
    // date from the text itself: one scan of the text for the whole parse.
    int currentLine();
    // Line of the tag being processed, counted when first asked for (most
    // tags never need it).
    int tagLine();
    void stopOnFailure();
    void onStart(const char* name, const char** atts);
    void onEnd(const char* name);
    // Feeds the text to the XML reader in one call and rethrows a failure
    // of a handler only after the reader has returned.
    void parseText(const char* text, size_t len);
    std::string translateFailure(std::exception_ptr failure, bool textParse);

    Tzo* _tzoCtxt;
    XML_Parser _xmlParser;
    std::string _fileName;
    std::string _lastError;
    bool _addReserved;
    int _progressCnt = 0;
    TzoProgress* _progressObj;
    bool _strict;
    std::string _includePath;
    std::string _currentTagValue;
    // Elements under construction: the parser owns them until the project
    // takes them, so a failed or truncated parse frees them on its own.
    std::unique_ptr<TzoNode> _currentNode;
    std::unique_ptr<TzoField> _currentField;
    std::unique_ptr<TzoConfig> _currentConfig;
    std::vector<AttrsMap::value_type> _pendingEnums;  // of _currentConfig, sorted in when it ends
    bool _instanceOps = false;
    // Whether the field under construction has inst_ifdef or inst_if, and condition.
    bool _fieldIsConditional = false;
    bool _fieldHasCondition = false;
    bool _enforceExtraChecks;
    ExceptionHolder* _collector;
    ExceptionHolder _ownCollector;  // for a parser switched to collecting without a collector
    int _includeDepth = 0;          // files between this one and the loaded root

    // Line of the tag being processed, and where a handler failure happened.
    int _tagLine = 0;
    bool _tagLineKnown = false;
    // The text being parsed, where it starts in the reader's count of bytes,
    // whether it holds a carriage return, and how far currentLine() has counted.
    const char* _text = nullptr;
    size_t _textLen = 0;
    long long _textStart = 0;
    bool _textHasCr = false;
    size_t _countedTo = 0;
    int _linesBefore = 0;  // line breaks before _countedTo
    std::exception_ptr _handlerFailure;
    unsigned long _failureLine = 0;
    unsigned long _failureColumn = 0;
};
