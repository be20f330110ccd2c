// JSON text from the streaming service and the store: parsing, writing, reading
// back what was written, every scalar read of every member, and the text read as a page.
#include "media/pulselocker/pl/JSONNode.h"
#include "media/pulselocker/pl/Paging.h"

#include <cstdlib>
#include <string_view>

namespace {
void walk(const pl::JSONNode& node, int depth) {
    node.forEachMember([&](const std::string&, const pl::JSONNode& child) {
        try {
            child.asInt();
        } catch (const pl::Error&) {
        }
        try {
            child.asDouble();
            child.asBool();
            child.asString();
        } catch (const pl::Error&) {
        }
        walk(child, depth + 1);
    });
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    pl::JSONNode node;
    try {
        node = pl::JSONNode::parse(text);
    } catch (const pl::json::ParseError&) {
        return 0;
    }
    walk(node, 0);
    try {
        const pl::PageShape page = pl::readPageShape(node, 0, 100, node.size());
        // Within the bounds, the next page's place is worked out without overflow.
        const long long most = static_cast<long long>(pl::kMaxPagedRecords);
        if (page.offset < 0 || page.offset > most || page.count < 0 || page.count > most || page.total < 0 ||
            page.total > most || page.limit <= 0 || page.limit > 100)
            std::abort();
    } catch (const pl::Error&) {
    }
    // What was written must read back as the same value.
    if (!(pl::JSONNode::parse(node.write()) == node)) std::abort();
    return 0;
}
