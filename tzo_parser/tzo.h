// In-memory model of a register description (Tzo project) and its
// laid-out instances.
//
// Offsets and sizes are bit counts; an offset counts 32-bit words and, inside
// a word, bits from its least significant bit (32 * word + bit).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tzo_parser/tzo_exception.h"
#include "tzo_parser/tzo_expr.h"
#include "tzo_parser/tzo_log_file.h"
#include "tzo_parser/tzo_types.h"

// Byte address of the word holding bit x, and the bit inside that word.
inline int dword(int bits)
{
    return (bits >= 0 ? bits / 32 : -((-bits + 31) / 32)) * 4;
}
inline int startBit(int bits)
{
    return bits % 32;
}
// "0x%x.%u:%u": word byte address, bit in word, size.
std::string formatAddr(u32 offs, u32 size);
std::string encodeXml(const std::string& data);
std::string indentString(int i);

class TzoField {
public:
    static const u32 UNSET_OFFSET = 0xffffffff;

    std::string name;
    u32 size = 0;
    u32 offset = UNSET_OFFSET;
    std::string desc;
    bool definedAsArr = false;
    u32 lowBound = 0;
    u32 highBound = 0;
    bool unlimitedArr = false;
    std::string subNode;
    AttrsMap attrs;
    bool isReserved = false;
    std::string condition;
    void* userData = nullptr;

    bool isLeaf() const { return subNode.empty(); }
    bool isStruct() const { return !isLeaf(); }
    bool isArray() const { return unlimitedArr || definedAsArr || lowBound != highBound; }
    bool isUnlimitedArr() const { return unlimitedArr; }
    // A fixed array whose high bound is below its low bound, or whose element
    // count does not fit 32 bits (0..0xffffffff).
    bool hasInvalidBounds() const
    {
        return !unlimitedArr && (highBound < lowBound || highBound - lowBound == 0xffffffffu);
    }
    // Number of elements; 0 or a wrapped count only for invalid bounds.
    u32 arrayLen() const { return unlimitedArr ? 1 : highBound - lowBound + 1; }
    u32 eSize() const
    {
        if (unlimitedArr) {
            return size;
        }
        u32 len = arrayLen();
        return len ? size / len : 0;
    }
    bool operator<(const TzoField& other) const { return offset < other.offset; }

    std::string toXml(const std::string& addPrefix) const;
    void print(int indent) const;
};

class TzoNode {
public:
    TzoNode() {}
    ~TzoNode();
    TzoNode(const TzoNode&) = delete;
    TzoNode& operator=(const TzoNode&) = delete;

    std::string name;
    u32 size = 0;
    bool isUnion = false;
    std::string desc;
    FieldsList fields;
    FieldsList condFields;
    AttrsMap attrs;
    std::string fileName;
    int lineNumber = -1;
    void* userData = nullptr;

    std::string toXml(const std::string& addPrefix) const;
    void print(int indent) const;
};

class TzoConfig {
public:
    AttrsMap attrs;
    AttrsMap enums;

    std::string toXml() const;
    void print(int indent) const;
};

template <class T>
bool compareFieldsPtr(const T* a, const T* b)
{
    return *a < *b;
}

// Stable sort by offset; lists are mostly in order already, which costs one pass.
template <class T>
void sortByOffset(std::vector<T*>& items)
{
    if (!std::is_sorted(items.begin(), items.end(), compareFieldsPtr<T>)) {
        std::stable_sort(items.begin(), items.end(), compareFieldsPtr<T>);
    }
}

class TzoInstance {
public:
    TzoInstance() {}
    ~TzoInstance();
    TzoInstance(const TzoInstance&) = delete;
    TzoInstance& operator=(const TzoInstance&) = delete;

    TzoField* fieldDesc = nullptr;
    TzoNode* nodeDesc = nullptr;
    TzoInstance* parent = nullptr;
    std::string name;
    std::vector<TzoInstance*> subItems;
    u32 offset = 0xffffffff;
    u32 size = 0;
    u32 arrIdx = 0;
    TzoInstance* unionSelector = nullptr;
    bool isDiff = false;
    void* userData = nullptr;
    AttrsMap instAttrsMap;
    AttrsMap varsMap;

    bool isLeaf() const { return nodeDesc == nullptr; }
    bool isNode() const { return !isLeaf(); }
    bool isUnion() const { return nodeDesc && nodeDesc->isUnion; }
    bool isStruct() const { return nodeDesc && !nodeDesc->isUnion; }
    bool isPartOfArray() const { return fieldDesc && fieldDesc->isArray(); }
    bool isReserved() const { return fieldDesc && fieldDesc->isReserved; }
    u32 dwordAddr() const { return offset / 32 * 4; }
    u32 startBit() const { return offset % 32; }
    bool operator<(const TzoInstance& other) const { return offset < other.offset; }

    // Reads this field from the image of the root node; the caller guarantees
    // the image covers it (see tzo_bitfield.h for the limits).
    u_int64_t popBuf(const u_int8_t* buf) const;
    void pushBuf(u_int8_t* buf, u_int64_t value) const;
    // Bounded forms: false when the field does not lie inside bufLen bytes.
    bool popBuf(const u_int8_t* buf, size_t bufLen, u_int64_t& value) const;
    bool pushBuf(u_int8_t* buf, size_t bufLen, u_int64_t value) const;

    TzoInstance* getChildByPath(const std::string& path, bool isCaseSensitive);
    std::vector<TzoInstance*> getLeafFields();
    std::string fullName(int skipLevel) const;

    std::string getInstanceAttr(const std::string& attrName) const;
    AttrsMap::const_iterator getInstanceAttrIterator(const std::string& attrName, bool& found) const;
    void setInstanceAttr(const std::string& attrName, const std::string& attrValue);
    void copyAllInstanceAttr(AttrsMap& attsToCopy);
    AttrsMap getFullInstanceAttrsMapCopy() const;
    void setVarsMap(const AttrsMap& vars) { varsMap = vars; }
    void setVarsMap(const std::string& attrName, const std::string& attrValue) { varsMap[attrName] = attrValue; }
    AttrsMap getVarsMap() const { return varsMap; }
    bool isConditionalNode() const;
    bool isConditionValid(AttrsMap* valuesMap) const;

    std::map<std::string, u_int64_t> getEnumMap() const;
    bool isEnumExists() const;
    bool enumToInt(const std::string& name, u_int64_t& val) const;
    bool intToEnum(u_int64_t val, std::string& valName) const;
    std::vector<u_int64_t> getEnumValues() const;
    TzoInstance* getUnionSelectedNodeName(const std::string& selectorEnum);
    TzoInstance* getUnionSelectedNodeName(const u_int64_t& selectorVal);
    std::vector<TzoInstance*> findChild(const std::string& childName, bool isCaseSensitive, bool by_inst_name);

    void print(int indent) const;
};

class Tzo {
public:
    Tzo();
    ~Tzo();
    Tzo(const Tzo&) = delete;
    Tzo& operator=(const Tzo&) = delete;

    // Loads a file and everything it includes; false with the reason in getLastError().
    bool load(std::string fname, bool addReserved, TzoProgress* progressObj, bool strict, std::string includePath,
              std::string includeDir, bool enforceExtraChecks, bool allowMultipleExceptions, std::string logFileStr);
    // Loads a NUL-terminated text (no reference to it is kept).
    bool loadFromString(const char* tzoContents, bool addReserved, TzoProgress* progressObj, bool strict,
                        bool enforceExtraChecks);

    // Lays out the named node (depth -1: whole depth); the caller owns (deletes)
    // the returned root. Null on failure, with the reason in getLastError().
    TzoInstance* createLayout(std::string rootNodeName, bool isExprEval, TzoProgress* progressObj, int depth,
                              bool ignoreMissingNodes, bool allowMultipleExceptions);
    std::string getLastError() const { return _lastError; }

    bool checkInstSizeConsistency(bool allowMultipleExceptions);
    TzoInstance* addMissingNodes(int depth, bool allowMultipleExceptions);
    u32 calcArrOffset(TzoField* fieldDesc, TzoInstance* parent, u32 arrIdx);
    void checkInstanceOffsetValidity(TzoInstance* inst, TzoInstance* parent, bool allowMultipleExceptions);
    void raiseException(bool allowMultipleExceptions, const std::string& exceptionTxt, const std::string& expType);
    std::string evalExpr(std::string expr, AttrsMap* vars);
    StringVector getNodeDeps(const std::string& nodeName);
    void cleanInstAttrs() { instAttrs.clear(); }

    void insertNewException(const std::string& exceptionType, const std::string& exceptionTxt);
    void fetchTzoExceptionsMap(const ExceptionsMap& otherMap);
    std::string printTzoExceptionMap() const;

    std::string toXml(const StringVector& nodeNames, bool addRootNode, const std::string& rootName,
                      const std::string& addPrefix);
    void print(int indent) const;

    // Largest number of instances one layout may create.
    static const u32 MAX_LAYOUT_INSTANCES = 1u << 20;
    // Deepest nesting of node definitions one layout may follow.
    static const int MAX_LAYOUT_DEPTH = 1024;
    // Most $(...) groups one expansion may replace.
    static const int MAX_EXPANSIONS = 1000;

    std::string version;
    NodesMap nodesMap;
    ConfigList configs;
    std::string rootNode;
    bool bigEndianArr = false;
    bool singleEntryArrSupp = false;
    InstanceAttrs instAttrs;
    std::string srcDocName;
    std::string srcDocVer;
    LogFile _logFile;
    StringVector includePaths;
    std::string mainFileName;
    IncludeFileMap includedFiles;
    StringVector warnings;
    ExceptionsMap tzoExceptionMap;
    std::string _lastError;
    TzoExpr _tzoExpr;
    std::vector<TzoInstance*> _unionSelectorEvalDeffered;

private:
    // Lays out the elements of one field at the end of parent->subItems (the
    // parent owns each from there on), each with its own children.
    void appendInstances(TzoField* field, TzoInstance* parent, const AttrsMap& inherited, bool isExprEval,
                         TzoProgress* progressObj, int depth, bool ignoreMissingNodes, bool allowMultipleExceptions);
    void layOutChildren(TzoInstance* inst, TzoNode* node, const AttrsMap& vars, bool isExprEval,
                        TzoProgress* progressObj, int depth, bool ignoreMissingNodes, bool allowMultipleExceptions);
    void expandInstance(TzoInstance* inst, AttrsMap& vars, bool allowMultipleExceptions);
    void resolveUnionSelectors(const std::string& rootNodeName, bool allowMultipleExceptions);
    void getNodeDepsRec(const std::string& nodeName, StringVector& out, std::vector<std::string>& visiting);

    // Node definitions on the path of the instance being laid out.
    std::vector<const TzoNode*> _layoutPath;
    u32 _layoutInstances = 0;
};
