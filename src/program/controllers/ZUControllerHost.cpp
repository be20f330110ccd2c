/*
 * Turns action names into indices through a map built on first use, where a repeated name keeps
 * its first index, and action and deck pairs into node ids.
 */
#include "program/controllers/ZUControllerHost.h"

#include "base/actions_dj/ActionVocabulary.h"

#include <string_view>
#include <unordered_map>

int actionIndexByName(const char* name) {
    static const std::unordered_map<std::string_view, int> indices = [] {
        std::unordered_map<std::string_view, int> map;
        for (int i = 0; i < ACTION_COUNT; ++i)
            if (CZUGETACTIONS[i].name && *CZUGETACTIONS[i].name) map.emplace(CZUGETACTIONS[i].name, i);
        return map;
    }();
    if (!name) return 0;
    const auto found = indices.find(std::string_view(name));
    return found == indices.end() ? 0 : found->second;
}

TZUNodeRef actionNode(int action, int deck) {
    if (action < kFirstNodeAction || action > kLastNodeAction || deck < -1 || deck > 1) return {};
    // Deck -1 keeps the action's own number, deck 0 adds one stride, deck 1 two.
    return {action + kNodeDeckStride * (deck + 1), false};
}
