// Writing a project back as register-description XML, and debug printing.
#include <algorithm>
#include <cstdio>

#include "tzo_parser/tzo.h"
#include "tzo_parser/tzo_parser.h"
#include "pelk/pelk_ul/pelk_diag.h"

using std::string;

// Works in a single pass over the input, so the ampersands of the entities it inserts are not
// escaped a second time.
string encodeXml(const string& data)
{
    string out;
    out.reserve(data.size());
    for (char c : data) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

string indentString(int i)
{
    // Zero and negative levels give no tabs; without the check a negative level would turn into a
    // huge size_t count.
    return string(i > 0 ? (size_t)i : 0, '\t');
}

namespace {

// Puts a space before the name, so calls can be chained straight after the element name. Nothing
// is escaped here; that is up to the caller.
string attrText(const string& name, const string& value)
{
    return " " + name + "=\"" + value + "\"";
}

string descText(const string& desc)
{
    // Escaping comes last, so special characters produced by the description conversion are
    // escaped as well.
    return encodeXml(TzoParser::descNativeToXml(desc));
}

// "0x<bytes of whole words>.<bits>"
string sizeText(u32 size)
{
    char buf[32];
    // size is in bits. 72 bits are two whole 32-bit words and 8 bits over, giving "0x8.8"; the
    // part after the dot runs from 0 to 31.
    snprintf(buf, sizeof(buf), "0x%x.%u", size / 32 * 4, size % 32);
    return buf;
}

}  // namespace

string TzoConfig::toXml() const
{
    string out = "<config ";
    for (const auto& kv : attrs) {
        out += attrText(kv.first, encodeXml(kv.second));
    }
    // Without enums the element closes itself; otherwise the enums follow as child elements, one
    // per line.
    if (enums.empty()) {
        return out + " />";
    }
    out += " >\n";
    for (const auto& kv : enums) {
        out += "\t<enum " + attrText("name", encodeXml(kv.first)) + attrText("value", encodeXml(kv.second)) + " />\n";
    }
    return out + "</config>";
}

// The prefix goes on the referenced node name but not on the field's own name. TzoNode::toXml puts
// the same prefix on node names, so references still match.
string TzoField::toXml(const string& addPrefix) const
{
    string out = "<field" + attrText("name", name) + attrText("descr", descText(desc));
    if (!subNode.empty()) {
        out += attrText("subnode", addPrefix + subNode);
    }
    for (const auto& kv : attrs) {
        // These three were already written from the members, and repeating an attribute would make
        // the XML malformed. Offset and size are not taken from the members; they appear only if
        // attrs holds them.
        if (kv.first != "name" && kv.first != "subnode" && kv.first != "descr") {
            out += attrText(kv.first, encodeXml(kv.second));
        }
    }
    return out + " />";
}

string TzoNode::toXml(const string& addPrefix) const
{
    string out = "<node" + attrText("name", addPrefix + name) + attrText("descr", descText(desc));
    for (const auto& kv : attrs) {
        if (kv.first != "name" && kv.first != "descr") {
            out += attrText(kv.first, encodeXml(kv.second));
        }
    }
    out += " >\n";
    // Conditional fields are merged into a copy of the pointer list, so the sort leaves the node's
    // own lists in their order. Reserved fields are dropped from the output.
    FieldsList all(fields);
    all.insert(all.end(), condFields.begin(), condFields.end());
    sortByOffset(all);
    for (const TzoField* f : all) {
        if (!f->isReserved) {
            out += "\t" + f->toXml(addPrefix) + "\n";
        }
    }
    return out + "</node>";
}

// With no names given, every node in nodesMap is written and addRootNode has no effect. With
// names, the nodes returned by getNodeDeps are written, optionally followed by a synthetic root.
// On failure the result is empty and _lastError holds the reason.
string Tzo::toXml(const StringVector& nodeNames, bool addRootNode, const string& rootName, const string& addPrefix)
{
    try {
        StringVector collected;
        for (const string& n : nodeNames) {
            StringVector deps = getNodeDeps(n);
            collected.insert(collected.end(), deps.begin(), deps.end());
        }
        // Requested nodes can share dependencies. Sorting brings equal names together so that
        // unique can drop them, and each definition is written once.
        std::stable_sort(collected.begin(), collected.end());
        collected.erase(std::unique(collected.begin(), collected.end()), collected.end());

        string out = "<NodesDefinition";
        if (version == "2") {
            out += attrText("version", "2");
        }
        out += ">\n";
        for (const TzoConfig* c : configs) {
            out += c->toXml() + "\n";
        }
        out += "<info" + attrText("source_doc_name", descText(srcDocName)) +
               attrText("source_doc_version", descText(srcDocVer)) + " />\n";
        u32 largest = 0;
        if (nodeNames.empty()) {
            for (const auto& kv : nodesMap) {
                out += kv.second->toXml(addPrefix);
            }
        } else {
            for (const string& n : collected) {
                NodesMap::const_iterator it = nodesMap.find(n);
                if (it == nodesMap.end()) {
                    // The text built so far is discarded, so the caller never gets a partial
                    // document.
                    _lastError = "Can't find node definition for: " + n;
                    return string();
                }
                out += it->second->toXml(addPrefix) + "\n\n";
                // Dependencies count too, so the root covers the largest node written, not just
                // the largest one requested.
                largest = std::max(largest, it->second->size);
            }
            if (addRootNode) {
                // The root node has a single field that points to a union node named by rootName.
                // Requested nodes of 64 and 96 bits give both of them the size "0xc.0".
                string s = sizeText(largest);
                out += "<node" + attrText("name", "root") + attrText("size", s) + attrText("descr", "") + " >\n";
                out += "\t<field" + attrText("name", rootName) + attrText("offset", "0x0.0") + attrText("size", s) +
                       attrText("subnode", addPrefix + rootName) + attrText("descr", "") + " />\n";
                out += "</node>\n\n";
                out += "<node" + attrText("name", addPrefix + rootName) + attrText("size", s) +
                       attrText("attr_is_union", "1") + attrText("descr", "") + " >\n";
                // Only the requested nodes become union members, all at offset 0 because they
                // overlay each other. Their dependencies were written above but get no field here.
                for (const string& n : nodeNames) {
                    const TzoNode* node = nodesMap.find(n)->second;
                    out += "\t<field" + attrText("name", node->name) + attrText("offset", "0x0.0") +
                           attrText("size", sizeText(node->size)) + attrText("subnode", addPrefix + node->name) +
                           attrText("descr", "") + " />\n";
                }
                out += "</node>\n";
            }
        }
        return out + "</NodesDefinition>\n";
    } catch (const TzoException& e) {
        // An empty string marks failure unambiguously, since a successful result contains at least
        // the NodesDefinition element.
        _lastError = e.what_s();
        return string();
    }
}

// ---- printing (a debugging aid: standard error, since a host's standard
// output carries only its responses) ----

void TzoField::print(int indent) const
{
    // Offsets and sizes are bit counts shown in the same form as sizeText: bytes of whole 32-bit
    // words, then the remaining bits. An offset of 40 prints as 0x4.8.
    pelk_diag(stderr,
              "%s- FIELD - Name: %s offset: 0x%x.%u size: 0x%x.%u low_bound: %u high_bound: %u sub_node: %s "
              "isReserved: %d\n",
              indentString(indent).c_str(), name.c_str(), offset / 32 * 4, offset % 32, size / 32 * 4, size % 32,
              lowBound, highBound, subNode.c_str(), isReserved ? 1 : 0);
}

void TzoNode::print(int indent) const
{
    string in = indentString(indent);
    pelk_diag(stderr, "%s+ Node Name: %s size: 0x%x.%u isUnion: %d Description: %s\n", in.c_str(), name.c_str(),
              size / 32 * 4, size % 32, isUnion ? 1 : 0, desc.c_str());
    pelk_diag(stderr, "%sFields:\n", in.c_str());
    // Only fields is walked here; condFields, which toXml merges in, is not printed.
    for (const TzoField* f : fields) {
        f->print(indent + 1);
    }
}

void TzoConfig::print(int indent) const
{
    string in = indentString(indent);
    string in1 = indentString(indent + 1);
    pelk_diag(stderr, "%sAttributes:\n", in.c_str());
    for (const auto& kv : attrs) {
        pelk_diag(stderr, "%s%s - %s\n", in1.c_str(), kv.first.c_str(), kv.second.c_str());
    }
    pelk_diag(stderr, "%sEnums:\n", in.c_str());
    for (const auto& kv : enums) {
        pelk_diag(stderr, "%s%s - %s\n", in1.c_str(), kv.first.c_str(), kv.second.c_str());
    }
}

// Prints the include paths, then the configs and nodes through their own print methods, one indent
// level deeper.
void Tzo::print(int indent) const
{
    string in = indentString(indent);
    const char* dashes = "-------------------------------------";
    pelk_diag(stderr, "%sInclude paths: \n", in.c_str());
    for (const string& p : includePaths) {
        pelk_diag(stderr, "%s%s\n", indentString(indent + 1).c_str(), p.c_str());
    }
    pelk_diag(stderr, "%sIs Big Endian Arrays: %d\n", in.c_str(), bigEndianArr ? 1 : 0);
    pelk_diag(stderr, "%s\n", dashes);
    pelk_diag(stderr, "%sConfigs: \n", in.c_str());
    for (const TzoConfig* c : configs) {
        c->print(indent + 1);
    }
    pelk_diag(stderr, "%s\n", dashes);
    pelk_diag(stderr, "%sNodes\n", in.c_str());
    for (const auto& kv : nodesMap) {
        kv.second->print(indent + 1);
    }
}

void TzoInstance::print(int indent) const
{
    pelk_diag(stderr, "%sfullName: %s, offset: 0x%x.%d, size: 0x%x.%d, isNode:%d, isUnion:%d\n",
              indentString(indent).c_str(), fullName(0).c_str(), offset / 32 * 4, (int)(offset % 32), size / 32 * 4,
              (int)(size % 32), isNode() ? 1 : 0, isUnion() ? 1 : 0);
    // Recursion follows subItems for nodes only, so a leaf prints just its own line.
    if (isNode()) {
        for (const TzoInstance* child : subItems) {
            child->print(indent + 1);
        }
    }
}
