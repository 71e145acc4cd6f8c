// Fuzz target: load a description from text, lay out its nodes, read their
// fields from a bounded image and write the project back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tzo_parser/tzo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // The first byte picks the options, the rest is the text.
    const uint8_t opts = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    Tzo tzo;
    if (!tzo.loadFromString(text.c_str(), opts & 1, nullptr, opts & 2, opts & 4)) {
        return 0;
    }
    std::vector<std::string> names;
    for (const auto& kv : tzo.nodesMap) {
        names.push_back(kv.first);
        if (names.size() == 8) {
            break;
        }
    }
    std::vector<u_int8_t> image(256, 0xa5);
    for (const std::string& name : names) {
        std::unique_ptr<TzoInstance> root(tzo.createLayout(name, opts & 8, nullptr, -1, false, opts & 16));
        if (!root) {
            continue;
        }
        for (TzoInstance* leaf : root->getLeafFields()) {
            u_int64_t v = 0;
            leaf->popBuf(image.data(), image.size(), v);
            root->getChildByPath(leaf->fullName(1), true);
        }
    }
    std::string xml = tzo.toXml(StringVector(), false, "", "");
    if (!xml.empty()) {
        Tzo again;
        again.loadFromString(xml.c_str(), opts & 1, nullptr, false, false);
    }
    return 0;
}
