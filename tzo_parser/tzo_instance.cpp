// Queries of a laid-out instance: paths, names, attributes, enumerations, unions.
#include <cstdio>
#include <vector>

#include "tzo_parser/tzo.h"
#include "tzo_parser/tzo_bitfield.h"
#include "tzo_parser/tzo_strings.h"

using std::string;

// The offset counts from the start of the laid-out root, not from the parent, so buf has to begin
// where the root node begins.
u_int64_t TzoInstance::popBuf(const u_int8_t* buf) const
{
    return pop_from_buf(buf, offset, size);
}

void TzoInstance::pushBuf(u_int8_t* buf, u_int64_t value) const
{
    push_to_buf(buf, offset, size, value);
}

// Hands the buffer length to the helper as well and returns its verdict unchanged; look at it
// before using value.
bool TzoInstance::popBuf(const u_int8_t* buf, size_t bufLen, u_int64_t& value) const
{
    return pop_from_buf_checked(buf, bufLen, offset, size, &value);
}

bool TzoInstance::pushBuf(u_int8_t* buf, size_t bufLen, u_int64_t value) const
{
    return push_to_buf_checked(buf, bufLen, offset, size, value);
}

// Each round takes one step off the front of the path and searches only the direct children, where
// the first match wins. An empty path yields this instance itself, and one leading dot per step is
// dropped, so ".a.b" and "a..b" both mean "a.b". Array elements are addressed with their index, as
// in "f[2]". Returns null as soon as a step has no match.
TzoInstance* TzoInstance::getChildByPath(const string& path, bool isCaseSensitive)
{
    TzoInstance* at = this;
    string rest = isCaseSensitive ? path : tzo::toLower(path);
    // Walked as a loop, so that a very long path cannot exhaust the stack.
    while (!rest.empty()) {
        if (rest[0] == '.') {
            rest.erase(0, 1);
        }
        size_t dot = rest.find('.');
        string step = dot == string::npos ? rest : rest.substr(0, dot);
        rest = dot == string::npos ? string() : rest.substr(dot + 1);
        TzoInstance* next = nullptr;
        for (TzoInstance* child : at->subItems) {
            if (isCaseSensitive ? child->name == step : tzo::toLower(child->name) == step) {
                next = child;
                break;
            }
        }
        if (!next) {
            return nullptr;
        }
        at = next;
    }
    return at;
}

// Collects the leaves below this instance in the order of the tree. Children go onto the stack in
// reverse, so the first one is popped first; the instance itself is not part of the result. The
// pointers still belong to the tree.
std::vector<TzoInstance*> TzoInstance::getLeafFields()
{
    std::vector<TzoInstance*> out;
    std::vector<TzoInstance*> stack(subItems.rbegin(), subItems.rend());
    while (!stack.empty()) {
        TzoInstance* i = stack.back();
        stack.pop_back();
        if (i->isLeaf()) {
            out.push_back(i);
        } else {
            stack.insert(stack.end(), i->subItems.rbegin(), i->subItems.rend());
        }
    }
    return out;
}

// Joins the names from the root down to this instance and leaves out the first skipLevel of them:
// for top.a.b, 0 gives "top.a.b" and 1 gives "a.b". A negative level, or one that would skip
// everything, gives the plain name.
string TzoInstance::fullName(int skipLevel) const
{
    std::vector<const TzoInstance*> chain;
    for (const TzoInstance* i = this; i; i = i->parent) {
        chain.push_back(i);
    }
    if (skipLevel < 0 || (size_t)skipLevel >= chain.size()) {
        return name;
    }
    string out;
    // chain runs from this instance up to the root, so it is read backwards.
    for (size_t k = chain.size() - skipLevel; k-- > 0;) {
        out += chain[k]->name;
        if (k) {
            out += '.';
        }
    }
    return out;
}

// A missing attribute and an empty one both give an empty string; use getInstanceAttrIterator
// where the difference matters.
string TzoInstance::getInstanceAttr(const string& attrName) const
{
    bool found = false;
    AttrsMap::const_iterator it = getInstanceAttrIterator(attrName, found);
    return found ? it->second : string();
}

// A value set on the instance hides the one from the field definition. The iterator may belong to
// either map, so it must not be compared with instAttrsMap.end(); found is the only valid test.
AttrsMap::const_iterator TzoInstance::getInstanceAttrIterator(const string& attrName, bool& found) const
{
    AttrsMap::const_iterator it = instAttrsMap.find(attrName);
    if (it != instAttrsMap.end()) {
        found = true;
        return it;
    }
    // The root instance is built from a node and gets no field, hence the check.
    if (fieldDesc) {
        it = fieldDesc->attrs.find(attrName);
        if (it != fieldDesc->attrs.end()) {
            found = true;
            return it;
        }
    }
    found = false;
    return instAttrsMap.end();
}

void TzoInstance::setInstanceAttr(const string& attrName, const string& attrValue)
{
    instAttrsMap[attrName] = attrValue;
}

// Replaces the whole map; attributes set earlier on this instance are lost unless attsToCopy has
// them too.
void TzoInstance::copyAllInstanceAttr(AttrsMap& attsToCopy)
{
    instAttrsMap = attsToCopy;
}

AttrsMap TzoInstance::getFullInstanceAttrsMapCopy() const
{
    AttrsMap out;
    if (fieldDesc) {
        out = fieldDesc->attrs;
    }
    // Written over the field's values, which gives the same precedence as getInstanceAttrIterator.
    for (const auto& kv : instAttrsMap) {
        out[kv.first] = kv.second;
    }
    return out;
}

bool TzoInstance::isConditionalNode() const
{
    return isNode() && getInstanceAttr("is_conditional") == "1";
}

// Without a condition the field is valid. Otherwise any non-zero result counts as true: a & 4 with
// a = 6 gives 4. A name missing from valuesMap, or a null map when a name is needed, ends in an
// exception and not in false.
bool TzoInstance::isConditionValid(AttrsMap* valuesMap) const
{
    if (!fieldDesc || fieldDesc->condition.empty()) {
        return true;
    }
    const string& cond = fieldDesc->condition;
    // expr() wants a modifiable pointer and reads up to the terminating zero, so it gets a copy of
    // the text with one appended.
    std::vector<char> work(cond.begin(), cond.end());
    work.push_back('\0');
    TzoExpr evaluator;
    evaluator.setVars(valuesMap);
    char* p = work.data();
    u_int64_t value = 0;
    int rc;
    try {
        rc = evaluator.expr(&p, &value);
    } catch (const TzoException& e) {
        throw TzoException("TzoException: " + e.what_s());
    }
    if (rc < 0) {
        throw TzoException("Error evaluating expression \"" + cond + "\" : " + TzoExpr::statusStr(rc));
    }
    return value != 0;
}

// ---- enumerations ----

namespace {

// The well-split name=value pairs of an "enum" text, in list order;
// a part that does not split into two pieces is reported through badPart.
std::vector<std::pair<string, string> > enumPairs(const string& text, string* badPart)
{
    std::vector<std::pair<string, string> > out;
    for (const string& part : tzo::splitKeepEmpty(text, ',')) {
        StringVector kv = tzo::splitKeepEmpty(tzo::trim(part), '=');
        // Splitting at "=" must give exactly two pieces, so both "a" and "a=1=2" are bad parts.
        // With badPart the list ends at the first of them, without it they are skipped.
        if (kv.size() != 2) {
            if (badPart) {
                *badPart = part;
                return out;
            }
            continue;
        }
        out.push_back(std::make_pair(kv[0], kv[1]));
    }
    return out;
}

}  // namespace

// The strict reader: one bad part or value fails the whole map, whereas enumToInt, intToEnum and
// getEnumValues pass over parts they cannot split. If a name occurs twice, the later value stays.
std::map<string, u_int64_t> TzoInstance::getEnumMap() const
{
    std::map<string, u_int64_t> out;
    string bad;
    string text = getInstanceAttr("enum");
    std::vector<std::pair<string, string> > pairs = enumPairs(text, &bad);
    for (const auto& kv : pairs) {
        u_int64_t v = 0;
        if (!tzo::parseWholeUnsigned(kv.second, v) || kv.second.empty()) {
            throw TzoException("Can't evaluate enum (" + kv.first + "): " + kv.second);
        }
        out[kv.first] = v;
    }
    // Fewer pairs than parts means that enumPairs stopped early: "a=1,b,c=3" gives one pair for
    // three parts. The counts are compared because the bad part itself may be an empty string.
    if (pairs.size() != tzo::splitKeepEmpty(text, ',').size()) {
        throw TzoException("Can't parse enum: " + bad);
    }
    return out;
}

bool TzoInstance::isEnumExists() const
{
    return !getInstanceAttr("enum").empty();
}

// The first entry with this name decides; if its value is not a number the result is false, and
// later entries are not tried.
bool TzoInstance::enumToInt(const string& enumName, u_int64_t& val) const
{
    for (const auto& kv : enumPairs(getInstanceAttr("enum"), nullptr)) {
        if (kv.first == enumName) {
            return !kv.second.empty() && tzo::parseWholeUnsigned(kv.second, val);
        }
    }
    return false;
}

// If several names share the value, the first in list order is returned. valName is left alone
// when nothing matches.
bool TzoInstance::intToEnum(u_int64_t val, string& valName) const
{
    for (const auto& kv : enumPairs(getInstanceAttr("enum"), nullptr)) {
        u_int64_t v = 0;
        if (!kv.second.empty() && tzo::parseWholeUnsigned(kv.second, v) && v == val) {
            valName = kv.first;
            return true;
        }
    }
    return false;
}

std::vector<u_int64_t> TzoInstance::getEnumValues() const
{
    std::vector<u_int64_t> out;
    for (const auto& kv : enumPairs(getInstanceAttr("enum"), nullptr)) {
        u_int64_t v = 0;
        if (!kv.second.empty() && tzo::parseWholeUnsigned(kv.second, v)) {
            out.push_back(v);
        }
    }
    return out;
}

// ---- unions ----

TzoInstance* TzoInstance::getUnionSelectedNodeName(const string& selectorEnum)
{
    if (!isUnion()) {
        throw TzoException("This is not union node (%s), can't get selected node name", fullName(0).c_str());
    }
    if (!unionSelector) {
        throw TzoException("Can't find selector for union: " + name);
    }
    // A child without selected_by reads as an empty string here, so an empty selectorEnum would
    // pick it. The function throws when no child fits and never returns null.
    for (TzoInstance* child : subItems) {
        if (child->getInstanceAttr("selected_by") == selectorEnum) {
            return child;
        }
    }
    throw TzoException("Union selector field (" + unionSelector->name + ") doesn't define a selector value (" +
                       selectorEnum + ")");
}

// Works in two steps: the value is turned into a name through the selector's enum, then the child
// with that name in selected_by is searched.
TzoInstance* TzoInstance::getUnionSelectedNodeName(const u_int64_t& selectorVal)
{
    if (!isUnion()) {
        throw TzoException("This is not union node (%s), can't get selected node name", fullName(0).c_str());
    }
    if (!unionSelector) {
        throw TzoException("Can't find selector for union: " + name);
    }
    string enumName;
    bool found = false;
    // The map is ordered by name, so with "b=1,a=1" the value 1 becomes "a", and only children
    // selected by "a" are considered.
    for (const auto& kv : unionSelector->getEnumMap()) {
        if (kv.second == selectorVal) {
            enumName = kv.first;
            found = true;
            break;
        }
    }
    if (!found) {
        throw TzoException("Union selector field (" + unionSelector->name + ") doesn't define selector value (" +
                           std::to_string(selectorVal) + ")");
    }
    for (TzoInstance* child : subItems) {
        if (child->getInstanceAttr("selected_by") == enumName) {
            return child;
        }
    }
    throw TzoException("Found selector value (" + enumName + ") is defined for selector field (" + unionSelector->name +
                       ") but no appropriate subfield of this union was found");
}

// ---- search ----

std::vector<TzoInstance*> TzoInstance::findChild(const string& childName, bool isCaseSensitive, bool by_inst_name)
{
    std::vector<TzoInstance*> out;
    string wanted = isCaseSensitive ? childName : tzo::toLower(childName);
    // Pre-order walk; at the start the instance name counts when asked for.
    std::vector<std::pair<TzoInstance*, bool> > stack{{this, true}};
    while (!stack.empty()) {
        TzoInstance* i = stack.back().first;
        bool atStart = stack.back().second;
        stack.pop_back();
        // Leaves are compared by instance name, which holds the index for array elements, and the
        // others by the name of their node definition. A search for a node name thus finds each of
        // its instances.
        string candidate = (i->isLeaf() || (atStart && by_inst_name)) ? i->name : i->nodeDesc->name;
        if ((isCaseSensitive ? candidate : tzo::toLower(candidate)) == wanted) {
            out.push_back(i);
        }
        for (auto it = i->subItems.rbegin(); it != i->subItems.rend(); ++it) {
            stack.push_back({*it, false});
        }
    }
    return out;
}
