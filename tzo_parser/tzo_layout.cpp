// Laying out a node definition into a tree of instances with absolute offsets.
#include <algorithm>
#include <cstdio>
#include <memory>

#include <boost/regex.hpp>

#include "tzo_parser/tzo.h"
#include "tzo_parser/tzo_strings.h"

using std::string;

namespace {

const char* const FATAL = ExceptionHolder::FATAL_EXCEPTION;
const char* const ERROR = ExceptionHolder::ERROR_EXCEPTION;

// -1 means no limit and has to stay -1; other values count down. With depth 1 the root's fields
// are created but not their children, with 0 only the root.
int nextDepth(int depth)
{
    return depth == -1 ? -1 : depth - 1;
}

// floor(bits / 32) * 4, also for negative values.
long long floorDword(long long bits)
{
    // Plain division rounds towards zero and would put -8 into dword 0. This form gives -((8 + 31)
    // / 32) * 4 = -4, the dword below it; 40 gives 4.
    return (bits >= 0 ? bits / 32 : -((-bits + 31) / 32)) * 4;
}

bool goesDeeper(int depth)
{
    return depth == -1 || depth > 0;
}

// Room for the instances of a node's fields, unless their number is beyond
// what a layout may hold (the layout then fails before it needs the room).
void reserveForFields(std::vector<TzoInstance*>& items, const FieldsList& fields, u_int64_t room)
{
    // Summed in 64 bits, so that many large arrays cannot wrap to a small count. A field with bad
    // bounds counts as one, because appendInstances rejects it anyway.
    u_int64_t count = 0;
    for (const TzoField* f : fields) {
        count += f->hasInvalidBounds() ? 1 : f->arrayLen();
    }
    if (count <= room) {
        items.reserve(items.size() + (size_t)count);
    }
}

}  // namespace

// In collecting mode this returns normally, so the code after a call must be able to carry on
// without the thing that was missing. expType is used only in that mode.
void Tzo::raiseException(bool allowMultipleExceptions, const string& exceptionTxt, const string& expType)
{
    if (!allowMultipleExceptions) {
        throw TzoException(exceptionTxt);
    }
    // Kept with the project, so that layouts of two projects never mix their errors.
    insertNewException(expType, exceptionTxt);
}

// Builds the tree first, then applies the per-instance attributes and resolves the union selectors
// last, since a selector may lie anywhere in the tree and its enum may have been set in the step
// before. The caller owns the returned root. Any failure that ends the layout gives null, with the
// text in _lastError; exceptions do not leave this function.
TzoInstance* Tzo::createLayout(string rootNodeName, bool isExprEval, TzoProgress* progressObj, int depth,
                               bool ignoreMissingNodes, bool allowMultipleExceptions)
{
    std::unique_ptr<TzoInstance> root;
    _unionSelectorEvalDeffered.clear();
    _layoutPath.clear();
    _layoutInstances = 0;
    try {
        NodesMap::iterator it = nodesMap.find(rootNodeName);
        if (it == nodesMap.end()) {
            raiseException(allowMultipleExceptions, "Can't find definition for node \"" + rootNodeName + "\"", FATAL);
            _lastError = "Can't find definition for node \"" + rootNodeName + "\"";
            return nullptr;  // nothing to lay out
        }
        TzoNode* node = it->second;
        root.reset(new TzoInstance());
        root->nodeDesc = node;
        root->name = node->name;
        root->offset = 0;
        root->size = node->size;
        // The root has no field to fall back on, so the node's own attributes are copied into the
        // instance.
        root->instAttrsMap = node->attrs;
        AttrsMap vars;
        if (ignoreMissingNodes) {
            // Has to run before the fields are walked, otherwise appendInstances would report the
            // nodes as undefined.
            addMissingNodes(depth, allowMultipleExceptions);
        }
        if (goesDeeper(depth)) {
            // The root counts as open too, so a node below it that uses the root's definition
            // again is caught.
            _layoutPath.push_back(node);
            reserveForFields(root->subItems, node->fields, MAX_LAYOUT_INSTANCES - _layoutInstances);
            for (TzoField* field : node->fields) {
                appendInstances(field, root.get(), vars, isExprEval, progressObj, nextDepth(depth), ignoreMissingNodes,
                                allowMultipleExceptions);
            }
            _layoutPath.clear();
        }
        // The paths start at the project's root node and may lead to any level, so they are
        // applied only to a full layout of that node.
        if (rootNodeName == rootNode && depth == -1) {
            for (const auto& entry : instAttrs) {
                const string& path = entry.first;
                size_t dot = path.find('.');
                // The first part names the root and is cut off: "top.a.b" becomes "a.b". A path
                // without a dot becomes empty, for which getChildByPath returns the root itself.
                string rest = dot == string::npos ? string() : path.substr(dot + 1);
                TzoInstance* inst = root->getChildByPath(rest, true);
                if (!inst) {
                    raiseException(allowMultipleExceptions,
                                   "Can't find instance path (" + path + ") defined in <instance_ops> section", ERROR);
                    continue;
                }
                for (const auto& attr : entry.second) {
                    inst->setInstanceAttr(attr.first, attr.second);
                }
            }
        }
        resolveUnionSelectors(rootNodeName, allowMultipleExceptions);
    } catch (const TzoException& e) {
        _lastError = e.what_s();
        if (allowMultipleExceptions) {
            insertNewException(FATAL, _lastError);
        }
        // The list holds bare pointers into the tree, which is destroyed on return.
        _unionSelectorEvalDeffered.clear();
        return nullptr;
    } catch (...) {
        _lastError = "Unknown error occurred";
        _unionSelectorEvalDeffered.clear();
        return nullptr;
    }
    _unionSelectorEvalDeffered.clear();
    return root.release();
}

// Follows each union_selector path from the union itself: for "$(parent).sel" it goes up to the
// enclosing instance and then down to its child sel. Then it checks that the union's members name
// values from the selector's enum.
void Tzo::resolveUnionSelectors(const string& rootNodeName, bool allowMultipleExceptions)
{
    for (TzoInstance* u : _unionSelectorEvalDeffered) {
        string selectorPath = u->getInstanceAttr("union_selector");
        TzoInstance* at = u;
        for (const string& part : tzo::splitKeepEmpty(selectorPath, '.')) {
            // Both spellings occur: the raw attribute has "$(parent)", while expression mode has
            // already replaced it by "#(parent)" through the variable set in expandInstance. The
            // root has no parent, so the walk stays there.
            if (part == "#(parent)" || part == "$(parent)") {
                if (at->parent) {
                    at = at->parent;
                }
                continue;
            }
            TzoInstance* next = nullptr;
            for (TzoInstance* child : at->subItems) {
                if (child->name == part) {
                    next = child;
                    break;
                }
            }
            if (next) {
                // When another node is laid out on its own, the instances above it do not exist,
                // so a part that cannot be found is no error then.
                at = next;
            } else if (rootNodeName == rootNode) {
                raiseException(allowMultipleExceptions,
                               "Failed to find union selector for union (" + u->fullName(0) + ") Can't find field (" +
                                   part + ") under (" + at->fullName(0) + ")",
                               ERROR);
            }
        }
        u->unionSelector = at;
        for (TzoInstance* child : u->subItems) {
            if (child->isReserved()) {
                continue;
            }
            bool found = false;
            // The iterator form is needed to tell a missing selected_by, which is an error, from
            // an empty one, which is accepted below.
            AttrsMap::const_iterator sel = child->getInstanceAttrIterator("selected_by", found);
            if (!found) {
                raiseException(allowMultipleExceptions,
                               "In union (" + u->fullName(0) + ") the union subnode (" + child->name +
                                   ") doesn't define selection value",
                               ERROR);
                continue;
            }
            if (sel->second.empty()) {
                continue;
            }
            // getEnumMap throws on a malformed enum, which ends the layout even in collecting
            // mode.
            std::map<string, u_int64_t> enums = at->getEnumMap();
            if (!enums.count(sel->second)) {
                raiseException(allowMultipleExceptions,
                               "In union (" + u->fullName(0) + ") the union subnode (" + child->name +
                                   ") uses a selector value (" + sel->second +
                                   ") which isn't defined in the selector field (" + at->fullName(0) + ")",
                               ERROR);
            }
        }
    }
}

namespace {

// "[<index>]" of an array element, appended without a format parser.
void appendIndex(string& name, u_int64_t index)
{
    // Filled from the back, as the digits come out last one first. The longest 64-bit number has
    // 20 digits, so 22 characters suffice with the brackets. The do loop makes sure that 0 still
    // gives "[0]".
    char text[24];
    char* p = text + sizeof text;
    *--p = ']';
    do {
        *--p = (char)('0' + index % 10);
        index /= 10;
    } while (index);
    *--p = '[';
    name.append(p, (size_t)(text + sizeof text - p));
}

}  // namespace

// Creates one instance per array element (one for a plain field), places it, expands it if asked
// to and descends into its node through layOutChildren, which calls back here for the fields
// below. The steps depend on each other: name, size and offset must be set before expandInstance,
// which turns them into variables.
void Tzo::appendInstances(TzoField* field, TzoInstance* parent, const AttrsMap& inherited, bool isExprEval,
                          TzoProgress* progressObj, int depth, bool ignoreMissingNodes, bool allowMultipleExceptions)
{
    if (field->hasInvalidBounds()) {
        throw TzoException("Field %s has invalid array bounds %u..%u", field->name.c_str(), field->lowBound,
                           field->highBound);
    }
    u32 count = field->arrayLen();
    // Elements without a size would all land on the same offset.
    if (field->isArray() && count > 1 && field->eSize() == 0) {
        throw TzoException("Field %s is an array of %u elements of size 0", field->name.c_str(), count);
    }
    // Counted before anything is allocated, so a huge array fails at once.
    if ((u_int64_t)_layoutInstances + count > MAX_LAYOUT_INSTANCES) {
        throw TzoException("Layout has more than %u instances (at field %s)", MAX_LAYOUT_INSTANCES,
                           field->name.c_str());
    }
    _layoutInstances += count;
    if (progressObj) {
        progressObj->progress(0, 0);
    }
    // The elements of one field go to the end of the parent's list; the parent
    // owns each from there on, also when a later one fails.
    std::vector<TzoInstance*>& out = parent->subItems;
    const size_t first = out.size();
    if (out.capacity() < first + count) {
        // With room for all elements reserved here, the push_back after inst.release() needs no
        // new memory and cannot throw, so a released instance is never lost. The recursion below
        // appends to other lists, so the room stays available.
        out.reserve(std::max(first + count, 2 * out.capacity()));  // growth stays geometric
    }
    // Expansion changes the variables from one element to the next.
    AttrsMap vars;
    if (isExprEval) {
        vars = inherited;
    }
    TzoNode* subNode = nullptr;
    if (field->isStruct()) {
        NodesMap::iterator n = nodesMap.find(field->subNode);
        if (n == nodesMap.end()) {
            // One error per element, so an array of four adds four entries when errors are
            // collected; otherwise the first one throws.
            for (u32 i = 0; i < count; i++) {
                raiseException(allowMultipleExceptions,
                               "Can't find the definition for subnode: " + field->subNode + " of field: " + field->name,
                               ERROR);
            }
            return;  // collected: the elements are left out
        }
        subNode = n->second;
    }
    try {
        for (u32 i = 0; i < count; i++) {
            std::unique_ptr<TzoInstance> inst(new TzoInstance());
            inst->fieldDesc = field;
            inst->nodeDesc = subNode;
            inst->name = field->name;
            inst->arrIdx = 0;
            inst->size = field->eSize();
            inst->parent = parent;
            if (field->offset == TzoField::UNSET_OFFSET) {
                field->offset = out.empty() ? parent->offset : out.back()->offset;
            }
            inst->offset = calcArrOffset(field, parent, i);
            if (field->isArray()) {
                // The name shows the declared index while arrIdx counts from 0: with bounds 3..5
                // the first element is called "f[3]" and has arrIdx 0.
                appendIndex(inst->name, (u_int64_t)i + field->lowBound);
                inst->arrIdx = i;
            }
            if (isExprEval) {
                expandInstance(inst.get(), vars, allowMultipleExceptions);
            }
            bool found = false;
            // Only noted here, because the selector may belong to a field that has not been laid
            // out yet; resolveUnionSelectors handles the list at the end.
            if (inst->isUnion()) {
                inst->getInstanceAttrIterator("union_selector", found);
                if (found) {
                    _unionSelectorEvalDeffered.push_back(inst.get());
                }
            }
            checkInstanceOffsetValidity(inst.get(), parent, allowMultipleExceptions);
            // Kept as a plain pointer, since the parent's list takes over ownership in the next
            // line.
            TzoInstance* placed = inst.get();
            out.push_back(inst.release());
            TzoNode* node = placed->nodeDesc;
            if (node && !node->fields.empty() && goesDeeper(depth)) {
                // In expression mode the children start from this element's own variables, so they
                // see its NAME or ARR_IDX until they set theirs.
                layOutChildren(placed, node, isExprEval ? placed->varsMap : inherited, isExprEval, progressObj, depth,
                               ignoreMissingNodes, allowMultipleExceptions);
            }
        }
    } catch (...) {
        // The whole layout fails: no deferred union may outlive its instance.
        _unionSelectorEvalDeffered.clear();
        throw;
    }
    // Only the elements added by this call are sorted; what earlier fields put into the list stays
    // in place.
    if (!std::is_sorted(out.begin() + (std::ptrdiff_t)first, out.end(), compareFieldsPtr<TzoInstance>)) {
        std::stable_sort(out.begin() + (std::ptrdiff_t)first, out.end(), compareFieldsPtr<TzoInstance>);
    }
}

// Lays out the fields of one struct instance and then checks them against each other. It and
// appendInstances call one another, once per nesting level.
void Tzo::layOutChildren(TzoInstance* inst, TzoNode* node, const AttrsMap& vars, bool isExprEval,
                         TzoProgress* progressObj, int depth, bool ignoreMissingNodes, bool allowMultipleExceptions)
{
    // _layoutPath holds the definitions that are open from the root down to here, so a loop over
    // several nodes (A uses B, B uses A) is found as well. Two sibling fields of the same node are
    // fine, as it is popped after each.
    if (std::find(_layoutPath.begin(), _layoutPath.end(), node) != _layoutPath.end()) {
        throw TzoException("Node \"%s\" contains itself (field %s)", node->name.c_str(), inst->fullName(0).c_str());
    }
    if (_layoutPath.size() >= (size_t)MAX_LAYOUT_DEPTH) {
        throw TzoException("Nodes are nested more than %d levels deep (field %s)", MAX_LAYOUT_DEPTH,
                           inst->fullName(0).c_str());
    }
    // This changes the shared definition, not just this instance: the size stays in node for later
    // users, such as checkInstSizeConsistency.
    if (node->size != inst->size) {
        node->size = inst->size;
    }
    _layoutPath.push_back(node);
    reserveForFields(inst->subItems, node->fields, MAX_LAYOUT_INSTANCES - _layoutInstances);
    for (TzoField* f : node->fields) {
        appendInstances(f, inst, vars, isExprEval, progressObj, nextDepth(depth), ignoreMissingNodes,
                        allowMultipleExceptions);
    }
    _layoutPath.pop_back();
    // Members of a union share the same bits, so overlapping is normal there and the check is left
    // out.
    if (inst->isUnion()) {
        return;
    }
    std::vector<TzoInstance*>& kids = inst->subItems;
    sortByOffset(kids);
    // Needs the sorting above, as only neighbours are compared. With a at 0 and size 16, b at 8 is
    // reported because 8 < 16, while b at 16 is accepted. The sum is taken in 64 bits, since an
    // end may lie beyond the 32-bit range.
    for (size_t k = 1; k < kids.size(); k++) {
        const TzoInstance* a = kids[k - 1];
        const TzoInstance* b = kids[k];
        if ((u_int64_t)b->offset < (u_int64_t)a->offset + a->size) {
            raiseException(allowMultipleExceptions,
                           "Field (" + b->name + ") (" + formatAddr(b->offset, b->size) + ") overlaps with (" +
                               a->name + ") (" + formatAddr(a->offset, a->size) + ")",
                           ERROR);
        }
    }
}

// Gives the absolute bit offset of one element. Elements of 32 bits or more follow each other
// upwards and need dword alignment; smaller ones do so too, unless bigEndianArr is set, which
// reverses their order within each dword.
u32 Tzo::calcArrOffset(TzoField* fieldDesc, TzoInstance* parent, u32 arrIdx)
{
    u_int64_t e = fieldDesc->eSize();
    u_int64_t f = fieldDesc->offset;
    u_int64_t p = parent->offset;
    u_int64_t o;
    if (e >= 32) {
        // Size, parent and field are tested separately: offsets 8 and 24 would add up to an
        // aligned 32 and are still refused.
        if (e % 32 != 0 || p % 32 != 0 || f % 32 != 0) {
            throw TzoException("Field %s isn't dword aligned", fieldDesc->name.c_str());
        }
        o = f + p + (u_int64_t)arrIdx * e;
    } else if (bigEndianArr) {
        // Elements run downwards inside a word and go on in the next word.
        long long start = (long long)(f + p);
        // Takes 8-bit elements starting at bit 24: the first four get 24, 16, 8 and 0. The fifth
        // would be at -8, which is why signed numbers are used.
        long long so = start - (long long)((u_int64_t)arrIdx * e);
        long long a = floorDword(start);
        long long b = floorDword(so);
        long long diff = a > b ? a - b : b - a;
        // diff is in bytes, 4 per dword that the element went down. Each such dword is worth 64
        // bits, 32 to undo the step down and 32 to go up instead: -8 + 4 / 4 * 64 = 56, the top
        // byte of the next dword.
        long long r = so + diff / 4 * 64;
        if (r < 0) {
            throw TzoException("Field %s has an offset below 0", fieldDesc->name.c_str());
        }
        o = (u_int64_t)r;
    } else {
        o = f + p + (u_int64_t)arrIdx * e;
    }
    // Offsets are computed in 64 bits and must fit the 32-bit model.
    if (o > 0xffffffffull) {
        throw TzoException("Field %s lies beyond the 32-bit offset range", fieldDesc->name.c_str());
    }
    return (u32)o;
}

// Compares the end of the instance with the end of its parent, in 64 bits so that neither sum can
// wrap. In collecting mode the error is recorded and the instance is still placed in the tree.
void Tzo::checkInstanceOffsetValidity(TzoInstance* inst, TzoInstance* parent, bool allowMultipleExceptions)
{
    if ((u_int64_t)parent->offset + parent->size >= (u_int64_t)inst->offset + inst->size) {
        return;
    }
    string text = "Field (" + inst->name + ") " + formatAddr(inst->offset, inst->size) + " crosses its parent node (" +
                  parent->name + ") " + formatAddr(parent->offset, parent->size) + " boundaries";
    if (allowMultipleExceptions) {
        insertNewException(ERROR, text);
        return;
    }
    throw TzoException(text);
}

// Compares the size of each struct field, divided by its number of elements, with the size of the
// node it uses: a field of 64 bits with 2 elements needs a node of 32. Without collecting it stops
// at the first mismatch; otherwise all are recorded and _lastError keeps the last.
bool Tzo::checkInstSizeConsistency(bool allowMultipleExceptions)
{
    bool ok = true;
    for (const auto& entry : nodesMap) {
        const TzoNode* node = entry.second;
        for (const TzoField* field : node->fields) {
            if (!field->isStruct()) {
                continue;
            }
            NodesMap::const_iterator sub = nodesMap.find(field->subNode);
            // A field whose node is not defined has nothing to compare with and is passed over.
            if (sub == nodesMap.end()) {
                continue;
            }
            u32 len = field->arrayLen();
            // A length of 0 counts as a mismatch; testing it first also avoids the division by
            // zero.
            if (len != 0 && sub->second->size == field->size / len) {
                continue;
            }
            char buf[1024];
            // Sizes are printed as bytes of whole dwords, a dot and the remaining bits: 40 bits
            // appear as 0x4.8.
            snprintf(buf, sizeof(buf),
                     "Node (%s) size 0x%x.%d is not consistent with the instance (%s->%s) size 0x%x.%d",
                     sub->second->name.c_str(), sub->second->size / 32 * 4, (int)(sub->second->size % 32),
                     node->name.c_str(), field->name.c_str(), field->size / 32 * 4, (int)(field->size % 32));
            _lastError = buf;
            if (!allowMultipleExceptions) {
                return false;
            }
            insertNewException(ERROR, buf);
            ok = false;
        }
    }
    return ok;
}

TzoInstance* Tzo::addMissingNodes(int depth, bool allowMultipleExceptions)
{
    (void)allowMultipleExceptions;
    if (nodesMap.empty() || !goesDeeper(depth)) {
        return nullptr;
    }
    std::vector<TzoNode*> added;
    for (const auto& entry : nodesMap) {
        for (const TzoField* field : entry.second->fields) {
            if (!field->isStruct() || nodesMap.count(field->subNode)) {
                continue;
            }
            bool already = false;
            // nodesMap does not know the new nodes yet, so a name used by several fields has to be
            // looked up here. The first field that uses it determines the size.
            for (const TzoNode* n : added) {
                already = already || n->name == field->subNode;
            }
            if (already) {
                continue;
            }
            TzoNode* node = new TzoNode();
            node->name = field->subNode;
            node->size = field->eSize();
            node->desc = field->desc + " ***MISSING NODE***";
            node->fileName = "tempForMissingNodes.tzo";
            node->lineNumber = 0;
            TzoField* placeholder = new TzoField();
            placeholder->name = "placeholder";
            placeholder->desc = "This field is part of auto generated node for missing node.";
            placeholder->offset = 0;
            placeholder->size = node->size;
            node->fields.push_back(placeholder);
            added.push_back(node);
        }
    }
    // Inserted only now, so that nodesMap does not change while the loop above walks through it.
    for (TzoNode* n : added) {
        nodesMap[n->name] = n;
    }
    return nullptr;
}

// ---- expression mode ----

void Tzo::expandInstance(TzoInstance* inst, AttrsMap& vars, bool allowMultipleExceptions)
{
    // Fills vars for this element, evaluates the field's "variables" and then its other attributes
    // with them. vars is carried over to the next element of the array, so what is set here must
    // be overwritten each time.
    try {
        char bn[64];
        // The bit range within the dword, high bit first: offset 40 with size 8 gives "[15:8]".
        snprintf(bn, sizeof(bn), "[%d:%d]", (int)(inst->offset % 32 + inst->size - 1), (int)(inst->offset % 32));
        vars["NAME"] = inst->name;
        vars["ARR_IDX"] = std::to_string(inst->arrIdx);
        vars["BN"] = bn;
        // Stands for itself without a "$", so that evalExpr does not expand it again without end;
        // resolveUnionSelectors understands this form.
        vars["parent"] = "#(parent)";
        const AttrsMap& attrs = inst->fieldDesc->attrs;
        AttrsMap::const_iterator v = attrs.find("variables");
        if (v != attrs.end()) {
            // Splits the text into name=value pairs separated by blanks. A value may contain
            // blanks inside $(...): "a=1 b=$(a + 1)" gives a = "1" and b = "$(a + 1)".
            static const boost::regex pattern("\\s*([a-zA-Z0-9_]+)=((\\$\\(.*?\\)|\\S+|$)*)\\s*", boost::regex::perl);
            string text = tzo::trim(v->second);
            std::map<string, string> collected;
            for (boost::sregex_iterator m(text.begin(), text.end(), pattern), end; m != end; ++m) {
                collected[(*m)[1].str()] = (*m)[2].str();
            }
            // All raw texts are entered first, so a variable can name one that is evaluated after
            // it. The second loop runs in order of names. A plain $(b) works in any order, but
            // within arithmetic such as $(b+1) the text of b must already be a number.
            for (const auto& kv : collected) {
                vars[kv.first] = kv.second;
            }
            for (const auto& kv : collected) {
                vars[kv.first] = evalExpr(kv.second, &vars);
            }
        }
        for (const auto& attr : attrs) {
            if (attr.first != "variables") {
                // Stored on the instance, where the expanded text hides the field's raw one. The
                // field definition stays as it is, since the other elements need the raw text too.
                inst->setInstanceAttr(attr.first, evalExpr(attr.second, &vars));
            }
        }
        // Kept for the children, which appendInstances starts from this map.
        inst->varsMap = vars;
    } catch (const TzoException& e) {
        string text = "Failed to evaluate expression for field (" + inst->fullName(0) + "): " + e.what_s();
        if (!allowMultipleExceptions) {
            throw TzoException(text);
        }
        insertNewException(ERROR, text);
    }
}

// Replaces the first $(...) group in each round until none is left. With i = 2 and n = 7,
// "f_$(i+1)_$(n)" becomes "f_3_$(n)" and then "f_3_7". Inserted text is scanned again, so
// variables may refer to others.
string Tzo::evalExpr(string expr, AttrsMap* vars)
{
    if (expr.find('$') == string::npos) {
        return expr;
    }
    // The group ends at the first ")", so its content cannot have parentheses of its own. If the
    // first "$" does not open a group, nothing matches and the text is returned as it stands.
    static const boost::regex group("^([^\\$]*)(\\$\\(([^)]+)\\))(.*)$", boost::regex::perl);
    static const boost::regex varName("^[a-zA-Z_][a-zA-Z0-9_]*$", boost::regex::perl);
    boost::smatch m;
    int rounds = 0;
    while (boost::regex_match(expr, m, group)) {
        // A variable that expands to itself, directly or through others, never ends.
        if (++rounds > MAX_EXPANSIONS) {
            throw TzoException("Expansion does not end (variables that expand to themselves?): " + expr);
        }
        string inner = m[3].str();
        string value;
        // A bare name is replaced by its text, which need not be a number. Everything else is
        // calculated and inserted in decimal.
        if (boost::regex_match(inner, varName)) {
            AttrsMap::const_iterator it = vars->find(inner);
            if (it == vars->end()) {
                throw TzoException("Can't find the variable: " + inner);
            }
            value = it->second;
        } else {
            std::vector<char> work(inner.begin(), inner.end());
            work.push_back('\0');
            char* p = work.data();
            u_int64_t result = 0;
            // Must be set before each evaluation: _tzoExpr keeps only the pointer, and the map of
            // an earlier call may be gone, as appendInstances holds it in a local variable.
            _tzoExpr.setVars(vars);
            int rc = _tzoExpr.expr(&p, &result);
            if (rc < 0) {
                throw TzoException("Error evaluating expression " + expr + " : " + TzoExpr::statusStr(rc));
            }
            value = std::to_string(result);
        }
        expr = m[1].str() + value + m[4].str();
        // The limit on rounds does not bound the size by itself, since a variable that holds
        // itself several times makes the text longer in each round.
        if (expr.size() > (1u << 20)) {
            throw TzoException("Expansion grows beyond 1 MiB: " + expr.substr(0, 64));
        }
    }
    return expr;
}

// ---- dependencies ----

StringVector Tzo::getNodeDeps(const string& nodeName)
{
    StringVector out;
    std::vector<string> visiting;
    getNodeDepsRec(nodeName, out, visiting);
    // Sorting brings equal names together, which std::unique needs. If top uses a and b, and both
    // use c, the walk lists top, a, c, b, c and the result is a, b, c, top; the node itself is
    // included.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// visiting holds the nodes on the way from the start to here, not all that were seen, so a node
// used in two places is walked twice and its names repeat in out. A struct field without a
// definition makes the whole query throw.
void Tzo::getNodeDepsRec(const string& nodeName, StringVector& out, std::vector<string>& visiting)
{
    NodesMap::const_iterator it = nodesMap.find(nodeName);
    if (it == nodesMap.end()) {
        throw TzoException("Can't find node definition for: " + nodeName);
    }
    out.push_back(nodeName);
    if (std::find(visiting.begin(), visiting.end(), nodeName) != visiting.end()) {
        return;  // a node that uses itself: its names are already listed
    }
    visiting.push_back(nodeName);
    for (const TzoField* f : it->second->fields) {
        if (f->isStruct()) {
            getNodeDepsRec(f->subNode, out, visiting);
        }
    }
    visiting.pop_back();
}
